/*
 * Sizes, empties and turns pictures into views: SetSize resets order, opacity and any view, then
 * reuses or replaces the pixel memory. Clear and a view with a non-positive side both go through
 * SetSize.
 */
#include "core/Picture.h"

#include <cstring>

void TPicture::SetSize(int Width, int Height) {
  PixelWidth = Width < 0 ? 0 : Width;
  PixelHeight = Height < 0 ? 0 : Height;
  ChannelOrder = TChannelOrder::Rgb;
  OpacityPlane.clear();
  ViewTop = nullptr;
  ViewStep = 0;
  const size_t Needed = RowBytes() * static_cast<size_t>(PixelHeight);
  // A zero-byte size never takes this path, so an empty picture always lets its memory go.
  if (Needed != 0 && Memory.Size() == Needed) {
    std::memset(Memory.Data(), 0, Needed);
    return;
  }
  // The old memory is let go before new memory is taken.
  Memory = TLargeBuffer();
  Memory = TLargeBuffer(Needed);
}

void TPicture::Clear() {
  SetSize(0, 0);
}

void TPicture::View(const uint8_t* Top, ptrdiff_t Step, int Width, int Height, TChannelOrder Order) {
  if (Width <= 0 || Height <= 0) {
    SetSize(Width, Height);
    ChannelOrder = Order;
    return;
  }
  Clear();
  PixelWidth = Width;
  PixelHeight = Height;
  ChannelOrder = Order;
  ViewTop = Top;
  ViewStep = Step;
}
