// The frame of a run: arguments, the three objects of the run, dispatch and the exit status.
#include "app/Run.h"

#include "app/Commands.h"
#include "core/Text.h"
#include "io/Files.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

#ifndef KELPIX_VERSION
#define KELPIX_VERSION "unknown"
#endif

// The program as it is called on its platform.
#ifdef _WIN32
constexpr char ProgramName[] = "kelpix.exe";
#else
constexpr char ProgramName[] = "kelpix";
#endif

void PrintUsage() {
  std::printf("kelpix %s - pages of STI images, by the kelpix developers\n", KELPIX_VERSION);
  std::printf("Usage: %s options stifile < file | @list > [ dispX dispY [ R G B ] ]\n", ProgramName);
  std::printf("l          view STI file\n");
  std::printf("e          extract pages in current dir\n");
  std::printf("d          delete pages\n");
  std::printf("a[a]       add pages\n");
  std::printf("m[a]       refresh pages\n");
  std::printf(" [a]       adapt palette for added pages\n");
}

// Tells a failure on Err, after what standard output holds so far.
void Tell(std::FILE* Err, const TResult& Failure) {
  std::fflush(stdout);
  std::fprintf(Err, "%s\n", FailureLine(Failure).c_str());
}

// The failures of the image as a whole name the STI file when they name nothing else.
TResult NamingFile(const TResult& Outcome, const std::string& StiFile) {
  if (Outcome.Ok() || !Outcome.Subject().empty())
    return Outcome;
  switch (Outcome.Code()) {
    case TResultCode::NotSti:
    case TResultCode::CannotOpen:
    case TResultCode::Is16BitImage:
    case TResultCode::CannotLayOut:
    case TResultCode::NotAtStart:
    case TResultCode::PageTableFull:
    case TResultCode::SaveMissing:
      return TResult(Outcome.Code(), StiFile, Outcome.Reason());
    default:
      return Outcome;
  }
}

// The exit status of a run's outcome. When it is not 0 every failure is told on Err, one line
// each: those that the command went on after, then the outcome.
int Finish(const TResult& Outcome, const std::vector<TResult>& Failures, const std::string& StiFile, std::FILE* Err) {
  const int Code = ExitStatus(Outcome);
  if (Code != 0) {
    for (const TResult& Failure : Failures)
      Tell(Err, NamingFile(Failure, StiFile));
    // The outcome is told unless it is the last failure told already.
    const bool Told = !Failures.empty() && Failures.back().Code() == Outcome.Code() &&
                      Failures.back().Subject() == Outcome.Subject();
    if (!Told)
      Tell(Err, NamingFile(Outcome, StiFile));
  }
  return Code;
}

int RunCommand(int argc, char** argv, std::FILE* Err) {
  auto Picture = std::make_unique<TPicture>();
  auto Names = std::make_unique<TStringList>();
  const int Arguments = argc - 1;
  if (Arguments == 1) {
    const std::string Only = argv[1];
    if (Only == "--help" || Only == "-h") {
      PrintUsage();
      return 0;
    }
    if (Only == "--version") {
      std::printf("kelpix %s\n", KELPIX_VERSION);
      return 0;
    }
  }
  if (Arguments < 2) {
    PrintUsage();
    return Status::Usage;
  }

  const std::string Options = argv[1];
  const std::string StiFile = argv[2];
  const char Letter = Options.empty() ? '\0' : Options[0];
  // Extracting writes the picture of a 16-bit image out from the file, a band at a time, and
  // listing needs only its header, so for these two it is not read whole here.
  const bool LeavePicture = Letter == 'e' || Letter == 'E' || Letter == 'l' || Letter == 'L';
  auto Image = std::make_unique<TStiFile>();
  TResult Opened = Image->Open(StiFile, 0, LeavePicture);
  // Adding to a file that is not there starts a new image, saved as a new file at the end.
  const bool Adds = Letter == 'a' || Letter == 'A' || Letter == 'm' || Letter == 'M';
  if (Adds && Opened == TResultCode::CannotOpen && FileMissing(StiFile)) {
    Image->Create(StiFile);
    Opened = TResultCode::Ok;
  }

  if (Arguments >= 3) {
    const std::string Names3 = argv[3];
    if (!Names3.empty() && Names3[0] == '@') {
      const TResult Listed = Names->LoadFromFile(Names3.substr(1));
      if (!Listed.Ok())
        return Finish(Listed, {}, StiFile, Err);
    } else {
      Names->Add(Names3);
    }
  }

  TRunContext Context{*Picture, *Names, *Image, Image->Image()};
  Context.Err = Err;
  const struct {
    int Argument;
    const char* Name;
    int32_t& Value;
  } Numbers[] = {{4, "dispX", Context.DispX},
                 {5, "dispY", Context.DispY},
                 {6, "R", Context.Red},
                 {7, "G", Context.Green},
                 {8, "B", Context.Blue}};
  for (const auto& Number : Numbers) {
    // The colour is read only when all three of its numbers are there.
    if (Arguments < Number.Argument || (Number.Argument >= 6 && Arguments < 8))
      continue;
    const TResult Parsed = StrToInt(argv[Number.Argument], Number.Value);
    if (!Parsed.Ok())
      return Finish(TResult(Parsed.Code(), argv[Number.Argument],
                            "argument " + std::to_string(Number.Argument) + " (" + Number.Name + ") is not a number"),
                    {}, StiFile, Err);
  }
  Context.OffsetsGiven = Arguments >= 4;

  TResult Outcome = Opened;
  if (Opened.Ok()) {
    Context.AdaptPalette = Options.size() >= 2 && Options[1] == 'a';
    switch (Letter) {
      case 'l':
      case 'L':
        Outcome = ListCommand(Context);
        break;
      case 'e':
      case 'E':
        Outcome = ExtractCommand(Context);
        break;
      case 'd':
      case 'D':
        Outcome = DeleteCommand(Context);
        break;
      case 'a':
      case 'A':
        Outcome = AddCommand(Context);
        break;
      case 'm':
      case 'M':
        Context.Refresh = true;
        Outcome = AddCommand(Context);
        break;
      default:
        break;
    }
  }

  // The image goes first, then the picture, then the name list.
  Image.reset();
  Picture.reset();
  Names.reset();
  return Finish(Outcome, Context.Failures, StiFile, Err);
}

}  // namespace

int Run(int argc, char** argv, std::FILE* Err) {
  try {
    return RunCommand(argc, argv, Err);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(Err, "kelpix: out of memory\n");
    return Status::PlatformFailure;
  } catch (const std::exception& Error) {
    // Not expected from any input; reported like a failure of the system rather than a crash.
    std::fflush(stdout);
    std::fprintf(Err, "kelpix: %s\n", Error.what());
    return Status::PlatformFailure;
  }
}
