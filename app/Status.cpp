#include "app/Status.h"

#include "core/StiResult.h"

const char* StatusText(int Code) {
  switch (Code) {
    case Status::PlatformFailure:
      return "the system failed";
    case Status::Usage:
      return "wrong arguments";
    case Status::Not24Bit:
      return "a BMP file is not a 24-bit picture";
    case Status::TooLarge:
      return "a BMP file is wider or higher than 32767 pixels";
  }
  return ResultText(Code);
}
