#include "core/Text.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

const char DigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace {

// A name is hashed and compared as a few 64-bit words, eight bytes at a time. The words cover every
// byte of the name; where its length is no multiple of eight, the last word overlaps the one before
// (from 4 to 7 bytes: the first four and the last four; from 1 to 3: the first, middle and last
// byte). So two names of one length are equal exactly when their words are.
size_t WordCount(size_t Length) {
  return Length >= 8 ? (Length + 7) / 8 : Length != 0 ? 1 : 0;
}

uint64_t NameWord(const char* Name, size_t Length, size_t K) {
  if (Length >= 8) {
    uint64_t Word;
    std::memcpy(&Word, Name + std::min(8 * K, Length - 8), 8);
    return Word;
  }
  if (Length >= 4) {
    uint32_t First, Last;
    std::memcpy(&First, Name, 4);
    std::memcpy(&Last, Name + Length - 4, 4);
    return First | static_cast<uint64_t>(Last) << 32;
  }
  return static_cast<uint64_t>(static_cast<uint8_t>(Name[0])) |
         static_cast<uint64_t>(static_cast<uint8_t>(Name[Length / 2])) << 8 |
         static_cast<uint64_t>(static_cast<uint8_t>(Name[Length - 1])) << 16;
}

// The word with the ASCII capitals of its bytes folded to small letters, all bytes at once.
uint64_t FoldedWord(uint64_t Word) {
  constexpr uint64_t Ones = 0x0101010101010101u;
  // Per byte, on its low seven bits (no carry reaches the next byte): the top bit of AtLeastA is
  // set from 'A' on, that of AboveZ after 'Z'; bytes with the top bit set are no ASCII letters.
  const uint64_t Low = Word & (0x7F * Ones);
  const uint64_t AtLeastA = Low + (0x80 - 'A') * Ones;
  const uint64_t AboveZ = Low + (0x80 - 'Z' - 1) * Ones;
  const uint64_t Capitals = AtLeastA & ~AboveZ & ~Word & (0x80 * Ones);
  return Word | Capitals >> 2;
}

TResult NotANumber(const std::string& Text) {
  return TResult(TResultCode::NotANumber, Text, "'" + Text + "' is not a valid integer value");
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

}  // namespace

TResult StrToInt(const std::string& Text, int32_t& Number) {
  size_t At = 0;
  while (At < Text.size() && Text[At] == ' ')
    ++At;

  size_t HexStart = std::string::npos;
  if (At < Text.size() && (Text[At] == '$' || Text[At] == 'x' || Text[At] == 'X'))
    HexStart = At + 1;
  else if (At + 1 < Text.size() && Text[At] == '0' && (Text[At + 1] == 'x' || Text[At + 1] == 'X'))
    HexStart = At + 2;

  if (HexStart != std::string::npos) {
    if (HexStart >= Text.size())
      return NotANumber(Text);
    uint64_t Value = 0;
    for (size_t I = HexStart; I < Text.size(); ++I) {
      const int Digit = HexDigit(Text[I]);
      if (Digit < 0)
        return NotANumber(Text);
      Value = Value * 16 + static_cast<uint64_t>(Digit);
      if (Value > 0xFFFFFFFFu)
        return NotANumber(Text);
    }
    Number = static_cast<int32_t>(static_cast<uint32_t>(Value));
    return TResultCode::Ok;
  }

  bool Negative = false;
  if (At < Text.size() && (Text[At] == '+' || Text[At] == '-')) {
    Negative = Text[At] == '-';
    ++At;
  }
  if (At >= Text.size())
    return NotANumber(Text);
  const uint64_t Limit = Negative ? 2147483648u : 2147483647u;
  uint64_t Value = 0;
  for (size_t I = At; I < Text.size(); ++I) {
    if (Text[I] < '0' || Text[I] > '9')
      return NotANumber(Text);
    Value = Value * 10 + static_cast<uint64_t>(Text[I] - '0');
    if (Value > Limit)
      return NotANumber(Text);
  }
  Number = Negative ? static_cast<int32_t>(-static_cast<int64_t>(Value)) : static_cast<int32_t>(Value);
  return TResultCode::Ok;
}

std::string ExtractFileName(const std::string& Path) {
  const size_t Last = Path.find_last_of("\\:/");
  return Last == std::string::npos ? Path : Path.substr(Last + 1);
}

bool SameName(const std::string& A, const std::string& B) {
#ifdef _WIN32
  // The lengths are passed explicitly, so both texts are compared whole, embedded bytes included.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.data(), static_cast<int>(A.size()),
                        B.data(), static_cast<int>(B.size())) == CSTR_EQUAL;
#else
  return EqualNameKeys(A.data(), A.size(), B.data(), B.size());
#endif
}

uint32_t NameKeyHash(const char* Name, size_t Length) {
  uint64_t Hash = Length * 0x9E3779B97F4A7C15u;
  for (size_t K = 0, Count = WordCount(Length); K < Count; ++K) {
    Hash = (Hash ^ FoldedWord(NameWord(Name, Length, K))) * 0xBF58476D1CE4E5B9u;
    Hash ^= Hash >> 32;
  }
  // Every bit of the words reaches the high half that the hash keeps.
  Hash *= 0x94D049BB133111EBu;
  return static_cast<uint32_t>(Hash >> 32);
}

bool EqualNameKeys(const char* A, size_t LengthA, const char* B, size_t LengthB) {
  if (LengthA != LengthB)
    return false;
  for (size_t K = 0, Count = WordCount(LengthA); K < Count; ++K) {
    const uint64_t WordA = NameWord(A, LengthA, K);
    const uint64_t WordB = NameWord(B, LengthB, K);
    if (WordA != WordB && FoldedWord(WordA) != FoldedWord(WordB))
      return false;
  }
  return true;
}
