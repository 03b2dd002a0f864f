// The PNG codec over libspng: a PNG file's bytes to a picture, and a page's picture to the bytes of
// a PNG file. Every colour type and bit depth is read, interlaced or not; two kinds are written: an
// indexed picture with its palette (colour type 3, 8 bits) and an RGB picture (colour type 2,
// 8 bits). Nothing is raised; every outcome is a result.
#pragma once

#include "core/LargeBuffer.h"
#include "core/StiFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class TPngOutcome {
  Ok,        // a picture decoded (or, for encoding, a file written to bytes)
  TooLarge,  // a side beyond the caller's largest side, or more pixels than its limit; told from
             // the header alone, before anything is allocated
  Broken,    // not a PNG file, or a damaged one (bad CRC, chunks out of order, cut short ...)
};

struct TPngResult {
  TPngOutcome Outcome = TPngOutcome::Ok;
  std::string Reason;  // for TooLarge and Broken: why, for a message
};

// The 8 bytes that begin every PNG file.
constexpr size_t PngSignatureSize = 8;
// True when Data begins with the PNG signature.
bool IsPng(const uint8_t* Data, size_t Size);

// When DecodePng fills TPngImage::Rgba.
enum class TPngRgba {
  Always,         // for every file
  UnlessIndexed,  // for every file but an indexed one (colour type 3), whose caller may take its
                  // indices as they are and call ExpandPngRgba only when it needs the colours
};

struct TPngDecodeOptions {
  int MaxSide = MaxPageSide;  // the widest and highest picture taken
  uint64_t MaxPixels = 0;     // the most pixels (Width × Height) taken; 0: no limit but MaxSide
  TPngRgba Rgba = TPngRgba::Always;
};

// A decoded PNG file. Rows run from the top; there is no padding between rows.
struct TPngImage {
  int Width = 0;
  int Height = 0;
  // Colour type 3 (an indexed file of 1, 2, 4 or 8 bits): Indices, Palette and Alpha are set.
  bool Indexed = false;
  TLargeBuffer Indices;            // Width × Height palette indices, one byte a pixel
  int PaletteCount = 0;            // entries of the file's PLTE chunk (1 to 256)
  uint8_t Palette[256 * 3] = {};   // red, green, blue of each entry; 0 past PaletteCount
  int AlphaCount = 0;              // entries of the file's tRNS chunk (0 when it has none)
  uint8_t Alpha[256] = {};         // the tRNS alpha of each entry; 255 where tRNS gives none
  // Width × Height pixels of red, green, blue and alpha, 8 bits each (see TPngRgba). A 16-bit
  // channel counts by its high 8 bits; a tRNS chunk is applied, so a pixel it makes transparent
  // has alpha 0. A pixel of an indexed file whose index lies past the palette is opaque black.
  TLargeBuffer Rgba;
  // The oFFs chunk, when the file has one in pixel units (unit 0); one in micrometres (unit 1) is
  // passed over.
  bool HasOffset = false;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
};

// Decodes a whole PNG file held in memory. The picture is left empty unless the outcome is Ok.
//
// Memory stays bounded whatever the file says: the sides and the pixel limit are checked from the
// header before any pixel memory is taken, and so is the file's length, since deflate expands at
// most 1032 times: a file too short to hold the pixels its header claims (a decompression bomb cut
// short) is refused as Broken without allocating. Within those limits a file gets the memory of its
// pixels (Width × Height bytes of indices and/or 4 × Width × Height of RGBA). Ancillary chunks are
// held to 1 MiB each, 4 MiB in all. A CRC error in any chunk is a failure, as are a missing IEND
// and chunks in the wrong order; the checksum inside the zlib stream is not checked, the CRCs of
// the IDAT chunks guarding the same bytes.
TPngResult DecodePng(const uint8_t* Data, size_t Size, TPngImage& Out,
                     const TPngDecodeOptions& Options = TPngDecodeOptions());

// Fills Image.Rgba from the indices, palette and tRNS alphas of an indexed image (left alone when
// it is filled already). False when the memory cannot be had.
bool ExpandPngRgba(TPngImage& Image);

// The zlib compression level of every PNG file written. Level 1 with no filtering of indexed rows
// (filters rarely help palette indices) and the Sub filter for RGB rows: pages are written many
// at a time, so speed counts more than the last few per cent of size. The same level, filters and
// zlib give the same bytes on every platform.
//
// An indexed picture of more than 2 MiB of rows is compressed in parts of about 2 MiB of whole
// rows, each part deflated apart (with the 32 KiB before it as its dictionary) and written as one
// IDAT chunk, so that several threads share the work. The parts depend on the picture alone: the
// bytes are the same however many threads compress them, one included.
constexpr int PngCompressionLevel = 1;

// Pictures of at most this many bytes of rows (a filter byte each) are stored in the zlib stream
// without compression: their PNG file stays under 4 KiB, one block of a disk, either way, while
// starting a compressed stream (building its Huffman trees above all) would cost several times
// what writing the file costs.
constexpr uint64_t PngStoredLimit = 3072;

// Encodes Width × Height palette indices (rows from the top, row R at Indices + R × Stride; a
// Stride of 0 means Width) as an indexed PNG file, colour type 3, 8 bits: a PLTE chunk of the 256
// entries of Palette (red, green, blue each), a tRNS chunk of one entry that makes entry 0 fully
// transparent (the entries it does not list are opaque), and an oFFs chunk in pixel units holding
// OffsetX and OffsetY. Out is replaced by the file's bytes.
//
// A picture 0 pixels wide or high has no PNG form: Out is left empty and the outcome is Ok, and the
// caller writes an empty file, as for BMP.
//
// Threads: the most threads that compress the parts of a large picture; 0 for as many as the
// system runs at once, up to 4. The bytes are the same whatever it is.
TPngResult EncodeIndexedPng(int Width, int Height, const uint8_t* Indices, size_t Stride,
                            const uint8_t* Palette, int32_t OffsetX, int32_t OffsetY,
                            std::vector<uint8_t>& Out, unsigned Threads = 0);

// The rows of a picture handed to an encoder a band at a time: Fill(First, Count, Rows) puts the
// rows First to First + Count - 1 (from the top) at Rows, each right after the one before.
using TPngBandFill = std::function<void(int First, int Count, uint8_t* Rows)>;

// As EncodeIndexedPng, the indices coming from Fill, Width bytes a row, a band of rows at a time
// into a buffer that stays in the cache, so that a large picture is never whole in memory (its
// parts are filled a row at a time, in order, on whichever thread compresses them; never two at
// once).
TPngResult EncodeIndexedPngBands(int Width, int Height, const TPngBandFill& Fill, const uint8_t* Palette,
                                 int32_t OffsetX, int32_t OffsetY, std::vector<uint8_t>& Out,
                                 unsigned Threads = 0);

// Encodes Width × Height pixels of red, green and blue bytes (rows from the top, row R at
// Pixels + R × Stride; a Stride of 0 means 3 × Width) as an RGB PNG file, colour type 2, 8 bits,
// with no other chunks. A picture 0 pixels wide or high gives no bytes, as above.
TPngResult EncodeRgbPng(int Width, int Height, const uint8_t* Pixels, size_t Stride, std::vector<uint8_t>& Out);
