// The exit statuses of the command line: the one table from results to exit statuses, and the
// statuses of the front end's own.
#pragma once

#include "core/Result.h"

#include <string>

namespace Status {

enum Code : int {
  PlatformFailure = 1,  // the system failed: a file that cannot be read or written, no memory
  Usage = 100,          // too few arguments, or a number that is not one
  Not24Bit = 101,       // a BMP input of a depth or kind not read
  TooLarge = 102        // a BMP input wider or higher than MaxPageSide
};

}  // namespace Status

// The exit status for a result.
int ExitStatus(TResultCode Code);
inline int ExitStatus(const TResult& Result) {
  return ExitStatus(Result.Code());
}

// The line that tells a failure, without its line end: "kelpix: " followed by the file or name
// concerned and the reason in plain words.
std::string FailureLine(const TResult& Failure);
