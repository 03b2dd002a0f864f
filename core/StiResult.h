// The outcome of an image operation. The values are the tool's exit statuses for the same
// failures, so a front end can pass them on unchanged; 0 is success.
#pragma once

namespace Result {

enum Code : int {
  Ok = 0,
  PaletteFull = 2,    // no free palette entry for another colour
  NotSti = 7,         // not an STI image, or one whose bytes cannot back what its header says
  CannotOpen = 14,    // the STI file cannot be opened or read
  NoSuchPage = 15,    // no page has the name
  CannotCreate = 16,  // the STI file cannot be written, or it changed since it was read
  RgbImage = 17,      // the operation needs an 8-bit image and this one is 16-bit
  SaveMissing = 18,   // the STI file to replace is not there
  NotAtStart = 19,    // the image does not start at the beginning of its file
  IndexRange = 20,    // no such page position, or the page table is full
  PageTooLarge = 102  // a page side beyond MaxPageSide
};

}  // namespace Result

using TResult = Result::Code;

// A short English text for a code, without a full stop: "palette full", … "unknown result" for a
// value that is not one of the codes above.
const char* ResultText(int Code);
