// Page names as loading gives them, the header's fields, the palette, and a new empty image.
#include "Sti/Sti.h"

#include "platform/ByteOrder.h"

#include <cstring>

std::string PageName(int Index) {
  std::string Digits = std::to_string(Index);
  if (Digits.size() < 3)
    Digits.insert(0, 3 - Digits.size(), '0');
  return Digits + ".bmp";
}

namespace {

int16_t HeaderField16(const THeaderBytes& Header, size_t At) {
  uint32_t Value = 0;
  ReadLE(Header, HeaderSize, At, 2, Value);
  return static_cast<int16_t>(static_cast<uint16_t>(Value));
}

}  // namespace

int16_t TSti::HeaderWidth() const {
  return HeaderField16(HeaderBytes, WidthOffset);
}

int16_t TSti::HeaderHeight() const {
  return HeaderField16(HeaderBytes, HeightOffset);
}

int16_t TSti::HeaderPageCount() const {
  return HeaderField16(HeaderBytes, PageCountOffset);
}

void TSti::SetHeader(const THeaderBytes& Bytes) {
  std::memmove(HeaderBytes, Bytes, HeaderSize);
}

void TSti::SetPalette(const TPaletteEntries& Entries, int32_t Count) {
  // memmove: Entries may be this image's own palette, when only the count changes.
  std::memmove(Colors, Entries, PaletteSize);
  ColorCount = Count;
  Derived.Drop();
}

void TSti::Create() {
  ClearPages();
  File.clear();
  Start = 0;
  PictureInFile = 0;
  std::memset(HeaderBytes, 0, HeaderSize);
  std::memcpy(HeaderBytes, StiMagic, sizeof StiMagic);
  std::memset(Colors, 0, PaletteSize);
  Derived.Drop();
  ColorCount = static_cast<int32_t>(PaletteEntries);
  Nearest = false;
}
