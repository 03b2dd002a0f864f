// Fuzz target: the page decoder, indexed pages and the picture of a 16-bit image.
//
// Input: width (2 bytes, signed), height (2 bytes, signed), a mode byte, a palette seed byte, then
// the page data. Mode bit 0 makes a 16-bit image; bit 1 lets the record's DataLength claim only
// half of the data it holds (the rest is poisoned, so reading it is reported); bit 2 lets it claim
// more than it holds. The page data are exactly as long as the buffer that holds them, so a read
// past them is reported too, and so is a write outside the bitmap's pixel memory.
//
// The pixels must equal those of the kit's plain reference decoder, for zero and negative sizes
// too, and decoding again into a bitmap that held other pixels must give the same bitmap.
#include "testkit/Bytes.h"
#include "testkit/FuzzCheck.h"
#include "testkit/Reference.h"

#include "core/Sti.h"
#include "core/Picture.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A page may claim up to 32767 × 32767 pixels with a few bytes of data; the bitmap of such a page
// takes 3 GB. Pages whose bitmap would exceed this are skipped, which keeps a run within
// libFuzzer's -malloc_limit_mb and fast; every shape below it is decoded: the widest and the
// highest rows a record can give (32767 × 2, 1 × 32767), empty and negative sizes.
constexpr int64_t MaxDecodedBytes = int64_t{256} << 10;

TBytes PixelsOf(const TPicture& Bitmap) {
  TBytes Pixels;
  for (int Row = 0; Row < Bitmap.Height(); ++Row)
    Pixels.insert(Pixels.end(), Bitmap.Row(Row), Bitmap.Row(Row) + Bitmap.RowBytes());
  return Pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 6)
    return 0;
  const int16_t Width = static_cast<int16_t>(Data[0] | Data[1] << 8);
  const int16_t Height = static_cast<int16_t>(Data[2] | Data[3] << 8);
  const uint8_t Mode = Data[4];
  const uint8_t Seed = Data[5];
  const bool Rgb = (Mode & 1) != 0;
  const int64_t PixelWidth = std::max<int16_t>(Width, 0);
  const int64_t PixelHeight = std::max<int16_t>(Height, 0);
  if (PixelWidth * PixelHeight * 3 > MaxDecodedBytes)
    return 0;

  TSti Image;
  Image.Create();
  if (Rgb) {
    THeaderBytes Header;
    std::memcpy(Header, Image.Header(), HeaderSize);
    Header[FlagsOffset] = RgbFlag;
    Header[WidthOffset] = Data[0];
    Header[WidthOffset + 1] = Data[1];
    Header[HeightOffset] = Data[2];
    Header[HeightOffset + 1] = Data[3];
    Image.SetHeader(Header);
  }
  // Every entry different in each of its bytes, so a wrong index or byte order shows.
  TPaletteEntries Palette;
  for (int I = 0; I < 256; ++I) {
    Palette[I][0] = static_cast<uint8_t>(I);
    Palette[I][1] = static_cast<uint8_t>(I ^ Seed);
    Palette[I][2] = static_cast<uint8_t>(255 - I);
  }
  Image.SetPalette(Palette, 256);

  TStiRecord Record;
  // A fresh buffer of exactly the data's length.
  Record.Data = TBytes(Data + 6, Data + Size);
  Record.Width = Width;
  Record.Height = Height;
  Record.OffsetX = static_cast<int16_t>(Seed);
  const size_t Held = Record.Data.size();
  size_t Claimed = Held;
  if (Mode & 2)
    Claimed = Held / 2;
  else if (Mode & 4)
    Claimed = Held + 1000;
  Record.DataLength = static_cast<uint32_t>(Claimed);
  FUZZ_CHECK(Image.AppendPage(PageName(0), std::move(Record)) == TResultCode::Ok);
  const TStiRecord& Page = Image.Record(0);
  const TPageData Before = Page.Data;

  // Indexed pages must not look past DataLength; a 16-bit picture has no DataLength of its own.
  const size_t Hidden = Rgb ? 0 : Held - std::min(Claimed, Held);
  Fuzz::Poison(Page.Data.data() + (Held - Hidden), Hidden);

  TPicture First;
  const TResult Decoded = Image.DecodePage(0, First);

  Fuzz::Unpoison(Page.Data.data() + (Held - Hidden), Hidden);
  FUZZ_CHECK(Decoded == TResultCode::Ok);
  FUZZ_CHECK(First.Width() == PixelWidth && First.Height() == PixelHeight);
  const TBytes Expected =
      Rgb ? PlainDecodeRgb(PixelWidth, PixelHeight, Page.Data.data(), Page.Data.size())
          : PlainDecode(PixelWidth, PixelHeight, Image.Palette(), Page.Data.data(), std::min(Claimed, Held));
  FUZZ_CHECK(PixelsOf(First) == Expected);
  FUZZ_CHECK(Page.Data == Before && Page.DataLength == Claimed && Page.Width == Width && Page.Height == Height);

  // A picture that held other pixels of another size gives the same result.
  TPicture Second;
  Second.SetSize(32767, 1);
  std::memset(Second.Row(0), 0xA5, Second.RowBytes());
  FUZZ_CHECK(Image.DecodePage(0, Second) == TResultCode::Ok);
  FUZZ_CHECK(Second.Width() == PixelWidth && Second.Height() == PixelHeight);
  FUZZ_CHECK(PixelsOf(Second) == Expected);

  FUZZ_CHECK(Image.DecodePage(1, Second) == TResultCode::NoSuchPosition);
  FUZZ_CHECK(PixelsOf(Second) == Expected);

  // The indices walk the same runs: a covered cell holds the index of its pixel's colour, and a
  // cell left black (no entry is black) holds 0.
  if (!Rgb) {
    TPageIndices Indices;
    Fuzz::Poison(Page.Data.data() + (Held - Hidden), Hidden);
    const TResult Walked = Image.DecodePageIndices(0, Indices);
    Fuzz::Unpoison(Page.Data.data() + (Held - Hidden), Hidden);
    FUZZ_CHECK(Walked == TResultCode::Ok);
    FUZZ_CHECK(Indices.Width == PixelWidth && Indices.Height == PixelHeight);
    FUZZ_CHECK(Indices.Indices.size() * 3 == Expected.size());
    for (size_t Cell = 0; Cell < Indices.Indices.size(); ++Cell) {
      const uint8_t* Pixel = Expected.data() + 3 * Cell;
      const uint8_t* Entry = Image.Palette()[Indices.Indices[Cell]];
      const bool Black = Pixel[0] == 0 && Pixel[1] == 0 && Pixel[2] == 0;
      FUZZ_CHECK(Black ? Indices.Indices[Cell] == 0
                       : Pixel[0] == Entry[0] && Pixel[1] == Entry[1] && Pixel[2] == Entry[2]);
    }
  }
  return 0;
}
