// The BMP codec: a 24-bit BMP file's bytes to a picture and a picture to the bytes of a BMP file.
// Decoding reports its outcome as a result; reading and writing files is a separate, thin step
// in the io room (io/BmpFile.h) that reads only what the headers ask for.
#pragma once

#include "core/Picture.h"
#include "core/LargeBuffer.h"
#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The BMP files read: uncompressed ones of 24 bits per pixel, of 32 bits (also with 8-bit bit
// fields, their alpha giving the picture an opacity plane, core/Picture.h), and of 1, 4 and 8 bits
// with a colour table. The outcomes of decoding: Ok (a picture), Not24Bit (a BMP file of another
// bit depth or masks, a compressed one, or an empty file), PageTooLarge (wider or higher than the caller's largest side;
// told from the headers alone), NotBmp (not a BMP file, or a damaged one; the reason says why).
// Encoding gives Ok or BmpTooLarge.

// A BMP file's rows: 54 bytes of headers when written, each row padded to a multiple of 4 bytes.
constexpr size_t BmpWrittenHeadersSize = 54;
inline size_t BmpStride(int Width) {
  return (static_cast<size_t>(Width) * 3 + 3) / 4 * 4;
}
// Count pixels of a BMP row (blue, green, red) as a picture holds them (red, green, blue), or back:
// red and blue change places. From and To are the same row or do not overlap.
void ConvertBmpRow(const uint8_t* From, size_t Count, uint8_t* To);

// Decodes a whole BMP file held in memory. The picture holds the picture when the outcome is Ok
// and is empty otherwise; nothing is allocated for a file that is not Ok.
TResult DecodeBmp(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture);

// DecodeBmp with Order Bgr, except that the picture of a 24-bit file is a view over the file's rows
// (TPicture::View): nothing is copied, and Data must outlive the picture, which serves for adding or
// replacing a page. Other files are decoded into a picture of their own.
TResult ViewBmp(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture);

// DecodeBmp is made of the steps below, which ReadBmpFile takes one by one to read a file from
// its start without reading past what its headers describe: the headers' size from the first
// bytes, then the header fields, then the rows.

// The first bytes to look at: the file header and the size of the information header.
constexpr size_t BmpProbeSize = 18;
// The bytes of the headers that hold every field that DecodeBmpHeader reads (up to the alpha mask
// of a header of 56 bytes or more).
constexpr size_t BmpFieldsSize = 70;

// The length of the file header plus the information header, from the file's first bytes (at
// least BmpProbeSize of them, or the whole file when it is shorter); 0 when those bytes decide
// already (an empty file, a file cut short, no signature, an unknown header size).
uint64_t BmpHeadersSize(const uint8_t* Data, size_t Size);

// What the headers say.
struct TBmpHeader {
  TResult Result;        // Ok: the rows below are to be read; anything else is final
  int Width = 0;
  int Height = 0;
  bool TopDown = false;     // stored rows run from the top row down
  int Bits = 24;             // bits per pixel: 1, 4, 8, 24 or 32
  uint64_t HeadersEnd = 0;   // the file offset where the headers end and the tables begin
  uint64_t TablesSize = 0;   // bytes of masks and colour table after the headers (DecodeBmpTables)
  uint64_t RowsStart = 0;   // the file offset of the first stored row
  uint64_t Stride = 0;      // bytes of a stored row, padding included
  // 32 bits: the red, green, blue and alpha masks (the alpha mask 0 when there is none) and their
  // shifts; the masks from FirstMaskInTables on, MasksInTables of them, follow the headers.
  uint32_t Masks[4] = {0xFF0000u, 0xFF00u, 0xFFu, 0};
  int Shifts[4] = {16, 8, 0, 0};
  int FirstMaskInTables = 0;
  int MasksInTables = 0;
  bool HasAlpha = false;
  // 1, 4 and 8 bits: the colour table, red, green, blue per entry, and its bytes per entry.
  int PaletteCount = 0;
  int EntrySize = 4;
  uint8_t Palette[256 * 3] = {};
  uint64_t RowsSize() const { return Stride * static_cast<uint64_t>(Height); }
};

// Decodes the headers. Data holds the file's first bytes: min(file length, BmpFieldsSize,
// BmpHeadersSize) of them at least. Reached is the number of bytes the file is known to hold,
// counted at least up to its headers' end when it reaches that far.
TBmpHeader DecodeBmpHeader(const uint8_t* Data, size_t Size, uint64_t Reached, int MaxSide);

// Decodes the masks and the colour table from the Header.TablesSize bytes after the headers, which
// Data holds (Size bytes of them, fewer when the file ends sooner). NotBmp when they are cut short,
// Not24Bit for colour masks that are not 8 bits each; nothing for a header that is not Ok.
void DecodeBmpTables(TBmpHeader& Header, const uint8_t* Data, size_t Size);

// Converts stored rows of an Ok header into the picture: the whole rows in Data, the first of them
// being stored row FirstStored (counted in file order). The rows are handed over in order; the call
// for stored row 0 (made even when the picture has no rows) gives the picture the header's size.
// Order Bgr leaves the pixels of a 24-bit file as the file stores them, blue, green, red, and
// marks the picture so, which saves swapping them for a reader that takes either order (adding
// a page); the pictures of other files are always Rgb.
void DecodeBmpRows(const TBmpHeader& Header, uint64_t FirstStored, const uint8_t* Data, size_t Size,
                   TPicture& Picture, TChannelOrder Order = TChannelOrder::Rgb);

// Encodes a 24-bit picture (of either channel order) as an uncompressed BMP file: 54 bytes of headers, rows bottom-up, each
// padded to a multiple of 4 bytes. A picture without pixels gives no bytes. BmpTooLarge when the file
// would pass 4 GiB, which a BMP file cannot describe.
TResult EncodeBmp(const TPicture& Picture, TLargeBuffer& Out);
// The 54 bytes of headers of the file of a picture of Width × Height pixels, at Headers; nothing
// is written when a side is 0 or less, or for a picture that is BmpTooLarge.
TResult EncodeBmpHeaders(int Width, int Height, uint8_t* Headers);
