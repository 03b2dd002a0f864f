// The exit statuses of the front end itself. The image operations' result codes (StiResult.h)
// are exit statuses too, passed on unchanged.
#pragma once

namespace Status {

enum Code : int {
  PlatformFailure = 1,  // the system failed: a file that cannot be read or written, no memory
  Usage = 100,          // too few arguments, or a number that is not one
  Not24Bit = 101,       // a BMP input that is not a 24-bit picture
  TooLarge = 102        // a BMP input wider or higher than MaxPageSide
};

}  // namespace Status

// A short English text for any exit status: the front end's own and the image's result codes.
const char* StatusText(int Code);
