// The frame of a run: arguments, the three objects of the run, dispatch and the exit status.
#include "app/Run.h"

#include "app/Commands.h"
#include "core/Text.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

void PrintUsage() {
  std::printf("kelpix 1.0.0 - pages of STI images, by the kelpix developers\n");
  std::printf("Usage: kelpix.exe options stifile < file | @list > [ dispX dispY [ R G B ] ]\n");
  std::printf("l          view STI file\n");
  std::printf("e          extract pages in current dir\n");
  std::printf("d          delete pages\n");
  std::printf("a[a]       add pages\n");
  std::printf("m[a]       refresh pages\n");
  std::printf(" [a]       adapt palette for added pages\n");
}

// The exit status of a result; a failure of the system is reported on the error stream.
int Finish(const TResult& Outcome) {
  const int Code = ExitStatus(Outcome);
  if (Code == Status::PlatformFailure) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelpix: %s\n", Outcome.Message().c_str());
  }
  return Code;
}

int RunCommand(int argc, char** argv) {
  auto Picture = std::make_unique<TPicture>();
  auto Names = std::make_unique<TStringList>();
  const int Arguments = argc - 1;
  if (Arguments < 2) {
    PrintUsage();
    return Status::Usage;
  }

  const std::string Options = argv[1];
  const char Letter = Options.empty() ? '\0' : Options[0];
  // Extracting writes the picture of a 16-bit image out from the file, a band at a time, and
  // listing needs only its header, so for these two it is not read whole here.
  const bool LeavePicture = Letter == 'e' || Letter == 'E' || Letter == 'l' || Letter == 'L';
  auto Image = std::make_unique<TStiFile>();
  const TResult Opened = Image->Open(argv[2], 0, LeavePicture);

  if (Arguments >= 3) {
    const std::string Names3 = argv[3];
    if (!Names3.empty() && Names3[0] == '@') {
      const TResult Listed = Names->LoadFromFile(Names3.substr(1));
      if (!Listed.Ok())
        return Finish(Listed);
    } else {
      Names->Add(Names3);
    }
  }

  TRunContext Context{*Picture, *Names, *Image, Image->Image()};
  const struct {
    int Argument;
    int32_t& Value;
  } Numbers[] = {{4, Context.DispX}, {5, Context.DispY}, {6, Context.Red}, {7, Context.Green}, {8, Context.Blue}};
  for (const auto& Number : Numbers) {
    // The colour is read only when all three of its numbers are there.
    if (Arguments < Number.Argument || (Number.Argument >= 6 && Arguments < 8))
      continue;
    const TResult Parsed = StrToInt(argv[Number.Argument], Number.Value);
    if (!Parsed.Ok())
      return Finish(Parsed);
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
  return Finish(Outcome);
}

}  // namespace

int Run(int argc, char** argv) {
  try {
    return RunCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelpix: out of memory\n");
    return Status::PlatformFailure;
  } catch (const std::exception& Error) {
    // Not expected from any input; reported like a failure of the system rather than a crash.
    std::fflush(stdout);
    std::fprintf(stderr, "kelpix: %s\n", Error.what());
    return Status::PlatformFailure;
  }
}
