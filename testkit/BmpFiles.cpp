/*
 * Builds the inputs of BMP tests: plain 24-bit pictures stored top row first as red, green, blue,
 * conversions to and from the core's TPicture, and printing and comparing of results.
 * MakeBmpHeaders writes the file header, the info header, a filler colour table and a gap.
 * MakeBmp, MakeBmp32, MakeIndexedBmp and MakeBmp565 start from its bytes, then cut, patch or
 * extend them with masks, palette and rows. For bottom-up layouts each row loop maps the stored
 * row index back to a picture row.
 */
#include "testkit/BmpFiles.h"

#include "app/Status.h"

#include "core/Picture.h"

#include <cstring>
#include <ostream>

TPlainPicture PictureOfColors(int Width, const std::vector<TRgb>& Colors) {
  TPlainPicture Picture;
  Picture.Width = Width;
  // Height counts whole rows: 6 colours at width 3 give height 2. A width of 0 or less gives
  // height 0 instead of a division by zero.
  Picture.Height = Width > 0 ? static_cast<int>(Colors.size()) / Width : 0;
  for (const TRgb& Color : Colors) {
    Picture.Pixels.push_back(Color.R);
    Picture.Pixels.push_back(Color.G);
    Picture.Pixels.push_back(Color.B);
  }
  return Picture;
}

TPlainPicture PatternPicture(int Width, int Height) {
  TPlainPicture Picture;
  Picture.Width = Width;
  Picture.Height = Height;
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      // Red and blue share X*37+Y*11 and differ by a constant 125. Steps of 37 and 11 in red, and
      // 3 and 101 in green, make horizontal and vertical neighbours differ.
      Picture.Pixels.push_back(static_cast<uint8_t>(X * 37 + Y * 11 + 130));    // red, never blue
      Picture.Pixels.push_back(static_cast<uint8_t>(X * 3 + Y * 101 + 17));     // green
      Picture.Pixels.push_back(static_cast<uint8_t>(X * 37 + Y * 11 + 5));      // blue
    }
  return Picture;
}

TPlainPicture PictureOfIndices(int Width, const TBytes& Indices, const TBytes& Palette) {
  std::vector<TRgb> Colors;
  for (uint8_t Index : Indices)
    Colors.push_back(TRgb{Palette[Index * 3u], Palette[Index * 3u + 1], Palette[Index * 3u + 2]});
  TPlainPicture Picture = PictureOfColors(Width, Colors);
  if (Width == 0)
    Picture.Height = 0;
  return Picture;
}

TPicture PictureOf(const TPlainPicture& Picture) {
  TPicture Bitmap;
  Bitmap.SetSize(Picture.Width, Picture.Height);
  const size_t Row = static_cast<size_t>(Picture.Width) * 3;
  // A width of 0 ends the loop at once; otherwise row Y is copied from offset Row × Y of Pixels.
  for (int Y = 0; Y < Picture.Height && Row != 0; ++Y)
    std::memcpy(Bitmap.Row(Y), Picture.Pixels.data() + Row * static_cast<size_t>(Y), Row);
  return Bitmap;
}

TPlainPicture PlainOf(const TPicture& Bitmap) {
  TPlainPicture Picture;
  Picture.Width = Bitmap.Width();
  Picture.Height = Bitmap.Height();
  const size_t Row = static_cast<size_t>(Picture.Width) * 3;
  for (int Y = 0; Y < Picture.Height && Row != 0; ++Y) {
    const uint8_t* Line = Bitmap.Row(Y);
    Picture.Pixels.insert(Picture.Pixels.end(), Line, Line + Row);
  }
  return Picture;
}

std::ostream& operator<<(std::ostream& Out, TResultCode Code) {
  return Out << "result " << static_cast<int>(Code) << " (" << ResultText(Code) << ")";
}

bool operator==(const TResult& Result, int Status) {
  return ExitStatus(Result) == Status;
}

std::ostream& operator<<(std::ostream& Out, const TResult& Result) {
  return Out << "result " << static_cast<int>(Result.Code()) << " (" << Result.Message() << ")";
}

std::ostream& operator<<(std::ostream& Out, const TRgb& Color) {
  return Out << "(" << int(Color.R) << "," << int(Color.G) << "," << int(Color.B) << ")";
}

std::ostream& operator<<(std::ostream& Out, const TPlainPicture& Picture) {
  Out << Picture.Width << "x" << Picture.Height << " {";
  // Only the first 48 bytes (16 pixels) are printed, followed by "..." when more exist.
  for (size_t I = 0; I < Picture.Pixels.size() && I < 48; ++I)
    Out << (I ? " " : "") << static_cast<int>(Picture.Pixels[I]);
  return Out << (Picture.Pixels.size() > 48 ? " ...}" : "}");
}

namespace {

size_t ColorTableSize(const TBmpLayout& Layout) {
  // Only depths up to 8 bits have a table of 2^Bits entries, each 3 bytes under the 12-byte core
  // header and 4 otherwise. At 8 bits with a 40-byte header that is 1024 bytes.
  if (Layout.Bits > 8)
    return 0;
  return (size_t{1} << Layout.Bits) * (Layout.InfoSize == 12 ? 3 : 4);
}

size_t HeadersSize(const TBmpLayout& Layout) {
  // 14 is the size of the file header that precedes the info header.
  return 14 + Layout.InfoSize + ColorTableSize(Layout);
}

}  // namespace

TBytes MakeBmpHeaders(int64_t Width, int64_t Height, const TBmpLayout& Layout, size_t RowBytes) {
  const size_t Headers = HeadersSize(Layout);
  // Rows go to RowsOffset only when it lies beyond the headers. The offset field stores any
  // non-negative RowsOffset as given, so it can point inside the headers. With -1, both are the
  // headers' size, 54 for a 24-bit 40-byte header.
  const size_t RowsAt =
      Layout.RowsOffset > static_cast<int64_t>(Headers) ? static_cast<size_t>(Layout.RowsOffset) : Headers;
  const uint32_t OffsetField =
      Layout.RowsOffset >= 0 ? static_cast<uint32_t>(Layout.RowsOffset) : static_cast<uint32_t>(Headers);
  // A top-down height is stored negated; the unsigned cast keeps its two's complement, so -3
  // becomes 0xFFFFFFFD, or 0xFFFD in a 2-byte core field.
  const int64_t StoredHeight = Layout.TopDown ? -Height : Height;

  TBytes Bytes;
  Bytes.push_back('B');
  Bytes.push_back('M');
  // The size field counts any gap before the rows, since it starts from RowsAt.
  PutLE(Bytes, 2, 4, static_cast<uint32_t>(RowsAt + RowBytes));  // file size
  PutLE(Bytes, 6, 4, 0);                                          // reserved
  PutLE(Bytes, 10, 4, OffsetField);                               // offset of the pixel rows
  PutLE(Bytes, 14, 4, Layout.InfoSize);
  if (Layout.InfoSize == 12) {
    PutLE(Bytes, 18, 2, static_cast<uint32_t>(Width));
    PutLE(Bytes, 20, 2, static_cast<uint32_t>(StoredHeight));
    PutLE(Bytes, 22, 2, Layout.Planes);
    PutLE(Bytes, 24, 2, Layout.Bits);
  } else {
    PutLE(Bytes, 18, 4, static_cast<uint32_t>(Width));
    PutLE(Bytes, 22, 4, static_cast<uint32_t>(StoredHeight));
    PutLE(Bytes, 26, 2, Layout.Planes);
    PutLE(Bytes, 28, 2, Layout.Bits);
    PutLE(Bytes, 30, 4, Layout.Compression);
    PutLE(Bytes, 34, 4, static_cast<uint32_t>(RowBytes));  // size of the pixel rows
    PutLE(Bytes, 38, 4, 2835);                             // resolution, 72 dpi
    PutLE(Bytes, 42, 4, 2835);
    // Colours used, important colours and the fields of longer headers: a recognisable filler.
    for (size_t At = 46; At < 14 + Layout.InfoSize; ++At)
      Bytes.push_back(static_cast<uint8_t>(0x40 + At));
  }
  // Pads or trims to exactly the declared info size. An info size between 12 and 40 thus cuts off
  // the Windows fields written past it.
  Bytes.resize(14 + Layout.InfoSize, 0);
  for (size_t I = 0; I < ColorTableSize(Layout); ++I)
    Bytes.push_back(static_cast<uint8_t>(I * 5));
  while (Bytes.size() < RowsAt)
    Bytes.push_back(0xA5);  // a gap before the rows
  return Bytes;
}

TBytes MakeBmp(const TPlainPicture& Picture, const TBmpLayout& Layout) {
  // Each row is padded to whole 32-bit words: width 5 at 24 bits is 120 bits, 15 bytes, stored as
  // 16.
  const size_t Stride = (static_cast<size_t>(Picture.Width) * Layout.Bits + 31) / 32 * 4;
  const size_t Height = static_cast<size_t>(Picture.Height);
  TBytes Bytes = MakeBmpHeaders(Picture.Width, Picture.Height, Layout, Stride * Height);
  const size_t Row = static_cast<size_t>(Picture.Width) * 3;
  for (size_t Stored = 0; Stored < Height; ++Stored) {
    if (Layout.Bits != 24) {
      for (size_t I = 0; I < Stride; ++I)
        Bytes.push_back(static_cast<uint8_t>(Stored * 31 + I));
      continue;
    }
    // Each pixel stored blue, green, red.
    const size_t Y = Layout.TopDown ? Stored : Height - 1 - Stored;
    for (size_t At = Row * Y; At < Row * (Y + 1); At += 3)
      for (size_t C = 0; C < 3; ++C)
        Bytes.push_back(Picture.Pixels[At + 2 - C]);
    Bytes.insert(Bytes.end(), Stride - Row, Layout.Padding);
  }
  return Bytes;
}

bool WriteBmp(const std::string& Path, const TPlainPicture& Picture, const TBmpLayout& Layout) {
  return WriteFileBytes(Path, MakeBmp(Picture, Layout));
}

TBytes MakeBmp565(int Width, int Height, const std::vector<uint16_t>& Words) {
  TBmpLayout Layout;
  Layout.Bits = 16;
  Layout.Compression = 3;          // bit fields
  // 66 is the 14-byte file header, the 40-byte info header and three 4-byte masks at 54, 58 and
  // 62. These give red the top 5 bits, green the middle 6 and blue the low 5.
  Layout.RowsOffset = 14 + 40 + 12;  // after the three masks
  // Two bytes a pixel, rounded up to 4: width 3 needs 6 bytes and is stored as 8.
  const size_t Stride = (static_cast<size_t>(Width) * 2 + 3) / 4 * 4;
  TBytes Bytes = MakeBmpHeaders(Width, Height, Layout, Stride * static_cast<size_t>(Height));
  PutLE(Bytes, 54, 4, 0xF800);
  PutLE(Bytes, 58, 4, 0x07E0);
  PutLE(Bytes, 62, 4, 0x001F);
  // The headers already end at 66, so this only appends the rows as zeros, and their padding stays
  // 0.
  Bytes.resize(66 + Stride * static_cast<size_t>(Height), 0);
  for (int Y = 0; Y < Height; ++Y) {
    // Picture row Y lands in stored row Height - 1 - Y, so the top row is written last.
    const size_t Row = 66 + Stride * static_cast<size_t>(Height - 1 - Y);
    for (int X = 0; X < Width; ++X)
      PutLE(Bytes, Row + 2 * static_cast<size_t>(X), 2,
            Words[static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)]);
  }
  return Bytes;
}

namespace {

int MaskShift(uint32_t Mask) {
  // Counts the trailing zero bits: 0xFF00 gives 8. A zero mask gives 24, which places alpha in the
  // high byte.
  int Shift = 0;
  while (Mask != 0 && (Mask & 1u) == 0) {
    Mask >>= 1;
    ++Shift;
  }
  return Mask == 0 ? 24 : Shift;
}

}  // namespace

TBytes MakeBmp32(const TPlainPicture& Picture, const TBytes& Alpha, const TBmp32Layout& Layout) {
  TBmpLayout Headers;
  Headers.InfoSize = Layout.InfoSize;
  Headers.Bits = 32;
  Headers.Compression = Layout.Compression;
  Headers.TopDown = Layout.TopDown;
  const bool Fields = Layout.Compression == 3 || Layout.Compression == 6;
  std::vector<uint32_t> After;  // masks written after the header
  // Headers under 52 bytes have no room for the three colour masks, so they follow the header.
  // Compression 6 under 56 bytes also appends the alpha mask. At 40 bytes with compression 6 the
  // rows start at 14 + 40 + 16 = 70.
  if (Fields && Layout.InfoSize < 52)
    After.assign(Layout.Masks, Layout.Masks + 3);
  if (Layout.Compression == 6 && Layout.InfoSize < 56)
    After.push_back(Layout.Masks[3]);
  const size_t RowsAt = 14 + Layout.InfoSize + 4 * After.size();
  Headers.RowsOffset = static_cast<int64_t>(RowsAt);
  const size_t Width = static_cast<size_t>(Picture.Width);
  const size_t Height = static_cast<size_t>(Picture.Height);
  TBytes Bytes = MakeBmpHeaders(Picture.Width, Picture.Height, Headers, 4 * Width * Height);
  Bytes.resize(RowsAt, 0);
  // Inside the header the colour masks sit at 54, 58 and 62 when there is room. Bit fields need 52
  // bytes; any compression writes them from 56 bytes, which also holds alpha at 66.
  if (Layout.InfoSize >= 52 && (Fields || Layout.InfoSize >= 56))
    for (size_t I = 0; I < 3; ++I)
      PutLE(Bytes, 54 + 4 * I, 4, Layout.Masks[I]);
  if (Layout.InfoSize >= 56)
    PutLE(Bytes, 66, 4, Layout.Masks[3]);
  for (size_t I = 0; I < After.size(); ++I)
    PutLE(Bytes, 14 + Layout.InfoSize + 4 * I, 4, After[I]);
  for (size_t Stored = 0; Stored < Height; ++Stored) {
    const size_t Y = Layout.TopDown ? Stored : Height - 1 - Stored;
    for (size_t X = 0; X < Width; ++X) {
      const size_t Pixel = Y * Width + X;
      uint32_t Word = 0;
      for (size_t C = 0; C < 3; ++C)
        Word |= static_cast<uint32_t>(Picture.Pixels[3 * Pixel + C]) << MaskShift(Layout.Masks[C]);
      Word |= static_cast<uint32_t>(Alpha.empty() ? 255 : Alpha[Pixel]) << MaskShift(Layout.Masks[3]);
      PutLE(Bytes, Bytes.size(), 4, Word);
    }
  }
  return Bytes;
}

TBytes MakeIndexedBmp(int Width, int Height, int Bits, const TBytes& Indices, const TBytes& Palette,
                      uint32_t ColorsUsed, TBmpLayout Layout) {
  Layout.Bits = static_cast<uint16_t>(Bits);
  const size_t EntrySize = Layout.InfoSize == 12 ? 3 : 4;
  // The table has one entry per palette triple, not 2^Bits, so it can be shorter or longer than
  // the depth implies.
  const size_t TableEnd = 14 + Layout.InfoSize + Palette.size() / 3 * EntrySize;
  const size_t RowsAt = Layout.RowsOffset > static_cast<int64_t>(TableEnd) ? static_cast<size_t>(Layout.RowsOffset) : TableEnd;
  // -1 becomes the end of this table, so the stored offset points at the rows.
  if (Layout.RowsOffset < 0)
    Layout.RowsOffset = static_cast<int64_t>(TableEnd);
  const size_t Stride = (static_cast<size_t>(Width) * static_cast<size_t>(Bits) + 31) / 32 * 4;
  const size_t Rows = static_cast<size_t>(Height);
  // The headers with the table of the layout's own filler cut off: this table goes in its place.
  TBytes Bytes = MakeBmpHeaders(Width, Height, Layout, Stride * Rows);
  Bytes.resize(14 + Layout.InfoSize);
  if (Layout.InfoSize >= 40)
    PutLE(Bytes, 46, 4, ColorsUsed);
  for (size_t I = 0; I + 3 <= Palette.size(); I += 3) {
    Bytes.push_back(Palette[I + 2]);
    Bytes.push_back(Palette[I + 1]);
    Bytes.push_back(Palette[I]);
    if (EntrySize == 4)
      Bytes.push_back(0);
  }
  // The gap up to RowsAt is filled with 0xA5; RowsAt is never below TableEnd, so no table bytes
  // are cut.
  Bytes.resize(RowsAt, 0xA5);
  for (size_t Stored = 0; Stored < Rows; ++Stored) {
    const size_t Y = Layout.TopDown ? Stored : Rows - 1 - Stored;
    TBytes Row(Stride, 0);
    for (size_t X = 0; X < static_cast<size_t>(Width); ++X) {
      const size_t Bit = X * static_cast<size_t>(Bits);
      // Pixels fill each byte from the high bit down. At 4 bits, X=0 shifts by 4 and X=1 by 0; at
      // 1 bit, X=3 shifts by 4.
      Row[Bit / 8] |= static_cast<uint8_t>(Indices[Y * static_cast<size_t>(Width) + X] << (8 - Bits - static_cast<int>(Bit % 8)));
    }
    Bytes.insert(Bytes.end(), Row.begin(), Row.end());
  }
  return Bytes;
}
