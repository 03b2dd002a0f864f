// The picture that pages are decoded into and encoded from: Width × Height pixels of 3 bytes each,
// red, green, blue, in rows from the top row down; each row is Width × 3 bytes and the rows lie
// back to back, without padding, so the whole picture is Size() bytes at Pixels(). No file layout:
// an image file format converts to and from this on its way in and out (formats/).
#pragma once

#include "core/LargeBuffer.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

// The order of the three bytes of a pixel: a picture's (Rgb), or a BMP file's (Bgr), which the 16-bit
// conversion can write straight into a file's rows.
enum class TChannelOrder { Rgb, Bgr };

// Rows of pixels laid out by their owner, such as the rows of a file being written: row Y (0 the
// top) starts at Top + Y × Step, Step being negative for rows stored from the bottom up; each pixel
// is 3 bytes in Order. A decoder writes a page straight into them, without a picture in between.
struct TPixelRows {
  uint8_t* Top = nullptr;
  ptrdiff_t Step = 0;
  TChannelOrder Order = TChannelOrder::Rgb;
};

// Move-only: its pixels are one large buffer, never copied by accident.
class TPicture {
public:
  int Width() const { return PixelWidth; }
  int Height() const { return PixelHeight; }
  // Gives the picture that size, every pixel black; a negative side counts as 0. Memory of the
  // same size as before is cleared and kept, which for many pictures of one size (the pages of an
  // image) saves an allocation and its page faults each time.
  void SetSize(int Width, int Height);
  // Back to a picture of no pixels, its memory let go.
  void Clear();

  // Bytes of one row: Width × 3.
  size_t RowBytes() const { return static_cast<size_t>(PixelWidth) * 3; }
  // The pixels of row Y, 0 being the top row; Y must lie in 0 .. Height - 1.
  uint8_t* Row(int Y) {
    assert(Y >= 0 && Y < PixelHeight);
    return Pixels() + RowBytes() * static_cast<size_t>(Y);
  }
  const uint8_t* Row(int Y) const {
    assert(Y >= 0 && Y < PixelHeight);
    return Pixels() + RowBytes() * static_cast<size_t>(Y);
  }
  // All rows, Size() bytes; null when the picture has no pixels.
  uint8_t* Pixels() { return Memory.Data(); }
  const uint8_t* Pixels() const { return Memory.Data(); }
  size_t Size() const { return Memory.Size(); }

private:
  int PixelWidth = 0;
  int PixelHeight = 0;
  TLargeBuffer Memory;
};
