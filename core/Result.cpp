/*
 * Turns result codes into English and keeps a result's optional subject and reason on the heap.
 * Constructors allocate the detail only when there is text, and copies duplicate it. Accessors
 * fall back to one shared empty string. Message joins a verb chosen by code, the quoted subject
 * and Text.
 */
#include "core/Result.h"

const char* ResultText(TResultCode Code) {
  switch (Code) {
    case TResultCode::Ok:
      return "success";
    case TResultCode::PaletteFull:
      return "the palette is full";
    case TResultCode::NotSti:
      return "not an STI image, or a damaged one";
    case TResultCode::NoSuchPage:
      return "no page has that name";
    case TResultCode::Is16BitImage:
      return "a 16-bit image cannot be changed";
    case TResultCode::NoSuchPosition:
      return "no page at that position";
    case TResultCode::PageTableFull:
      return "the page table is full";
    case TResultCode::BadPageSides:
      return "a page side is negative or larger than 32767 pixels, or its pixels are missing";
    case TResultCode::PageTooLarge:
      return "a page side is larger than 32767 pixels";
    case TResultCode::CannotLayOut:
      return "the image holds more than an STI file can describe";
    case TResultCode::CannotOpen:
      return "the STI file cannot be opened or read";
    case TResultCode::SaveMissing:
      return "the STI file to replace is missing";
    case TResultCode::NotAtStart:
      return "an image that does not start its file cannot be saved";
    case TResultCode::CannotSave:
      return "the STI file cannot be saved";
    case TResultCode::SaveFailed:
      return "the new contents of the STI file could not be written";
    case TResultCode::FileChanged:
      return "the file changed after it was opened";
    case TResultCode::OpenFailed:
      return "the file cannot be opened";
    case TResultCode::ReadFailed:
      return "the file cannot be read";
    case TResultCode::WriteFailed:
      return "the file cannot be written";
    case TResultCode::TextTooLong:
      return "the text is too long";
    case TResultCode::NotANumber:
      return "not a valid integer value";
    case TResultCode::Not24Bit:
      return "a bitmap of a depth kelpix does not read";
    case TResultCode::NotBmp:
      return "not a BMP file, or a damaged one";
    case TResultCode::BadPng:
      return "a damaged PNG file";
    case TResultCode::BmpTooLarge:
      return "the picture is too large for a BMP file";
    case TResultCode::NoMemory:
      return "out of memory";
  }
  // Reached only for a value outside the named codes, such as one cast from a number.
  return "unknown result";
}

TResult::TResult(TResultCode Code, std::string Subject, std::string Reason) : ResultCode(Code) {
  // Two empty strings leave Detail null, so such a result costs no allocation, the same as a bare
  // code.
  if (!Subject.empty() || !Reason.empty())
    Detail.reset(new TDetail{std::move(Subject), std::move(Reason)});
}

TResult::TResult(const TResult& Other) : ResultCode(Other.ResultCode) {
  if (Other.Detail)
    Detail.reset(new TDetail(*Other.Detail));
}

TResult& TResult::operator=(const TResult& Other) {
  // The self-check keeps a self-assignment from copying a detail that reset is about to free.
  if (this != &Other) {
    ResultCode = Other.ResultCode;
    Detail.reset(Other.Detail ? new TDetail(*Other.Detail) : nullptr);
  }
  return *this;
}

namespace {

// One empty string for every result without detail, so Subject and Reason can return a reference
// that outlives the call.
const std::string& NoText() {
  static const std::string Empty;
  return Empty;
}

}  // namespace

const std::string& TResult::Subject() const {
  return Detail ? Detail->Subject : NoText();
}

const std::string& TResult::Reason() const {
  return Detail ? Detail->Reason : NoText();
}

std::string TResult::Text() const {
  // For example, NotBmp with no reason gives "not a BMP file, or a damaged one".
  return Reason().empty() ? std::string(ResultText(ResultCode)) : Reason();
}

std::string TResult::Message() const {
  // The verb stays empty for codes that are not a file's, such as PaletteFull.
  const char* Verb = "";
  switch (ResultCode) {
    case TResultCode::OpenFailed:
      Verb = "cannot open ";
      break;
    case TResultCode::ReadFailed:
    case TResultCode::TextTooLong:
    case TResultCode::FileChanged:
      Verb = "cannot read ";
      break;
    case TResultCode::WriteFailed:
      Verb = "cannot write ";
      break;
    case TResultCode::NotBmp:
    case TResultCode::BadPng:
      Verb = "cannot load ";
      break;
    default:
      break;
  }
  // A file failure names its file even when the name is empty.
  if (*Verb == '\0' && Subject().empty())
    return Text();
  // OpenFailed with subject names.txt gives "cannot open 'names.txt': " followed by the reason. A
  // code that is not a file's but has a subject gives "'name': " and its text, without a verb.
  return Verb + ("'" + Subject() + "': ") + Text();
}
