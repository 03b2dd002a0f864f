// Reading and writing BMP files: the file step around the BMP codec (formats/Bmp.h).
#pragma once

#include "formats/Bmp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads a BMP file (a pipe or device too) and decodes it: the headers first, then exactly the
// rows they describe; nothing past them is read. OpenFailed or ReadFailed when the file cannot be
// opened or read, else the outcome of decoding; a failure names the file. Order Bgr lets a 24-bit
// file's picture keep the file's blue, green, red (DecodeBmpRows), for a reader that takes it.
TResult ReadBmpFile(const std::string& Path, int MaxSide, TPicture& Picture,
                    TChannelOrder Order = TChannelOrder::Rgb);
// ReadBmpFile, but a file that begins with the PNG signature, whatever its name, is read whole
// into Png instead, for the caller to decode; Png is left empty for a BMP file.
TResult ReadPageFile(const std::string& Path, int MaxSide, TPicture& Picture, std::vector<uint8_t>& Png,
                     TChannelOrder Order = TChannelOrder::Rgb);
// Writes Size bytes as a file, replacing a file of that name; WriteFailed, naming the file. Like
// every file written here, it is written under a temporary name beside it and renamed into place
// when complete (TReplacingWriter), so a failure leaves the file that was there, or none.
TResult WriteBytesFile(const std::string& Path, const uint8_t* Bytes, size_t Size);
// Writes the picture (of either channel order) as a BMP file, replacing a file of that name: its rows are converted a band
// at a time into one small buffer that stays in the cache, and each band is written behind the
// headers. WriteFailed, naming the file and the reason, when that fails.
TResult WriteBmpFile(const std::string& Path, const TPicture& Picture);
// Bytes of the band of rows that WriteBmpFileRows converts and writes at a time (at least one
// row): small enough to stay in the cache between being filled and being copied to the system,
// large enough that the writes are few.
constexpr size_t BmpWriteBand = size_t{256} << 10;
// Bytes of the pieces of rows that ReadBmpFile reads and converts at a time (at least one row).
constexpr size_t BmpReadPiece = size_t{256} << 10;
// Writes the file that WriteBmpFile writes for a 24-bit picture of Width × Height pixels, the
// rows coming from FillRow, which puts the Width × 3 bytes of row Row (0 is the top) at Line as the
// file stores them: blue, green, red. No
// whole picture is held: the rows are asked for bottom row first, as the file stores them, a band of
// them at a time into one small buffer that stays in the cache, and each band is written behind the
// headers. The buffer is taken and the headers made before the file is opened; a failure leaves
// the file that was there, or none, as WriteBmpFile does. A failure of FillRow ends the writing with its
// result; a failure of the file gives WriteFailed.
TResult WriteBmpFileRows(const std::string& Path, int Width, int Height,
                         const std::function<TResult(int Row, uint8_t* Line)>& FillRow);
// Writes the same file with the whole of it laid out in memory first: Paint puts the pixels of a
// picture of Width × Height pixels straight into the file's rows (bottom-up, blue, green, red, every
// pixel black beforehand), and the file is written in one go. For a picture that is made whole at
// once, such as a decoded page, this saves a picture and its conversion. A failure of Paint ends the
// writing with its result, before the file is opened; a failure of the file gives WriteFailed.
TResult WriteBmpFileInPlace(const std::string& Path, int Width, int Height,
                            const std::function<TResult(const TPixelRows& Rows)>& Paint);
