// Adding and replacing pages: the palette is prepared, the picture encoded, and the new record put
// in place of the named page or appended to the page table.
//
// A replaced page hands its palette indices to the encoder as hints, so that a pixel whose colour
// did not change keeps its index even where the palette holds that colour more than once; it
// keeps its display offsets too unless new ones are given.
#include "core/Sti.h"

#include "core/Picture.h"

#include <utility>

namespace {

// The low 16 bits of a value, as the signed 16-bit field of a page record holds them.
int16_t Low16(int32_t Value) {
  int32_t Bits = Value & 0xFFFF;
  if (Bits >= 0x8000)
    Bits -= 0x10000;
  return static_cast<int16_t>(Bits);
}

}  // namespace

TResult TSti::AddPage(const TPicture& Picture, const std::string& Name, bool AdaptPalette, int32_t DispX, int32_t DispY,
                      int32_t Red, int32_t Green, int32_t Blue, bool KeepOffsets, uint64_t* Unmatched) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  // The page to replace is looked up first: a full table refuses a new page before anything
  // changes, since the header's page count cannot describe more than MaxPages.
  const int Replaced = Name.empty() ? -1 : FindPage(Name);
  return PutPicturePage(Replaced, Picture, AdaptPalette, DispX, DispY, Red, Green, Blue, KeepOffsets, Unmatched);
}

TResult TSti::ReplacePage(int Index, const TPicture& Picture, bool AdaptPalette, int32_t DispX, int32_t DispY, int32_t Red,
                          int32_t Green, int32_t Blue, bool KeepOffsets, uint64_t* Unmatched) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  return PutPicturePage(Index, Picture, AdaptPalette, DispX, DispY, Red, Green, Blue, KeepOffsets, Unmatched);
}

TResult TSti::AddPageIndices(const uint8_t* Indices, int Width, int Height, const std::string& Name, int32_t DispX,
                             int32_t DispY, bool KeepOffsets) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  const int Replaced = Name.empty() ? -1 : FindPage(Name);
  return PutIndexPage(Replaced, Indices, Width, Height, DispX, DispY, KeepOffsets);
}

TResult TSti::ReplacePageIndices(int Index, const uint8_t* Indices, int Width, int Height, int32_t DispX,
                                 int32_t DispY, bool KeepOffsets) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  return PutIndexPage(Index, Indices, Width, Height, DispX, DispY, KeepOffsets);
}

TResult TSti::PutPicturePage(int Replaced, const TPicture& Picture, bool AdaptPalette, int32_t DispX, int32_t DispY, int32_t Red,
                            int32_t Green, int32_t Blue, bool KeepOffsets, uint64_t* Unmatched) {
  // Width and Height of a record cannot describe a larger side.
  if (Picture.Width() > MaxPageSide || Picture.Height() > MaxPageSide)
    return TResultCode::PageTooLarge;
  if (Replaced < 0 && PageCount() >= MaxPages)
    return TResultCode::PageTableFull;

  // The palette is prepared and the picture encoded while the page being replaced still counts.
  int32_t Length = 0;
  std::vector<uint8_t> Data;
  // A picture with transparent pixels takes the two steps, which both pass them over.
  if (!AdaptPalette && Replaced < 0 && !Picture.HasOpacity()) {
    Data = EncodeGrowingPalette(Picture, Red, Green, Blue, Length, Unmatched);
  } else {
    if (!AdaptPalette)
      BuildPalette(Picture, Red, Green, Blue);
    Data = EncodeMatching(Picture, AdaptPalette, Length, Replaced >= 0 ? &Record(Replaced) : nullptr, Unmatched);
  }
  PutRecord(Replaced, std::move(Data), Length, Picture.Width(), Picture.Height(), DispX, DispY, KeepOffsets);
  return TResultCode::Ok;
}

TResult TSti::PutIndexPage(int Replaced, const uint8_t* Indices, int Width, int Height, int32_t DispX, int32_t DispY,
                           bool KeepOffsets) {
  if (Width < 0 || Height < 0 || Width > MaxPageSide || Height > MaxPageSide ||
      (Indices == nullptr && Width > 0 && Height > 0))
    return TResultCode::BadPageSides;
  if (Replaced < 0 && PageCount() >= MaxPages)
    return TResultCode::PageTableFull;
  int32_t Length = 0;
  std::vector<uint8_t> Data = EncodeIndices(Indices, Width, Height, Length);
  PutRecord(Replaced, std::move(Data), Length, Width, Height, DispX, DispY, KeepOffsets);
  return TResultCode::Ok;
}

void TSti::PutRecord(int Replaced, std::vector<uint8_t> Data, int32_t Length, int Width, int Height, int32_t DispX,
                     int32_t DispY, bool KeepOffsets) {
  TStiRecord Page;
  Page.Data = std::move(Data);
  Page.DataLength = static_cast<uint32_t>(Length);
  Page.OffsetX = Low16(DispX);
  Page.OffsetY = Low16(DispY);
  Page.Height = Low16(Height);
  Page.Width = Low16(Width);

  // A replaced page keeps its place and its name; a new page goes last, with the empty name.
  if (Replaced < 0) {
    AppendPage(std::string(), std::move(Page));
    return;
  }
  TStiRecord& Old = Record(Replaced);
  if (KeepOffsets) {
    Page.OffsetX = Old.OffsetX;
    Page.OffsetY = Old.OffsetY;
  }
  Old = std::move(Page);
}
