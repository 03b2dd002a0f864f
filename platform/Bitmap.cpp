/*
 * Keeps a bitmap's format and size, and makes its pixel memory only when it is needed. Each setter
 * and Clear just drops the memory and marks it pending. The first ScanLine call then allocates
 * RowBytes × Height bytes once, and every later call returns an offset into that block.
 */
#include "platform/Bitmap.h"

#include "platform/Errors.h"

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
  // Only 24-bit pixels have a row size here; every other format gives 0, and ScanLine refuses it
  // before anything is allocated.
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
  Pixels = TLargeBuffer();
}

uint8_t* TBitmap::ScanLine(int Row) {
  // The writable overload goes through the const one, so the range check and allocation live in
  // one place.
  return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(Row));
}

const uint8_t* TBitmap::ScanLine(int Row) const {
  if (Row < 0 || Row >= PixelHeight || Format != TPixelFormat::pf24bit)
    throw EBitmapError("scan line " + std::to_string(Row) + " out of range");
  if (Pending) {
    Pixels = TLargeBuffer(RowBytes() * static_cast<size_t>(PixelHeight));
    Pending = false;
  }
  return Pixels.Data() + RowBytes() * static_cast<size_t>(Row);
}
