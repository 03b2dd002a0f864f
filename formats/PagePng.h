// PNG files as pages of an STI image: the one place where a PNG file becomes a page (added or
// replacing one) and where a page becomes a PNG file. The command line, the C interface and every
// front end above it go through here.
#pragma once

#include "core/Result.h"
#include "core/Sti.h"
#include "formats/Png.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when Name ends in ".png", in any letter case.
bool IsPngName(const std::string& Name);

// The position of the page a file name stands for: the first page of that name, or, for a name
// ending in ".png" that no page has, the first page named the same with ".bmp" in its place
// ("003.png" stands for the page 003.bmp). -1 when there is none.
int FindPageForName(const TSti& Image, const std::string& Name);

// How a PNG file becomes a page.
struct TPngPageOptions {
  bool Adapt = false;         // nearest palette colours, the palette kept
  bool OffsetsGiven = false;  // DispX, DispY were given and win over the file's oFFs chunk
  int32_t DispX = 0;          // the offsets of an added page when neither are given nor in the file
  int32_t DispY = 0;
  int32_t Red = -1;           // the colour that starts a new palette, -1 each when none is given
  int32_t Green = -1;
  int32_t Blue = -1;
  uint64_t MaxPixels = 0;     // the most pixels a file may have; 0: no limit but the largest side
};

// Puts the PNG file of Size bytes at Data into the image: in place of the page at position
// Replaced (which keeps its place and name), or as a new last page when Replaced is -1.
//
// - Pixels of alpha below 128 (a tRNS chunk included) become entry 0, the transparent one; the
//   others are matched to the palette by colour as pages of red, green, blue are (built or adapted;
//   a replaced page's unchanged pixels keep their indices).
// - An indexed file whose palette has, at every index its pixels use, the colour the image's
//   palette has there, is taken index for index, without matching; its tRNS chunk plays no part.
// - An indexed file added to an image without pages, with no starting colour given, brings its
//   palette: the image's palette becomes the file's entries (the rest black) and its pixels are
//   taken index for index.
// - Offsets: those given; else the file's oFFs chunk in pixel units; else a replaced page keeps
//   its own and an added one takes DispX, DispY.
//
// BadPng (a damaged file), PageTooLarge (a side beyond MaxPageSide, or more than MaxPixels),
// NoMemory, or what the image's add and replace give (Is16BitImage, PageTableFull, ...). The file
// is decoded before the image is looked at, so a damaged file is told as such on any image.
// LostPixels, when given, is set to the count of opaque pixels that took entry 0 though their
// colour is not entry 0's (no palette entry for them); 0 when the page was taken index for index.
TResult PutPngPage(TSti& Image, int Replaced, const uint8_t* Data, size_t Size, const TPngPageOptions& Options,
                   size_t* LostPixels = nullptr);

// The PNG file of page Index, as the extract command writes it: a page of an 8-bit image as an
// indexed file (colour type 3, 8 bits) with the image's 256 palette entries, a tRNS chunk making
// entry 0 transparent and every other opaque, and an oFFs chunk holding the page's display offsets;
// the picture of a 16-bit image as an RGB file with the pixels of its BMP file. A page without
// pixels gives no bytes. NoSuchPosition, or NoMemory.
TResult PagePng(const TSti& Image, int Index, std::vector<uint8_t>& Out);
// The RGB file of a 16-bit image's picture, decoded already (when it was read from where it lies).
TResult RgbPicturePng(const TPicture& Picture, std::vector<uint8_t>& Out);
