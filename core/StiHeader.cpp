// Page names as loading gives them, the header's fields, the palette, and a new empty image.
#include "core/Sti.h"

#include "core/ByteOrder.h"
#include "core/Text.h"

#include <cstring>

size_t WritePageName(int Index, char* Out) {
  // At least three digits, zero-padded, then the extension; the digits are written from the last,
  // two at a time.
  uint32_t Value = static_cast<uint32_t>(Index);
  size_t Count = 3;
  for (uint64_t Limit = 1000; Value >= Limit; Limit *= 10)
    ++Count;
  char* At = Out + Count;
  for (size_t Left = Count; Left >= 2; Left -= 2) {
    At -= 2;
    std::memcpy(At, DigitPairs + 2 * (Value % 100), 2);
    Value /= 100;
  }
  if (At != Out)
    *--At = static_cast<char>('0' + Value);
  std::memcpy(Out + Count, ".bmp", 4);
  return Count + 4;
}

std::string PageName(int Index) {
  char Text[PageNameCapacity];
  return std::string(Text, WritePageName(Index, Text));
}

int PageNameIndex(const char* Name, size_t Length) {
  // Three digits, or up to ten without a leading zero, then ".bmp" in any case: the digits'
  // number, as long as an int holds it.
  constexpr size_t Extension = 4;
  if (Length < 3 + Extension || Length > 10 + Extension)
    return -1;
  const size_t Digits = Length - Extension;
  if (Digits > 3 && Name[0] == '0')
    return -1;
  uint64_t Value = 0;
  for (size_t I = 0; I < Digits; ++I) {
    if (Name[I] < '0' || Name[I] > '9')
      return -1;
    Value = Value * 10 + static_cast<uint64_t>(Name[I] - '0');
  }
  // A byte with 0x20 set is 'b' only for 'b' and 'B', and so on.
  const char* const Tail = Name + Digits;
  if (Value > INT32_MAX || Tail[0] != '.' || (Tail[1] | 0x20) != 'b' || (Tail[2] | 0x20) != 'm' ||
      (Tail[3] | 0x20) != 'p')
    return -1;
  return static_cast<int>(Value);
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
  ChangeEntries(0, PaletteEntries, &Entries[0][0]);
  ColorCount = Count;
}

void TSti::Create() {
  ClearPages();
  std::memset(HeaderBytes, 0, HeaderSize);
  std::memcpy(HeaderBytes, StiMagic, sizeof StiMagic);
  const TPaletteEntries Black = {};
  ChangeEntries(0, PaletteEntries, &Black[0][0]);
  ColorCount = static_cast<int32_t>(PaletteEntries);
  AdaptPaletteOn = false;
}
