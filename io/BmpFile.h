// Reading and writing BMP files: the file step around the BMP codec (formats/Bmp.h).
#pragma once

#include "formats/Bmp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads a BMP file (a pipe or device too) and decodes it: the headers first, then exactly the
// rows they describe; nothing past them is read. OpenFailed or ReadFailed when the file cannot be
// opened or read, else the outcome of decoding; a failure names the file.
TResult ReadBmpFile(const std::string& Path, int MaxSide, TBitmap& Bitmap);
// Writes the bitmap as a BMP file with one write straight from the bitmap's memory, replacing a
// file of that name. The file is written under a temporary name beside it and renamed into place
// when complete (TReplacingWriter), so a failure leaves the file that was there, or none.
// WriteFailed, naming the file and the reason, when that fails.
TResult WriteBmpFile(const std::string& Path, const TBitmap& Bitmap);
// Bytes of the band of rows that WriteBmpFileRows converts and writes at a time (at least one
// row): small enough to stay in the cache between being filled and being copied to the system,
// large enough that the writes are few.
constexpr size_t BmpWriteBand = size_t{256} << 10;
// Writes the file that WriteBmpFile writes for a 24-bit bitmap of Width × Height pixels, the
// rows coming from FillRow, which puts the Width × 3 bytes of row Row (0 is the top) at Line. No
// whole bitmap is held: the rows are asked for bottom row first, as the file stores them, a band of
// them at a time into one small buffer that stays in the cache, and each band is written behind the
// headers. The buffer is taken and the headers made before the file is opened; a failure leaves
// the file that was there, or none, as WriteBmpFile does. A failure of FillRow ends the writing with its
// result; a failure of the file gives WriteFailed.
TResult WriteBmpFileRows(const std::string& Path, int Width, int Height,
                         const std::function<TResult(int Row, uint8_t* Line)>& FillRow);
