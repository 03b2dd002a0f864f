// The outcome of an operation of any room: a code that names the failure, and for a failure of
// the system or of an input the subject concerned (a file or a name) and the system's reason.
// Front ends map codes to their own numbers in one table each (app/Status.cpp, capi/kelpix.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

enum class TResultCode : uint8_t {
  Ok,
  // The image.
  PaletteFull,     // no free palette entry for another colour
  NotSti,          // not an STI image, or one whose bytes cannot back what its header says
  NoSuchPage,      // no page has the name
  Is16BitImage,    // the operation needs an 8-bit image and this one is 16-bit
  NoSuchPosition,  // no page at that position
  PageTableFull,   // the page table already holds MaxPages pages
  BadPageSides,    // page sides outside 0 .. MaxPageSide, or no indices for them
  PageTooLarge,    // a picture side beyond MaxPageSide
  CannotLayOut,    // the image cannot be laid out as a file: more than the format can describe
  // The image's file.
  CannotOpen,      // the STI file cannot be opened or read
  SaveMissing,     // the STI file to replace is not there
  NotAtStart,      // the image does not start at the beginning of its file
  CannotSave,      // the STI file cannot be opened for writing, is no regular file, or is locked
  SaveFailed,      // the new contents could not be written, flushed or put in place
  FileChanged,     // the STI file changed since it was read; nothing was written
  // Other files and inputs.
  OpenFailed,      // a file cannot be opened
  ReadFailed,      // a file cannot be read
  WriteFailed,     // a file cannot be created or written
  TextTooLong,     // an @list file runs on past MaxTextFileSize bytes
  NotANumber,      // a text that is not a number
  Not24Bit,        // a BMP file of a depth or compression not read (not 1, 4, 8, 24 or 32 bits), or an empty one
  NotBmp,          // not a BMP file, or a damaged one
  BadPng,          // a damaged PNG file
  BmpTooLarge,     // a picture too large for a BMP file to describe
  NoMemory,        // memory ran out
};

constexpr int ResultCodeCount = static_cast<int>(TResultCode::NoMemory) + 1;

// A short English text for a code, without a full stop: "the palette is full", …
const char* ResultText(TResultCode Code);

class TResult {
public:
  TResult() = default;
  // Not explicit: a function returns a bare code as its result.
  TResult(TResultCode Code) : ResultCode(Code) {}
  TResult(TResultCode Code, std::string Subject, std::string Reason = std::string());
  TResult(const TResult& Other);
  TResult& operator=(const TResult& Other);
  TResult(TResult&&) noexcept = default;
  TResult& operator=(TResult&&) noexcept = default;
  ~TResult() = default;

  TResultCode Code() const { return ResultCode; }
  bool Ok() const { return ResultCode == TResultCode::Ok; }
  // The file or name concerned, or empty.
  const std::string& Subject() const;
  // Why, in the system's words or the decoder's; empty when ResultText says it all.
  const std::string& Reason() const;
  // The reason, or ResultText when there is none.
  std::string Text() const;
  // One line for a person: "cannot open 'names.txt': No such file or directory"; Text() alone for a
  // failure that is not one of a file and has no subject.
  std::string Message() const;

  friend bool operator==(const TResult& A, TResultCode B) { return A.ResultCode == B; }
  friend bool operator!=(const TResult& A, TResultCode B) { return A.ResultCode != B; }

private:
  // The subject and the reason, apart from the code: a result without them, every success among
  // them, is a code and a null pointer, cheap to make, pass on and drop.
  struct TDetail {
    std::string Subject;
    std::string Reason;
  };
  TResultCode ResultCode = TResultCode::Ok;
  std::unique_ptr<TDetail> Detail;
};
