// Text functions: numbers, page names and paths.
#pragma once

#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Parses a signed 32-bit number. Accepted: leading blanks (character 32 only), then either a
// decimal number (optional + or -, one or more digits, within the signed 32-bit range) or a
// hexadecimal number ($, x, X, 0x or 0X, then one or more hex digits, at most 0xFFFFFFFF, taken as
// two's complement). Nothing may follow the digits. NotANumber, naming the text and leaving Number
// alone, for anything else.
TResult StrToInt(const std::string& Text, int32_t& Number);

// "00", "01", … "99": the two decimal digits of each number below 100, for writing numbers two
// digits at a time.
extern const char DigitPairs[201];

// The file-name part of a path: the text after the last backslash, colon or forward slash, or the
// whole path. The same on every platform, since Windows takes forward slashes in paths too.
std::string ExtractFileName(const std::string& Path);

// True when two page names compare equal ignoring letter case: through the system's comparison
// under the user's default locale on Windows, by folding ASCII letters elsewhere.
bool SameName(const std::string& A, const std::string& B);

// Whether names have keys here, so that they can be looked up by hashing: a name's key is the name
// with its ASCII letters folded to lower case, and SameName(A, B) holds exactly when the keys of A
// and B are equal. Where the comparison is the system's locale-aware one, whose equal texts no
// simple key can capture, names have none and must be compared one by one with SameName. Known
// when compiling, so that lookups by name leave out the path that does not apply.
constexpr bool NamesHaveKeys() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

// Where names have keys: a hash of the key of the Length bytes at Name, equal for names of equal
// keys, and whether two names have equal keys. No key is built.
uint32_t NameKeyHash(const char* Name, size_t Length);
bool EqualNameKeys(const char* A, size_t LengthA, const char* B, size_t LengthB);
