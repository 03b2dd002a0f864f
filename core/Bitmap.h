// The bitmap of the platform layer: a picture whose pixel format can be set and tested, with
// direct access to the pixel memory of each row. At 24 bits per pixel a row holds Width × 3
// bytes, blue, green, red for each pixel from the left; rows are counted from the top.
//
// In memory the rows lie as a 24-bit BMP file stores them: from the bottom row up, each padded
// with zero bytes to a multiple of 4, behind room for the file's 54 bytes of headers. So a BMP
// file's rows can be read straight into the bitmap, and the bitmap written as a BMP file in one
// piece, without copying the pixels.
#pragma once

#include "core/LargeBuffer.h"

#include <cstddef>
#include <cstdint>

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Move-only: its pixels are one large buffer, never copied by accident.
class TBitmap {
public:
  TPixelFormat PixelFormat() const { return Format; }
  // Setting the format gives zeroed pixel memory of the current size.
  void SetPixelFormat(TPixelFormat Value);
  int Width() const { return PixelWidth; }
  int Height() const { return PixelHeight; }
  // Setting a size gives zeroed pixel memory; a negative size counts as 0.
  void SetWidth(int Value);
  void SetHeight(int Value);
  // The pixel memory of row Row (0 is the top row). Row must lie in 0 .. Height - 1 of a 24-bit
  // bitmap (asserted).
  uint8_t* ScanLine(int Row);
  const uint8_t* ScanLine(int Row) const;
  // Bytes of one row's pixels: Width × 3 at 24 bits per pixel.
  size_t RowBytes() const;
  // Bytes from the start of one row to the start of the row above it: RowBytes rounded up to a
  // multiple of 4.
  size_t Stride() const { return (RowBytes() + 3) / 4 * 4; }

  // The bytes of the header room.
  static constexpr size_t HeaderRoom = 54;
  // The header room followed by the rows, bottom row first: FileSize() bytes, or none (null, 0)
  // when the bitmap has no pixels. The room belongs to no pixel: a writer puts a file's headers
  // there (PutHeaders) and writes the whole in one piece; the padding bytes are 0 unless written
  // through FileBytes.
  const uint8_t* FileBytes() const;
  uint8_t* FileBytes();
  size_t FileSize() const;
  void PutHeaders(const uint8_t* Headers) const;

  // Back to a bitmap without format, size or pixels.
  void Clear();

private:
  // The size or format changed: zeroed pixel memory of the new size is made when a row is first
  // asked for (the memory of the old pixels is reused when it has that size). So a bitmap whose height and width are set one after the other never holds the
  // pixels of the size in between (the old width times the new height), which for a wide picture
  // followed by a high one would be gigabytes.
  void Resize();

  TPixelFormat Format = TPixelFormat::pfDevice;
  int PixelWidth = 0;
  int PixelHeight = 0;
  // Gives the bitmap its pixel memory when a size or format change left it pending.
  void Materialize() const;

  mutable bool Pending = false;
  mutable TLargeBuffer Pixels;
};
