/*
 * Runs the tool in two ways. In process, Run from app/Run.h gets an argument vector starting with
 * kelpix and, when asked, an error stream of its own. Meanwhile descriptor 1 points at a scratch
 * file and is restored afterwards. Out of process, the built binary is started directly on
 * Windows, and through fork and exec on POSIX. There, RunProgram collects a program's output,
 * RunInChild runs a function in a forked child that can give up root, and StartKelpix starts the
 * binary, optionally held back until a pipe closes.
 */
#include "testkit/Runner.h"

#include "app/Run.h"
#include "testkit/Bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef KELPIX_EXE
#define KELPIX_EXE "kelpix"
#endif

namespace {

#ifdef _WIN32
int DupFd(int Fd) { return ::_dup(Fd); }
int Dup2Fd(int From, int To) { return ::_dup2(From, To); }
void CloseFd(int Fd) { ::_close(Fd); }
#else
int DupFd(int Fd) { return ::dup(Fd); }
int Dup2Fd(int From, int To) { return ::dup2(From, To); }
void CloseFd(int Fd) { ::close(Fd); }
#endif

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Sends what the process writes to one of its standard streams into a file of the scratch directory,
// until Stop.
class TRedirect {
public:
  // Buffered output from earlier is flushed first so that it stays out of the capture; the old
  // descriptor is kept in Saved for Stop.
  TRedirect(std::FILE* Stream, int Fd, const char* Name) : Stream(Stream), Fd(Fd) {
    static int Serial = 0;
    Path = ScratchPath("capture-" + std::to_string(++Serial) + "." + Name);
    std::fflush(Stream);
    File = std::fopen(Path.c_str(), "w+b");
    Saved = File ? DupFd(Fd) : -1;
    // Active only when both the copy and the redirect worked; otherwise Stop has nothing to
    // restore.
    Active = Saved >= 0 && Dup2Fd(::fileno(File), Fd) >= 0;
  }
  ~TRedirect() { Stop(); }
  std::string Stop() {
    std::string Text;
    if (File) {
      // Flushed before the descriptor is restored; otherwise output still in the stream's buffer
      // would go to the old target instead of the file.
      std::fflush(Stream);
      if (Active)
        Dup2Fd(Saved, Fd);
      if (Saved >= 0)
        CloseFd(Saved);
      std::fclose(File);
      // Setting File to null makes a second Stop do nothing, as when the destructor runs after an
      // explicit Stop.
      File = nullptr;
      Text = ReadText(Path);
      std::error_code Ignored;
      std::filesystem::remove(Path, Ignored);
    }
    return Text;
  }

private:
  std::FILE* Stream;
  int Fd;
  std::string Path;
  std::FILE* File = nullptr;
  int Saved = -1;
  bool Active = false;
};

}  // namespace

namespace {

int RunWithErr(const std::vector<std::string>& Arguments, std::FILE* Err) {
  std::vector<std::string> Texts;
  Texts.push_back("kelpix");
  Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
  // The pointers point into Texts, which must outlive the call, and the list ends with a null
  // pointer as argv does.
  std::vector<char*> Argv;
  for (std::string& Text : Texts)
    Argv.push_back(Text.data());
  Argv.push_back(nullptr);
  return Run(static_cast<int>(Texts.size()), Argv.data(), Err);
}

}  // namespace

int RunToolUncaptured(const std::vector<std::string>& Arguments) {
  return RunWithErr(Arguments, stderr);
}

TRunOutcome RunTool(const std::vector<std::string>& Arguments, TCapture What) {
  TRunOutcome Outcome;
  // Made before the run, so standard output is captured in both modes; Stop at the end returns it.
  TRedirect Out(stdout, 1, "out");
  if (What == TCapture::OutAndErr) {
    // The run's error stream is a file of its own, handed to the run; the process's own standard
    // error stays where it is, for a sanitizer's report.
    static int Serial = 0;
    const std::string Path = ScratchPath("capture-err-" + std::to_string(++Serial));
    std::FILE* Err = std::fopen(Path.c_str(), "w+b");
    // If the error file cannot be opened, the run writes to stderr and Err stays empty.
    Outcome.Status = RunWithErr(Arguments, Err != nullptr ? Err : stderr);
    if (Err != nullptr) {
      std::fclose(Err);
      Outcome.Err = ReadText(Path);
      std::error_code Ignored;
      std::filesystem::remove(Path, Ignored);
    }
  } else {
    Outcome.Status = RunToolUncaptured(Arguments);
  }
  Outcome.Out = Out.Stop();
  return Outcome;
}

std::string KelpixBinary() {
  return KELPIX_EXE;
}

#ifdef _WIN32

namespace {

// The built binary as a Windows path. A cross build on a POSIX host names it by a host path; under
// Wine the host's root directory is the drive Z:.
std::string BinaryPath() {
  // Turns /build/kelpix.exe into Z:\build\kelpix.exe.
  std::string Path = KELPIX_EXE;
  if (!Path.empty() && Path[0] == '/')
    Path = "Z:" + Path;
  for (char& C : Path)
    if (C == '/')
      C = '\\';
  return Path;
}

// Starts the binary with the command line given and the standard handles given, and waits for it.
int StartAndWait(const std::string& Arguments, HANDLE Input, HANDLE Output) {
  const std::string Command = "\"" + BinaryPath() + "\" " + Arguments;
  // CreateProcessA may write into its command line, so it gets a writable copy ending in a null
  // byte.
  std::vector<char> Line(Command.begin(), Command.end());
  Line.push_back('\0');
  STARTUPINFOA Startup = {};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = Input;
  Startup.hStdOutput = Output;
  Startup.hStdError = Output;
  PROCESS_INFORMATION Process = {};
  // Handle inheritance (TRUE) lets the child use the given standard handles; its output and errors
  // share one handle.
  const BOOL Started =
      CreateProcessA(nullptr, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Process);
  if (!Started)
    return -1;
  WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Code = 0;
  const BOOL Known = GetExitCodeProcess(Process.hProcess, &Code);
  CloseHandle(Process.hThread);
  CloseHandle(Process.hProcess);
  // Returns -1 both when the process could not start and when its exit code cannot be read.
  return Known ? static_cast<int>(Code) : -1;
}

}  // namespace

// Windows has no shell that all programs share; the binary is started directly and splits its
// command line by the usual rules (blanks separate, double quotes group). Its output goes to NUL.
int RunBinary(const std::string& ArgumentsForShell) {
  SECURITY_ATTRIBUTES Inherited = {};
  Inherited.nLength = sizeof Inherited;
  Inherited.bInheritHandle = TRUE;
  // Opened as inheritable so that the child can use it.
  const HANDLE Null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited,
                                  OPEN_EXISTING, 0, nullptr);
  if (Null == INVALID_HANDLE_VALUE)
    return -1;
  const int Status = StartAndWait(ArgumentsForShell, Null, Null);
  CloseHandle(Null);
  return Status;
}

int RunBinaryInto(const std::string& Arguments, const std::string& OutputPath) {
  SECURITY_ATTRIBUTES Inherited = {};
  Inherited.nLength = sizeof Inherited;
  Inherited.bInheritHandle = TRUE;
  const HANDLE Output = CreateFileA(OutputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherited, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Output == INVALID_HANDLE_VALUE)
    return -1;
  const int Status = StartAndWait(Arguments, INVALID_HANDLE_VALUE, Output);
  CloseHandle(Output);
  return Status;
}

#else

int RunBinary(const std::string& ArgumentsForShell) {
  // Only the binary's path is quoted; the arguments pass through the shell as given. A child ended
  // by a signal gives -1.
  const TProgramRun Run = RunProgram("/bin/sh", {"-c", "\"" + KelpixBinary() + "\" " + ArgumentsForShell});
  return Run.End.Exited ? Run.End.Status : -1;
}

TChildEnd ReapChild(int Child) {
  int Raw = 0;
  TChildEnd End;
  // waitpid is retried when a signal interrupts it; any other failure returns End as constructed.
  while (::waitpid(Child, &Raw, 0) != Child)
    if (errno != EINTR)
      return End;
  End.Exited = WIFEXITED(Raw);
  // Status is the exit code when the child exited, the signal number when a signal ended it, and
  // -1 otherwise.
  End.Status = End.Exited ? WEXITSTATUS(Raw) : WIFSIGNALED(Raw) ? WTERMSIG(Raw) : -1;
  return End;
}

TChildEnd RunInChild(bool Unprivileged, const std::vector<std::string>& Reach, const std::function<int()>& Body) {
  constexpr int CannotDrop = 125;
  constexpr int CannotReach = 124;
  // Pending stdio output is flushed so that the child does not inherit a copy of it that its own
  // writes could flush again.
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  if (Child < 0) {
    TChildEnd End;
    End.Skip = "fork failed";
    return End;
  }
  if (Child == 0) {
    // Groups and the group ID are dropped before the user ID, because the first two calls fail
    // once the process runs as an unprivileged user. An effective ID still 0 afterwards also
    // counts as failure.
    if (Unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::geteuid() == 0))
      ::_exit(CannotDrop);
    // Each path in Reach must be readable by the child as it now runs; otherwise the test is
    // reported as skipped.
    for (const std::string& Path : Reach)
      if (::access(Path.c_str(), R_OK) != 0)
        ::_exit(CannotReach);
    ::_exit(Body() & 0xFF);
  }
  TChildEnd End = ReapChild(Child);
  if (End.Exited && End.Status == CannotDrop)
    End.Skip = "cannot drop to user nobody (65534) to test permission failures as root";
  else if (End.Exited && End.Status == CannotReach)
    End.Skip = "the scratch directory is not reachable by an unprivileged user";
  return End;
}

TProgramRun RunProgram(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& Dir,
                       const std::string& Input) {
  TProgramRun Run;
  // The child's output goes to two unlinked temporary files, read once it has ended: no pipe can
  // fill up while nobody reads it.
  char OutName[] = "/tmp/kelpix-run-XXXXXX";
  char ErrName[] = "/tmp/kelpix-run-XXXXXX";
  // The files are unlinked at once, so they vanish when closed; the child still inherits the open
  // descriptors.
  const int Out = ::mkstemp(OutName);
  const int Err = ::mkstemp(ErrName);
  if (Out >= 0)
    ::unlink(OutName);
  if (Err >= 0)
    ::unlink(ErrName);
  std::vector<std::string> Texts{Program};
  Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Argv;
  for (std::string& Text : Texts)
    Argv.push_back(Text.data());
  Argv.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t Child = Out >= 0 && Err >= 0 ? ::fork() : -1;
  if (Child == 0) {
    // Input names the file that becomes standard input. Exit code 126 means the child's setup
    // failed, and 127 means execvp failed; execvp searches PATH when Program has no slash.
    const int In = ::open(Input.c_str(), O_RDONLY);
    if (In < 0 || ::dup2(In, 0) < 0 || ::dup2(Out, 1) < 0 || ::dup2(Err, 2) < 0)
      ::_exit(126);
    if (!Dir.empty() && ::chdir(Dir.c_str()) != 0)
      ::_exit(126);
    ::execvp(Argv[0], Argv.data());
    ::_exit(127);
  }
  if (Child < 0) {
    Run.End.Skip = "cannot start " + Program;
  } else {
    Run.End = ReapChild(Child);
    // The child shares the descriptors' file offsets, which are left at the end of its writes, so
    // each file is rewound before it is read.
    auto Slurp = [](int Fd) {
      std::string Text;
      char Chunk[65536];
      ::lseek(Fd, 0, SEEK_SET);
      for (ssize_t N; (N = ::read(Fd, Chunk, sizeof Chunk)) > 0;)
        Text.append(Chunk, static_cast<size_t>(N));
      return Text;
    };
    Run.Out = Slurp(Out);
    Run.Err = Slurp(Err);
  }
  if (Out >= 0)
    ::close(Out);
  if (Err >= 0)
    ::close(Err);
  return Run;
}

int StartKelpix(const std::vector<std::string>& Arguments, const int* Gate) {
  std::vector<std::string> Texts = Arguments;
  Texts.insert(Texts.begin(), KelpixBinary());
  std::vector<char*> Argv;
  for (std::string& Text : Texts)
    Argv.push_back(Text.data());
  Argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  if (Child == 0) {
    // Gate is a pipe. The child closes its own copy of the write end and reads until end of file,
    // so it starts only once every other copy of the write end is closed.
    if (Gate) {
      ::close(Gate[1]);
      char Byte;
      while (::read(Gate[0], &Byte, 1) > 0) {
      }
    }
    // Output and errors go to /dev/null; execv does not search PATH.
    const int Null = ::open("/dev/null", O_WRONLY);
    ::dup2(Null, 1);
    ::dup2(Null, 2);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
  // Returns the child's pid, or -1 when fork failed; the child is not reaped here.
  return Child;
}

TProgramRun RunKelpix(const std::vector<std::string>& Arguments, const std::string& Dir) {
  return RunProgram(KelpixBinary(), Arguments, Dir);
}

#endif
