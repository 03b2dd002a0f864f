// Runs of the tool: in-process through the front end, and the built binary in a child process.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The outcome of one whole run of the tool.
struct TRunOutcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// What an in-process run captures: standard output and standard error, or standard output alone
// (so that a sanitizer's report of a fault inside the run is seen).
enum class TCapture { OutAndErr, OutOnly };

// Runs the tool in-process with the given arguments (the program name is added), capturing what it
// prints. Err stays empty with TCapture::OutOnly.
TRunOutcome RunTool(const std::vector<std::string>& Arguments, TCapture What = TCapture::OutAndErr);
// Runs the tool in-process without capturing anything: for child processes whose output nobody reads.
int RunToolUncaptured(const std::vector<std::string>& Arguments);

// The path of the built kelpix binary.
std::string KelpixBinary();
// Runs the built binary through the system's shell (Windows: directly, its command line split by
// the usual rules) and returns the exit status it reports; its output is discarded.
int RunBinary(const std::string& ArgumentsForShell);
#ifdef _WIN32
// The same with standard output and standard error going to the file OutputPath.
int RunBinaryInto(const std::string& Arguments, const std::string& OutputPath);
#endif

#ifndef _WIN32
// How a child process ended.
struct TChildEnd {
  bool Exited = false;
  int Status = -1;   // the exit status, or the signal that ended it
  std::string Skip;  // why the child could not run as asked, when it could not
};
// Waits for a child process.
TChildEnd ReapChild(int Child);
// Runs Body in a forked child, which ends with its result. Unprivileged: root passes over
// permission bits, so a child of root first drops to user and group nobody (65534), and must then
// still be able to read every path of Reach; when it cannot, Skip says why.
TChildEnd RunInChild(bool Unprivileged, const std::vector<std::string>& Reach, const std::function<int()>& Body);

// A program run in a child process: how it ended and what it printed.
struct TProgramRun {
  TChildEnd End;
  std::string Out;
  std::string Err;
};
// Starts Program (found on PATH when it has no slash) with Arguments in the directory Dir (empty:
// this one), standard input from Input, and waits for it. End.Skip is set when it could not start.
TProgramRun RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                       const std::string& Dir = "", const std::string& Input = "/dev/null");
// Starts the built binary with its output thrown away and returns the child's process id (-1 when
// it cannot start), for a test that watches or ends it; ReapChild waits for it. With a Gate (the
// two ends of a pipe), the child first waits until the pipe's writing end is closed everywhere,
// so that a test can let several children go at once.
int StartKelpix(const std::vector<std::string>& Arguments, const int* Gate = nullptr);
// The built binary run to its end.
TProgramRun RunKelpix(const std::vector<std::string>& Arguments, const std::string& Dir = "");
#endif
