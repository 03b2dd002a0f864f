// 24-bit pictures and BMP files made in memory: the inputs of BMP reading and of the commands that
// add pages, refusal cases of every other kind, and the 16-bit file that other tools read.
#pragma once

#include "formats/Bmp.h"
#include "testkit/Bytes.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct TRgb {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  bool operator==(const TRgb& Other) const { return R == Other.R && G == Other.G && B == Other.B; }
};
std::ostream& operator<<(std::ostream& Out, const TRgb& Color);

// A 24-bit picture: Height rows, top row first, each Width × 3 bytes red, green, blue, as the
// core's picture holds them.
struct TPlainPicture {
  int Width = 0;
  int Height = 0;
  TBytes Pixels;
  bool operator==(const TPlainPicture& Other) const {
    return Width == Other.Width && Height == Other.Height && Pixels == Other.Pixels;
  }
};
std::ostream& operator<<(std::ostream& Out, const TPlainPicture& Picture);

// Colours given row by row from the top, Width of them per row.
TPlainPicture PictureOfColors(int Width, const std::vector<TRgb>& Colors);
// A picture in which no two neighbouring pixels share a colour and red always differs from blue,
// so flips, shifts and channel swaps show.
TPlainPicture PatternPicture(int Width, int Height);
// The picture of palette indices: index i takes entry i of a palette of 768 bytes red, green, blue.
TPlainPicture PictureOfIndices(int Width, const TBytes& Indices, const TBytes& Palette);

// The picture as the core's picture and back, through its public rows.
TPicture PictureOf(const TPlainPicture& Picture);
// Results as the tests print and compare them. A result equals a number when the command line
// exits with that status for it (app/Status.h), so that a test can state the status a user sees.
std::ostream& operator<<(std::ostream& Out, TResultCode Code);
std::ostream& operator<<(std::ostream& Out, const TResult& Result);
bool operator==(const TResult& Result, int Status);
inline bool operator!=(const TResult& Result, int Status) {
  return !(Result == Status);
}
TPlainPicture PlainOf(const TPicture& Picture);

// How a BMP file is laid out.
struct TBmpLayout {
  uint32_t InfoSize = 40;    // 12 writes an OS/2 core header; 40 or more a Windows header
  uint16_t Planes = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  bool TopDown = false;      // a negative height, rows top row first
  int64_t RowsOffset = -1;   // the offset field; -1: the end of the headers. Rows are written
                             // there when it lies beyond the headers, else straight after them.
  uint8_t Padding = 0xEE;    // the value of the bytes that pad each row
};

// The headers alone, with the width and height fields given as they are to be stored (the
// height's sign is taken from TopDown). RowBytes is only counted into the file-size field.
TBytes MakeBmpHeaders(int64_t Width, int64_t Height, const TBmpLayout& Layout, size_t RowBytes = 0);
// A whole BMP file of the picture. For other bit depths than 24 the rows hold filler bytes of the
// right length (and an 8-bit or smaller file its colour table), so only the pixel format matters.
TBytes MakeBmp(const TPlainPicture& Picture, const TBmpLayout& Layout = {});
bool WriteBmp(const std::string& Path, const TPlainPicture& Picture, const TBmpLayout& Layout = {});
// A 32-bit BMP file of the picture, each pixel a little-endian word of red, green, blue and alpha
// (Alpha, one byte a pixel; empty: 255 everywhere) placed by the masks. Bit fields (compression 3
// or 6) write the masks after a 40-byte header (the alpha mask only for 6) or in a longer one (the
// alpha mask from 56 bytes on, else after it for 6); a header of 56 bytes or more carries them for
// compression 0 too. Alpha goes to the high byte when the alpha mask is 0.
struct TBmp32Layout {
  uint32_t InfoSize = 40;
  uint32_t Compression = 0;
  uint32_t Masks[4] = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
  bool TopDown = false;
};
TBytes MakeBmp32(const TPlainPicture& Picture, const TBytes& Alpha, const TBmp32Layout& Layout = {});
// A BMP file of 1, 4 or 8 bits per pixel: Width × Height indices (top row first) and a colour table
// of the entries of Palette (red, green, blue each; stored blue, green, red and a byte 0, or 3 bytes
// under a core header), the colours-used field ColorsUsed; Layout gives the header size, the row
// order and the offset of the rows.
TBytes MakeIndexedBmp(int Width, int Height, int Bits, const TBytes& Indices, const TBytes& Palette,
                      uint32_t ColorsUsed, TBmpLayout Layout = {});
// A 16-bit BMP file with 5-6-5 bit fields of Width × Height words, top row first, bottom-up rows.
TBytes MakeBmp565(int Width, int Height, const std::vector<uint16_t>& Words);
