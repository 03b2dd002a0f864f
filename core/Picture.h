// The picture that pages are decoded into and encoded from: Width × Height pixels of 3 bytes each,
// red, green, blue (or blue, green, red, when its channel order says so; see Order), in rows from the top row down; each row is Width × 3 bytes and the rows lie
// back to back, without padding, so the whole picture is Size() bytes at Pixels() (a view, made by
// View, reads rows kept elsewhere instead). No file layout: an image file format converts to and
// from this on its way in and out (formats/).
#pragma once

#include "core/LargeBuffer.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

// The lowest alpha that counts as opaque: a pixel of a file with alpha (a 32-bit BMP with an alpha
// mask, a PNG with alpha or tRNS) whose alpha is below this is transparent, and a page stores it as
// palette entry 0.
constexpr uint8_t OpaqueAlpha = 128;

// The order of the three bytes of a pixel: a picture's (Rgb), or a BMP file's (Bgr), which the 16-bit
// conversion can write straight into a file's rows, and which a 24-bit BMP file read for adding a
// page may leave its picture in.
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

  // Makes the picture a view over rows that their owner keeps, such as those of a BMP file in
  // memory: Width × Height pixels in Order, row Y (0 the top) at Top + Y × Step, Step being
  // negative for rows stored from the bottom up and taking in any padding. Nothing is copied; the
  // rows must outlive the view. A view is read through Row only (adding and replacing a page read
  // no more): it has no Pixels() and a Size() of 0, and no opacity plane. SetSize and Clear end it.
  void View(const uint8_t* Top, ptrdiff_t Step, int Width, int Height, TChannelOrder Order);
  bool IsView() const { return ViewTop != nullptr; }

  // The order of each pixel's bytes: red, green, blue unless the one who filled the picture said
  // otherwise. SetSize and Clear make it Rgb again. Only adding and replacing pages (TSti) and
  // writing BMP files take a Bgr picture; everything else reads pictures as Rgb.
  TChannelOrder Order() const { return ChannelOrder; }
  void SetOrder(TChannelOrder Value) { ChannelOrder = Value; }

  // Bytes of one row: Width × 3.
  size_t RowBytes() const { return static_cast<size_t>(PixelWidth) * 3; }
  // The pixels of row Y, 0 being the top row; Y must lie in 0 .. Height - 1.
  uint8_t* Row(int Y) {
    assert(Y >= 0 && Y < PixelHeight && !IsView());
    return Pixels() + RowBytes() * static_cast<size_t>(Y);
  }
  const uint8_t* Row(int Y) const {
    assert(Y >= 0 && Y < PixelHeight);
    if (ViewTop != nullptr)
      return ViewTop + ViewStep * static_cast<ptrdiff_t>(Y);
    return Pixels() + RowBytes() * static_cast<size_t>(Y);
  }
  // All rows, Size() bytes; null when the picture has no pixels.
  uint8_t* Pixels() { return Memory.Data(); }
  const uint8_t* Pixels() const { return Memory.Data(); }
  size_t Size() const { return Memory.Size(); }

  // Transparency. A picture read from a file without alpha has no opacity plane: every pixel is
  // opaque. A file with alpha gives it one: Width × Height bytes, rows from the top, 1 for an opaque
  // pixel and 0 for a transparent one, whose colour plays no part (adding or replacing a page
  // stores it as palette entry 0). SetSize and Clear drop the plane.
  bool HasOpacity() const { return !OpacityPlane.empty(); }
  // Gives the picture a plane of its size with every pixel opaque, to be cleared where transparent.
  void MakeOpacity() { OpacityPlane.assign(static_cast<size_t>(PixelWidth) * static_cast<size_t>(PixelHeight), 1); }
  void DropOpacity() { OpacityPlane.clear(); }
  // The plane's bytes of row Y; only while HasOpacity().
  uint8_t* OpacityRow(int Y) {
    assert(HasOpacity() && Y >= 0 && Y < PixelHeight);
    return OpacityPlane.data() + static_cast<size_t>(PixelWidth) * static_cast<size_t>(Y);
  }
  const uint8_t* OpacityRow(int Y) const {
    assert(HasOpacity() && Y >= 0 && Y < PixelHeight);
    return OpacityPlane.data() + static_cast<size_t>(PixelWidth) * static_cast<size_t>(Y);
  }
  // The whole plane, Width × Height bytes; null without one.
  const uint8_t* Opacity() const { return HasOpacity() ? OpacityPlane.data() : nullptr; }

private:
  int PixelWidth = 0;
  int PixelHeight = 0;
  TChannelOrder ChannelOrder = TChannelOrder::Rgb;
  TLargeBuffer Memory;
  std::vector<uint8_t> OpacityPlane;
  const uint8_t* ViewTop = nullptr;  // a view's top row; null for a picture of its own pixels
  ptrdiff_t ViewStep = 0;
};
