// The BMP codec: a 24-bit BMP file's bytes to a picture and a picture to the bytes of a BMP file.
// Decoding reports its outcome as a result; reading and writing files is a separate, thin step
// (ReadBmpFile, WriteBmpFile) that reads only what the headers ask for.
#pragma once

#include "core/Picture.h"
#include "core/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class TBmpOutcome {
  Ok,        // a 24-bit picture, decoded (or, for encoding, a file written to bytes)
  Not24Bit,  // a BMP file of another bit depth, a compressed one, or an empty file
  TooLarge,  // wider or higher than the caller's largest side; told from the headers alone
  Broken,    // not a BMP file, or one that is damaged; Reason says why
};

struct TBmpResult {
  TBmpOutcome Outcome = TBmpOutcome::Ok;
  std::string Reason;  // for Broken (and for encoding, TooLarge): why, for a message
};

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
TBmpResult DecodeBmp(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture);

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
  TBmpResult Result;        // Ok: the rows below are to be read; anything else is final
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
// padded to a multiple of 4 bytes. A picture without pixels gives no bytes. TooLarge when the file
// would pass 4 GiB, which a BMP file cannot describe.
TBmpResult EncodeBmp(const TPicture& Picture, TLargeBuffer& Out);
// The 54 bytes of headers of the file of a picture of Width × Height pixels, at Headers; nothing
// is written when a side is 0 or less, or for a picture that is TooLarge.
TBmpResult EncodeBmpHeaders(int Width, int Height, uint8_t* Headers);

// Reads a BMP file (a pipe or device too) and decodes it: the headers first, then exactly the
// rows they describe; nothing past them is read. Raises EFileError when the file cannot be opened
// or read; every other outcome is the result.
TBmpResult ReadBmpFile(const std::string& Path, int MaxSide, TPicture& Picture);
// Writes the picture as a BMP file, replacing a file of that name: its rows are converted a band
// at a time into one small buffer that stays in the cache, and each band is written behind the
// headers. Raises EFileError.
void WriteBmpFile(const std::string& Path, const TPicture& Picture);
// Bytes of the band of rows that WriteBmpFileRows converts and writes at a time (at least one
// row): small enough to stay in the cache between being filled and being copied to the system,
// large enough that the writes are few.
constexpr size_t BmpWriteBand = size_t{256} << 10;
// Bytes of the pieces of rows that ReadBmpFile reads and converts at a time (at least one row).
constexpr size_t BmpReadPiece = size_t{256} << 10;
// Writes the file that WriteBmpFile writes for a 24-bit picture of Width × Height pixels, the
// rows coming from FillRow, which puts the Width × 3 bytes of row Row (0 is the top) at Line. No
// whole picture is held: the rows are asked for bottom row first, as the file stores them, a band of
// them at a time into one small buffer that stays in the cache, and each band is written behind the
// headers. The buffer is taken and the headers made before the file is opened; a failed write
// leaves what was written, as WriteBmpFile does. Raises EFileError.
void WriteBmpFileRows(const std::string& Path, int Width, int Height,
                      const std::function<void(int Row, uint8_t* Line)>& FillRow);
