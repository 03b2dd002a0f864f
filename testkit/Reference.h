// The plain reference codec: the slow, obvious loops that the fast paths of kelpix are compared
// with, written out step by step as documented so that a change in the code under test cannot
// change the reference with it.
#pragma once

#include "testkit/BmpFiles.h"
#include "testkit/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

using TPlainPalette = uint8_t[256][3];  // red, green, blue

// FindExactColor: the first of all 256 entries equal to the pixel (red, green, blue), else 0.
uint8_t PlainExact(const TPlainPalette& Palette, const uint8_t* Pixel);
// FindNearestColor: best distance 16777216 and index 0 to start; over all 256 entries, an entry
// becomes the best only when its squared distance is strictly smaller.
uint8_t PlainNearest(const TPlainPalette& Palette, const uint8_t* Pixel);
// MatchColor over a picture: one index per pixel, rows from the top.
TBytes PlainMatch(const TPlainPicture& Picture, const TPlainPalette& Palette, bool Adapt);

// A palette as BuildPalette fills it.
struct TPlainPaletteBuilder {
  TPlainPalette Entries{};
  int32_t Count = 0;

  // AddPaletteColor.
  void Add(uint8_t R, uint8_t G, uint8_t B);
  // BuildPalette: start afresh only without pages; test the count before each row; compare each
  // pixel with the entries 0 .. Count - 1, the count read afresh for every pixel.
  void Build(const TPlainPicture& Picture, bool HasPages, int32_t R, int32_t G, int32_t B);
};

// The page data of Width × Height palette indices (rows from the top), step by step: transparent
// runs while the index is 0, literal runs otherwise, both cut at 127, a kept place for the literal
// count, one 0 byte at the end of every row.
TBytes PlainEncodeIndices(const uint8_t* Indices, int Width, int Height);
TBytes PlainEncodeIndices(const TBytes& Indices, int Width, int Height);
// EncodePage: the picture matched to the palette, then encoded.
TBytes PlainEncode(const TPlainPicture& Picture, const TPlainPalette& Palette, bool Adapt);

// The indices of a page of Width × Height pixels (negative sizes count as 0) from its data, with
// the decoder's handling of broken data: pixels past the end of a row are dropped, nothing is
// written once the last row is closed, and a literal run cut off by the end of the data writes the
// indices present and ends the decoding. Pixels the data does not reach get index 0.
TBytes PlainDecodeIndices(int64_t Width, int64_t Height, const uint8_t* Data, size_t Size);
// The page's picture (red, green, blue, rows from the top): every pixel the data reaches takes the
// palette colour of its index, transparent ones that of entry 0; the others stay black.
TBytes PlainDecode(int64_t Width, int64_t Height, const TPlainPalette& Palette, const uint8_t* Data, size_t Size);
// What well-formed page data of Width × Height holds, read back strictly by the grammar, and how
// it was cut: each row a sequence of runs adding up to exactly Width, then one end-of-row byte; no
// empty transparent run (0x80), no index 0 inside a literal run, every run as long as it can be
// (a run of the same kind follows only one cut at 127), and nothing after the last row.
struct TParsedPage {
  std::string Fault;  // empty when the data is well formed and cut as the encoder must cut it
  TBytes Indices;     // the pixels' indices, rows from the top
  size_t Controls = 0;  // the runs
};
TParsedPage ParsePage(const uint8_t* Data, size_t Size, int Width, int Height);

// The picture of a 16-bit image: word k of the data is pixel k, rows from the top; red is bits
// 15-11, green bits 10-6 and blue bits 4-0, each times 8. Pixels without a word stay black.
TBytes PlainDecodeRgb(int64_t Width, int64_t Height, const uint8_t* Data, size_t Size);

// FindPage: the first name in table order that SameName finds equal, else -1.
int PlainFind(const std::vector<std::string>& Names, const std::string& Name);

// Reads an uncompressed BMP file of 8 or 24 bits per pixel (as other tools write them) into a
// picture; false when it is none.
bool PlainReadBmp(const TBytes& File, TPlainPicture& Picture);
