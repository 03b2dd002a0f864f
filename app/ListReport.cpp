// The hand-made row formatter of the list report; see ListReport.h.
#include "app/ListReport.h"

#include "core/Text.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes the decimal digits of Value at At, the last two at a time; returns the position after them.
char* PutDigits(char* At, uint32_t Value) {
  size_t Count = 1;
  for (uint64_t Limit = 10; Value >= Limit; Limit *= 10)
    ++Count;
  char* const End = At + Count;
  char* First = End;
  while (Value >= 100) {
    First -= 2;
    std::memcpy(First, DigitPairs + 2 * (Value % 100), 2);
    Value /= 100;
  }
  if (Value >= 10) {
    First -= 2;
    std::memcpy(First, DigitPairs + 2 * Value, 2);
  } else {
    *--First = static_cast<char>('0' + Value);
  }
  return End;
}

// Writes Magnitude after a '-' when Negative into a field of Width characters that is blank
// already; returns the position after the field, or after the number when it is wider.
char* PutNumber(char* At, uint32_t Magnitude, bool Negative, size_t Width) {
  char* const Field = At;
  if (Negative)
    *At++ = '-';
  return std::max(PutDigits(At, Magnitude), Field + Width);
}

char* PutSigned(char* At, int32_t Value) {
  // The magnitude in unsigned arithmetic, so that the lowest value needs no special case.
  const uint32_t Magnitude = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
  return PutNumber(At, Magnitude, Value < 0, 6);
}

}  // namespace

void AppendListRow(std::string& Out, std::string_view Name, uint32_t Size, int32_t Width, int32_t Height,
                   int32_t DispX, int32_t DispY) {
  Name = Name.substr(0, Name.find('\0'));
  // The row in a local buffer, blank to begin with: the name when it is shorter than its field of
  // 40 characters (a longer one goes out whole before it), 10 characters of size, 4 numbers of at
  // most 11 characters and the line end.
  char Row[40 + 10 + 4 * 11 + 1];
  std::memset(Row, ' ', sizeof Row);
  char* At = Row;
  if (Name.size() < 40) {
    std::memcpy(Row, Name.data(), Name.size());
    At += 40;
  } else {
    Out.append(Name.data(), Name.size());
  }
  At = PutNumber(At, Size, false, 10);
  At = PutSigned(At, Width);
  At = PutSigned(At, Height);
  At = PutSigned(At, DispX);
  At = PutSigned(At, DispY);
  *At++ = '\n';
  Out.append(Row, static_cast<size_t>(At - Row));
}
