#include "core/Bitmap.h"

#include <cassert>
#include <cstring>
#include <string>

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  Format = Value;
  Resize();
}

void TBitmap::SetWidth(int Value) {
  PixelWidth = Value < 0 ? 0 : Value;
  Resize();
}

void TBitmap::SetHeight(int Value) {
  PixelHeight = Value < 0 ? 0 : Value;
  Resize();
}

size_t TBitmap::RowBytes() const {
  return Format == TPixelFormat::pf24bit ? static_cast<size_t>(PixelWidth) * 3 : 0;
}

void TBitmap::Clear() {
  Format = TPixelFormat::pfDevice;
  PixelWidth = 0;
  PixelHeight = 0;
  Resize();
}

void TBitmap::Resize() {
  Pending = true;
}

uint8_t* TBitmap::ScanLine(int Row) {
  return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(Row));
}

size_t TBitmap::FileSize() const {
  const size_t Rows = Stride() * static_cast<size_t>(PixelHeight);
  return Rows == 0 ? 0 : HeaderRoom + Rows;
}

const uint8_t* TBitmap::FileBytes() const {
  Materialize();
  return Pixels.Data();
}

uint8_t* TBitmap::FileBytes() {
  Materialize();
  return Pixels.Data();
}

void TBitmap::PutHeaders(const uint8_t* Headers) const {
  Materialize();
  if (!Pixels.Empty())
    std::memcpy(Pixels.Data(), Headers, HeaderRoom);
}

const uint8_t* TBitmap::ScanLine(int Row) const {
  assert(Row >= 0 && Row < PixelHeight && Format == TPixelFormat::pf24bit);
  Materialize();
  // A row of no pixels has no memory; any address will do, as nothing is read or written there.
  if (Pixels.Empty())
    return Pixels.Data();
  return Pixels.Data() + HeaderRoom + Stride() * static_cast<size_t>(PixelHeight - 1 - Row);
}

void TBitmap::Materialize() const {
  if (Pending) {
    // Pixel memory of the size needed already is cleared and kept, which for many pictures of one
    // size (the pages of an image) saves an allocation and its page faults each time. Other memory
    // is let go before new memory is taken.
    const size_t Needed = FileSize();
    if (Needed != 0 && Pixels.Size() == Needed) {
      std::memset(Pixels.Data(), 0, Needed);
    } else {
      Pixels = TLargeBuffer();
      Pixels = TLargeBuffer(Needed);
    }
    Pending = false;
  }
}
