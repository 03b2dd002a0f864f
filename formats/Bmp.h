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

// The outcomes of decoding: Ok (a 24-bit picture), Not24Bit (a BMP file of another bit depth, a
// compressed one, or an empty file), PageTooLarge (wider or higher than the caller's largest side;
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

// DecodeBmp is made of the steps below, which ReadBmpFile takes one by one to read a file from
// its start without reading past what its headers describe: the headers' size from the first
// bytes, then the header fields, then the rows.

// The first bytes to look at: the file header and the size of the information header.
constexpr size_t BmpProbeSize = 18;
// The bytes of the headers that hold every field that decoding reads.
constexpr size_t BmpFieldsSize = 34;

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
  uint64_t RowsStart = 0;   // the file offset of the first stored row
  uint64_t Stride = 0;      // bytes of a stored row, padding included
  uint64_t RowsSize() const { return Stride * static_cast<uint64_t>(Height); }
};

// Decodes the headers. Data holds the file's first bytes: min(file length, BmpFieldsSize,
// BmpHeadersSize) of them at least. Reached is the number of bytes the file is known to hold,
// counted at least up to its headers' end when it reaches that far.
TBmpHeader DecodeBmpHeader(const uint8_t* Data, size_t Size, uint64_t Reached, int MaxSide);

// Converts stored rows of an Ok header into the picture: the whole rows in Data, the first of them
// being stored row FirstStored (counted in file order). The rows are handed over in order; the call
// for stored row 0 (made even when the picture has no rows) gives the picture the header's size.
void DecodeBmpRows(const TBmpHeader& Header, uint64_t FirstStored, const uint8_t* Data, size_t Size,
                   TPicture& Picture);

// Encodes a 24-bit picture as an uncompressed BMP file: 54 bytes of headers, rows bottom-up, each
// padded to a multiple of 4 bytes. A picture without pixels gives no bytes. BmpTooLarge when the file
// would pass 4 GiB, which a BMP file cannot describe.
TResult EncodeBmp(const TPicture& Picture, TLargeBuffer& Out);
// The 54 bytes of headers of the file of a picture of Width × Height pixels, at Headers; nothing
// is written when a side is 0 or less, or for a picture that is BmpTooLarge.
TResult EncodeBmpHeaders(int Width, int Height, uint8_t* Headers);
