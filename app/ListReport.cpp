// The hand-made row formatter of the list report; see ListReport.h.
#include "app/ListReport.h"

#include <cstring>

namespace {

// Writes the decimal digits of Magnitude at At, after a '-' when Negative, then blanks up to
// Width characters; returns the position after them.
char* PutNumber(char* At, uint32_t Magnitude, bool Negative, size_t Width) {
  char Digits[11];  // a sign and the 10 digits of 2^32 - 1
  char* First = Digits + sizeof Digits;
  do {
    *--First = static_cast<char>('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Negative)
    *--First = '-';
  const size_t Length = static_cast<size_t>(Digits + sizeof Digits - First);
  std::memcpy(At, First, Length);
  if (Length < Width) {
    std::memset(At + Length, ' ', Width - Length);
    return At + Width;
  }
  return At + Length;
}

char* PutSigned(char* At, int32_t Value) {
  // The magnitude in unsigned arithmetic, so that the lowest value needs no special case.
  const uint32_t Magnitude = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
  return PutNumber(At, Magnitude, Value < 0, 6);
}

}  // namespace

void AppendListRow(std::string& Out, const char* Name, uint32_t Size, int32_t Width, int32_t Height, int32_t DispX,
                   int32_t DispY) {
  // The name, then the rest of the row built in a local buffer: 40 blanks at most, 10 characters
  // of size, 4 numbers of at most 11 characters and the line end.
  const size_t NameLength = std::strlen(Name);
  Out.append(Name, NameLength);
  char Row[40 + 10 + 4 * 11 + 1];
  char* At = Row;
  if (NameLength < 40) {
    std::memset(At, ' ', 40 - NameLength);
    At += 40 - NameLength;
  }
  At = PutNumber(At, Size, false, 10);
  At = PutSigned(At, Width);
  At = PutSigned(At, Height);
  At = PutSigned(At, DispX);
  At = PutSigned(At, DispY);
  *At++ = '\n';
  Out.append(Row, static_cast<size_t>(At - Row));
}
