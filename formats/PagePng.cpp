// PNG files as pages: which pixels become entry 0, when a file's indices are taken as they are,
// when it brings its palette, and where the page's offsets come from. Matching itself is the
// image's own (TSti::AddPage, ReplacePage), so a PNG's colours are matched exactly as a BMP's.
#include "formats/PagePng.h"

#include "core/Picture.h"
#include "core/StiRunWalk.h"
#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Colours that stand for the transparent pixels of a picture added to an image without pages,
// tried in turn: the first that no opaque pixel has starts the new palette as entry 0.
constexpr uint8_t TransparentKeys[][3] = {{255, 0, 255}, {0, 255, 255}, {255, 255, 0}, {1, 2, 3}};

bool EndsWith(const std::string& Text, const char* Tail) {
  const size_t Length = std::strlen(Tail);
  if (Text.size() < Length)
    return false;
  for (size_t I = 0; I < Length; ++I) {
    char C = Text[Text.size() - Length + I];
    if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C - 'A' + 'a');
    if (C != Tail[I])
      return false;
  }
  return true;
}

// Copies the Count indices of a run (at most 127), 16 bytes at a time and the last 16 again where
// Count is no multiple of 16; shorter runs by 8 or 4 bytes the same way. Nothing outside the run
// is read or written. A plain memcpy of a run, whose length the compiler knows to be small, is
// expanded to a string move whose start-up costs more than such a copy.
void CopyRun(uint8_t* To, const uint8_t* From, size_t Count) {
  const auto Move = [&](size_t At, auto Block) {
    std::memcpy(&Block, From + At, sizeof Block);
    std::memcpy(To + At, &Block, sizeof Block);
  };
  struct TBlock16 {
    uint64_t Low, High;
  };
  if (Count >= 16) {
    for (size_t At = 0; At + 16 <= Count; At += 16)
      Move(At, TBlock16());
    Move(Count - 16, TBlock16());
  } else if (Count >= 8) {
    Move(0, uint64_t());
    Move(Count - 8, uint64_t());
  } else if (Count >= 4) {
    Move(0, uint32_t());
    Move(Count - 4, uint32_t());
  } else {
    for (size_t At = 0; At < Count; ++At)
      To[At] = From[At];
  }
}

uint32_t ColorKey(const uint8_t* Rgb) {
  return static_cast<uint32_t>(Rgb[0]) << 16 | static_cast<uint32_t>(Rgb[1]) << 8 | Rgb[2];
}

// True when every index the pixels use has, in the file's palette, the colour the image's palette
// has at that index. A file written from the image agrees at every entry, and then the pixels need
// not be looked at; otherwise they are scanned once, up to the first that uses an entry that differs.
bool PaletteAgrees(const TPngImage& Png, const TSti& Image) {
  bool Differs[256] = {};
  bool AnyDiffers = false;
  for (int Entry = 0; Entry < 256; ++Entry) {
    Differs[Entry] =
        Entry >= Png.PaletteCount || std::memcmp(Png.Palette + 3 * Entry, Image.Palette()[Entry], 3) != 0;
    AnyDiffers = AnyDiffers || Differs[Entry];
  }
  if (!AnyDiffers)
    return true;
  const uint8_t* Index = Png.Indices.Data();
  const size_t Count = Png.Indices.Size();
  for (size_t I = 0; I < Count; ++I)
    if (Differs[Index[I]])
      return false;
  return true;
}

// The colour a new palette starts with when transparent pixels are to become its entry 0: the
// given colour, or else the first key that no opaque pixel of Rgba has (any colour none has, when
// all of them are taken).
void PickTransparentKey(const TPngImage& Png, const TPngPageOptions& Options, uint8_t Key[3]) {
  if (Options.Red != -1 && Options.Green != -1 && Options.Blue != -1) {
    Key[0] = static_cast<uint8_t>(Options.Red);
    Key[1] = static_cast<uint8_t>(Options.Green);
    Key[2] = static_cast<uint8_t>(Options.Blue);
    return;
  }
  std::vector<uint64_t> Used(size_t{1} << 18);  // one bit for each of the 2^24 colours
  const uint8_t* Pixel = Png.Rgba.Data();
  const size_t Count = Png.Rgba.Size() / 4;
  for (size_t I = 0; I < Count; ++I, Pixel += 4)
    if (Pixel[3] >= 128) {
      const uint32_t Color = ColorKey(Pixel);
      Used[Color >> 6] |= uint64_t{1} << (Color & 63);
    }
  auto Taken = [&](uint32_t Color) { return (Used[Color >> 6] >> (Color & 63)) & 1; };
  for (const auto& Candidate : TransparentKeys)
    if (!Taken(ColorKey(Candidate))) {
      std::memcpy(Key, Candidate, 3);
      return;
    }
  uint32_t Color = 0;
  while (Taken(Color))
    ++Color;  // more pixels than colours: Count < 2^24 + 1 for any page, so one is free
  Key[0] = static_cast<uint8_t>(Color >> 16);
  Key[1] = static_cast<uint8_t>(Color >> 8);
  Key[2] = static_cast<uint8_t>(Color);
}

// The page from the file's colours: transparent pixels take a colour that the matching gives
// entry 0, the others their own, and the image matches the picture as it matches any other.
TResult PutColorPage(TSti& Image, int Replaced, const TPngImage& Png, const TPngPageOptions& Options, int32_t DispX,
                     int32_t DispY, bool KeepOffsets, size_t* LostPixels) {
  bool AnyTransparent = false;
  const size_t Count = static_cast<size_t>(Png.Width) * static_cast<size_t>(Png.Height);
  const uint8_t* Rgba = Png.Rgba.Data();
  for (size_t I = 0; I < Count && !AnyTransparent; ++I)
    AnyTransparent = Rgba[I * 4 + 3] < 128;

  int32_t Red = Options.Red;
  int32_t Green = Options.Green;
  int32_t Blue = Options.Blue;
  // Entry 0's colour maps to entry 0 under both matchings (the first equal entry, the lowest of the
  // nearest). Where the palette starts afresh, entry 0 is the colour the palette starts with.
  uint8_t Key[3];
  std::memcpy(Key, Image.Palette()[0], 3);
  if (AnyTransparent && !Options.Adapt && Image.PageCount() == 0) {
    PickTransparentKey(Png, Options, Key);
    Red = Key[0];
    Green = Key[1];
    Blue = Key[2];
  }

  TPicture Picture;
  Picture.SetSize(Png.Width, Png.Height);
  uint8_t* Pixel = Picture.Pixels();
  for (size_t I = 0; I < Count; ++I, Pixel += 3)
    std::memcpy(Pixel, Rgba[I * 4 + 3] < 128 ? Key : Rgba + I * 4, 3);

  const TResult Put = Replaced < 0 ? Image.AddPage(Picture, std::string(), Options.Adapt, DispX, DispY, Red, Green,
                                                   Blue, KeepOffsets)
                                   : Image.ReplacePage(Replaced, Picture, Options.Adapt, DispX, DispY, Red, Green,
                                                       Blue, KeepOffsets);
  if (!Put.Ok())
    return Put;
  const int Page = Replaced < 0 ? Image.PageCount() - 1 : Replaced;
  if (LostPixels != nullptr) {
    TPageIndices Made;
    if (Image.DecodePageIndices(Page, Made).Ok())
      for (size_t I = 0; I < Count && I < Made.Indices.size(); ++I)
        if (Made.Indices[I] == 0 && Rgba[I * 4 + 3] >= 128 && std::memcmp(Rgba + I * 4, Image.Palette()[0], 3) != 0)
          ++*LostPixels;
  }
  if (Replaced < 0 || !AnyTransparent)
    return Put;

  // A replaced page's pixels keep their old index where their colour is that index's: where another
  // entry has entry 0's colour, a transparent pixel could keep that entry. It is put right here.
  bool Twin = false;
  for (size_t Entry = 1; Entry < PaletteEntries && !Twin; ++Entry)
    Twin = std::memcmp(Image.Palette()[Entry], Image.Palette()[0], 3) == 0;
  if (!Twin)
    return Put;
  TPageIndices Indices;
  const TResult Decoded = Image.DecodePageIndices(Replaced, Indices);
  if (!Decoded.Ok())
    return Decoded;
  for (size_t I = 0; I < Count && I < Indices.Indices.size(); ++I)
    if (Rgba[I * 4 + 3] < 128)
      Indices.Indices[I] = 0;
  return Image.ReplacePageIndices(Replaced, Indices.Indices.data(), Indices.Width, Indices.Height, 0, 0, true);
}

TResult Put(TSti& Image, int Replaced, const uint8_t* Data, size_t Size, const TPngPageOptions& Options,
            size_t* LostPixels) {
  TPngDecodeOptions Decoding;
  Decoding.MaxPixels = Options.MaxPixels;
  Decoding.Rgba = TPngRgba::UnlessIndexed;
  TPngImage Png;
  const TPngResult Decoded = DecodePng(Data, Size, Png, Decoding);
  if (Decoded.Outcome == TPngOutcome::TooLarge)
    return TResult(TResultCode::PageTooLarge, std::string(), Decoded.Reason);
  if (Decoded.Outcome != TPngOutcome::Ok)
    return Decoded.Reason == "out of memory" ? TResult(TResultCode::NoMemory)
                                             : TResult(TResultCode::BadPng, std::string(), Decoded.Reason);
  if (Image.Is16Bit())
    return TResultCode::Is16BitImage;

  int32_t DispX = Options.DispX;
  int32_t DispY = Options.DispY;
  bool KeepOffsets = !Options.OffsetsGiven;
  if (!Options.OffsetsGiven && Png.HasOffset) {
    DispX = Png.OffsetX;
    DispY = Png.OffsetY;
    KeepOffsets = false;
  }

  if (Png.Indexed) {
    const bool NoColorGiven = Options.Red == -1 || Options.Green == -1 || Options.Blue == -1;
    const bool BringsPalette = Replaced < 0 && Image.PageCount() == 0 && NoColorGiven;
    if (BringsPalette) {
      TPaletteEntries Entries = {};
      std::memcpy(Entries, Png.Palette, 3 * static_cast<size_t>(Png.PaletteCount));
      Image.SetPalette(Entries, Png.PaletteCount);
    }
    if (BringsPalette || PaletteAgrees(Png, Image))
      return Replaced < 0 ? Image.AddPageIndices(Png.Indices.Data(), Png.Width, Png.Height, std::string(), DispX,
                                                 DispY, KeepOffsets)
                          : Image.ReplacePageIndices(Replaced, Png.Indices.Data(), Png.Width, Png.Height, DispX,
                                                     DispY, KeepOffsets);
    if (!ExpandPngRgba(Png))
      return TResultCode::NoMemory;
  }
  return PutColorPage(Image, Replaced, Png, Options, DispX, DispY, KeepOffsets, LostPixels);
}

TResult Encoded(const TPngResult& Result) {
  return Result.Outcome == TPngOutcome::Ok ? TResult() : TResult(TResultCode::NoMemory, std::string(), Result.Reason);
}

}  // namespace

bool IsPngName(const std::string& Name) {
  return EndsWith(Name, ".png");
}

int FindPageForName(const TSti& Image, const std::string& Name) {
  const int Found = Image.FindPage(Name);
  if (Found >= 0 || !IsPngName(Name))
    return Found;
  return Image.FindPage(Name.substr(0, Name.size() - 4) + ".bmp");
}

TResult PutPngPage(TSti& Image, int Replaced, const uint8_t* Data, size_t Size, const TPngPageOptions& Options,
                   size_t* LostPixels) {
  if (LostPixels != nullptr)
    *LostPixels = 0;
  try {
    return Put(Image, Replaced, Data, Size, Options, LostPixels);
  } catch (const std::bad_alloc&) {
    return TResultCode::NoMemory;
  }
}

TResult RgbPicturePng(const TPicture& Picture, std::vector<uint8_t>& Out) {
  return Encoded(EncodeRgbPng(Picture.Width(), Picture.Height(), Picture.Pixels(), 0, Out));
}

TResult PagePng(const TSti& Image, int Index, std::vector<uint8_t>& Out) {
  Out.clear();
  if (Index < 0 || Index >= Image.PageCount())
    return TResultCode::NoSuchPosition;
  try {
    if (Image.Is16Bit()) {
      TPicture Picture;
      const TResult Decoded = Image.DecodeRgbPage(Picture);
      return Decoded.Ok() ? RgbPicturePng(Picture, Out) : Decoded;
    }
    // The page's runs are walked a band of rows at a time, as the encoder asks for them, so that a
    // large page never stands whole in memory. A negative side counts as 0, as for the picture.
    const TStiRecord& Record = Image.Record(Index);
    const int Width = std::max<int>(0, Record.Width);
    const int Height = std::max<int>(0, Record.Height);
    const size_t Stride = static_cast<size_t>(Width);
    TRunWalk Walk(Record.Data.data(), std::min<size_t>(Record.DataLength, Record.Data.size()), Width, Height);
    const auto Fill = [&](int First, int Count, uint8_t* Rows) {
      // Transparent cells, and cells the data leaves out, are entry 0.
      std::memset(Rows, 0, static_cast<size_t>(Count) * Stride);
      Walk.WalkTo(First + Count, [&](int64_t Row, int64_t Column, int64_t Cells, const uint8_t* Indices) {
        if (Indices)
          CopyRun(Rows + static_cast<size_t>(Row - First) * Stride + static_cast<size_t>(Column), Indices,
                  static_cast<size_t>(Cells));
      });
    };
    return Encoded(EncodeIndexedPngBands(Width, Height, Fill, &Image.Palette()[0][0], Record.OffsetX,
                                         Record.OffsetY, Out));
  } catch (const std::bad_alloc&) {
    Out.clear();
    return TResultCode::NoMemory;
  }
}
