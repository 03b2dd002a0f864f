/*
 * Gives each result code a short English sentence for messages, by a switch over the code's value.
 */
#include "core/StiResult.h"

// The code is an int, so values that are not codes can be passed in.
const char* ResultText(int Code) {
  switch (Code) {
    case Result::Ok:
      return "success";
    case Result::PaletteFull:
      return "the palette is full";
    case Result::NotSti:
      return "not an STI image, or a damaged one";
    case Result::CannotOpen:
      return "the STI file cannot be opened or read";
    case Result::NoSuchPage:
      return "no page has that name";
    case Result::CannotCreate:
      return "the STI file cannot be written, or it was changed since it was read";
    case Result::RgbImage:
      return "a 16-bit image cannot be changed";
    case Result::SaveMissing:
      return "the STI file to replace is missing";
    case Result::NotAtStart:
      return "an image that does not start its file cannot be saved";
    case Result::IndexRange:
      return "no page at that position, or the page table is full";
    case Result::PageTooLarge:
      return "a page side is larger than 32767 pixels";
  }
  // Any value without a case above, negative ones included, falls through to here.
  return "unknown result";
}
