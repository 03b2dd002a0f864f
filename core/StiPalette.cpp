// Palette building and colour matching.
//
// Palette entries are red, green, blue; picture pixels too, or blue, green, red for a picture in Bgr
// order, whose colours are compared in that order. Entry 0 is the
// transparent index: every pixel that maps to it is stored as transparent.
#include "core/Sti.h"

#include "core/StiColorIndex.h"
#include "core/Picture.h"

#include <cstring>

TPaletteMatchers::TPaletteMatchers() = default;
TPaletteMatchers::~TPaletteMatchers() = default;
TPaletteMatchers::TPaletteMatchers(const TPaletteMatchers&) {}
TPaletteMatchers& TPaletteMatchers::operator=(const TPaletteMatchers& Other) {
  if (this != &Other)
    Drop();
  return *this;
}

TColorMatcher& TPaletteMatchers::For(const TPaletteEntries& Palette, bool Adapt, TChannelOrder Order) {
  std::unique_ptr<TColorMatcher>& Matcher = Matchers[(Adapt ? 1 : 0) + (Order == TChannelOrder::Bgr ? 2 : 0)];
  if (!Matcher)
    Matcher = std::make_unique<TColorMatcher>(Palette, Adapt, Order);
  return *Matcher;
}

void TPaletteMatchers::Drop() {
  for (std::unique_ptr<TColorMatcher>& Matcher : Matchers)
    Matcher.reset();
}

void TSti::ChangeEntries(size_t First, size_t Count, const uint8_t* Rgb) {
  // memmove: Rgb may be this image's own palette, when only the count changes.
  std::memmove(Colors[First], Rgb, 3 * Count);
  for (size_t Entry = First; Entry < First + Count; ++Entry) {
    const uint32_t Red = Colors[Entry][0], Green = Colors[Entry][1], Blue = Colors[Entry][2];
    EntryPixels[Entry] = Red | Green << 8 | Blue << 16;
    EntryPixelsBgr[Entry] = Blue | Green << 8 | Red << 16;
  }
  Matchers.Drop();
}

TResult TSti::AddPaletteColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
  // A count outside 0 .. 255 leaves no free entry to write.
  if (ColorCount < 0 || ColorCount >= static_cast<int32_t>(PaletteEntries))
    return TResultCode::PaletteFull;
  const uint8_t Color[3] = {Red, Green, Blue};
  ChangeEntries(static_cast<size_t>(ColorCount), 1, Color);
  ++ColorCount;
  return TResultCode::Ok;
}

void TSti::StartPalette(int32_t Red, int32_t Green, int32_t Blue) {
  // Only an image without pages starts afresh; the entries beyond the count are left as they are.
  if (PageCount() == 0) {
    ColorCount = 0;
    if (Red != -1 && Green != -1 && Blue != -1)
      AddPaletteColor(static_cast<uint8_t>(Red), static_cast<uint8_t>(Green), static_cast<uint8_t>(Blue));
  }
}

void TSti::BuildPalette(const TPicture& Picture, int32_t Red, int32_t Green, int32_t Blue) {
  StartPalette(Red, Green, Blue);

  // The count is tested before each row only: once the palette fills up inside a row, the new
  // colours of the rest of that row are refused by AddPaletteColor and the scan ends after it.
  if (ColorCount >= static_cast<int32_t>(PaletteEntries))
    return;
  // Each pixel is compared with the entries 0 .. PaletteCount - 1 and appended when none equals
  // it. The set holds the colours of exactly those entries, so asking it gives the same answer as
  // that loop; it gains a colour only when AddPaletteColor took it. A pixel equal to the one
  // before it in the row has just been asked about (and appended if it was new), so it is passed
  // over.
  // The colours are taken in the picture's channel order (PixelColor), the entries alike.
  const TChannelOrder Order = Picture.Order();
  const int Red0 = RedAt(Order);
  TColorSet InUse;
  for (int32_t Entry = 0; Entry < ColorCount; ++Entry)
    InUse.Insert(EntryColor(Colors[Entry], Order));
  const int Width = Picture.Width();
  for (int Row = 0; Row < Picture.Height() && ColorCount < static_cast<int32_t>(PaletteEntries); ++Row) {
    const uint8_t* Pixel = Picture.Row(Row);
    // Transparent pixels bring no colour; a pixel after one is asked about.
    const uint8_t* Opaque = Picture.HasOpacity() ? Picture.OpacityRow(Row) : nullptr;
    for (int X = 0; X < Width; ++X, Pixel += 3) {
      if (Opaque && !Opaque[X])
        continue;
      if (X > 0 && (!Opaque || Opaque[X - 1]) && Pixel[0] == Pixel[-3] && Pixel[1] == Pixel[-2] &&
          Pixel[2] == Pixel[-1])
        continue;
      const uint32_t Color = PixelColor(Pixel);
      if (!InUse.Contains(Color) && AddPaletteColor(Pixel[Red0], Pixel[1], Pixel[2 - Red0]) == TResultCode::Ok)
        InUse.Insert(Color);
    }
  }
}

uint8_t TSti::MatchColor(const uint8_t* Pixel) {
  uint8_t Index = 0;
  Matchers.For(Colors, AdaptPaletteOn).MapRow(Pixel, 1, &Index);
  return Index;
}
