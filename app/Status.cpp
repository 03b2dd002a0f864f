#include "app/Status.h"

namespace {

// Every result with its exit status. Distinct failures that a script need not tell apart share a
// status.
const struct {
  TResultCode Code;
  int Status;
} StatusTable[] = {
    {TResultCode::Ok, 0},
    {TResultCode::PaletteFull, 2},
    {TResultCode::NotSti, 7},
    {TResultCode::CannotOpen, 14},
    {TResultCode::NoSuchPage, 15},
    {TResultCode::CannotSave, 16},
    {TResultCode::SaveFailed, 16},
    {TResultCode::FileChanged, 16},
    {TResultCode::CannotLayOut, 16},
    {TResultCode::Is16BitImage, 17},
    {TResultCode::SaveMissing, 18},
    {TResultCode::NotAtStart, 19},
    {TResultCode::NoSuchPosition, 20},
    {TResultCode::PageTableFull, 20},
    {TResultCode::BadPageSides, 20},
    {TResultCode::NotANumber, Status::Usage},
    {TResultCode::Not24Bit, Status::Not24Bit},
    {TResultCode::PageTooLarge, Status::TooLarge},
    {TResultCode::OpenFailed, Status::PlatformFailure},
    {TResultCode::ReadFailed, Status::PlatformFailure},
    {TResultCode::WriteFailed, Status::PlatformFailure},
    {TResultCode::TextTooLong, Status::PlatformFailure},
    {TResultCode::NotBmp, Status::PlatformFailure},
    {TResultCode::BadPng, Status::PlatformFailure},
    {TResultCode::BmpTooLarge, Status::PlatformFailure},
    {TResultCode::NoMemory, Status::PlatformFailure},
};

}  // namespace

int ExitStatus(TResultCode Code) {
  for (const auto& Row : StatusTable)
    if (Row.Code == Code)
      return Row.Status;
  return Status::PlatformFailure;
}

std::string FailureLine(const TResult& Failure) {
  const std::string& Subject = Failure.Subject();
  // What was done with the STI file, where the system's reason alone would not say it.
  const char* Verb = "";
  switch (Failure.Code()) {
    case TResultCode::CannotOpen:
      Verb = "cannot open ";
      break;
    case TResultCode::CannotSave:
    case TResultCode::SaveFailed:
    case TResultCode::SaveMissing:
    case TResultCode::CannotLayOut:
      Verb = "cannot save ";
      break;
    case TResultCode::OpenFailed:
    case TResultCode::ReadFailed:
    case TResultCode::TextTooLong:
    case TResultCode::WriteFailed:
    case TResultCode::NotBmp:
      // Message names these with their verb already.
      return "kelpix: " + Failure.Message();
    default:
      break;
  }
  // A page name is quoted even when it is empty (an empty line of an @list file).
  if (Subject.empty() && *Verb == '\0' && Failure.Code() != TResultCode::NoSuchPage)
    return "kelpix: " + Failure.Text();
  return "kelpix: " + std::string(Verb) + "'" + Subject + "': " + Failure.Text();
}
