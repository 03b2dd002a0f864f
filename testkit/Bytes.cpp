/*
 * Writes and reads little-endian fields of 1 to 4 bytes by hand, reads and writes whole files as
 * bytes, and gives each process one scratch directory. A function-local static makes the directory
 * on the first call of ScratchDir or ScratchPath. It goes in /dev/shm when that is a writable
 * directory, and otherwise in the system's temporary directory. Its whole tree is removed when
 * static objects are destroyed at exit.
 */
#include "testkit/Bytes.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Goes into each scratch directory's name, so that test processes running at the same time choose
// different names.
long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace

// Byte by byte, apart from the library's own field helpers: the files the tests make, and the
// reading of the files the tests check, must not follow a fault in those helpers.
void PutLE(TBytes& Bytes, size_t At, size_t Width, uint32_t Value) {
  if (Width < 1 || Width > 4) {
    std::fputs("kelpix test kit: a little-endian field is 1 to 4 bytes wide\n", stderr);
    std::abort();
  }
  // Grows with zero bytes: PutLE on an empty buffer with At 2, Width 3 and Value 0x12345678 gives
  // 00 00 78 56 34, and the byte above Width is dropped.
  if (Bytes.size() < At + Width)
    Bytes.resize(At + Width, 0);
  Bytes[At] = static_cast<uint8_t>(Value & 0xFF);
  if (Width > 1)
    Bytes[At + 1] = static_cast<uint8_t>((Value >> 8) & 0xFF);
  if (Width > 2)
    Bytes[At + 2] = static_cast<uint8_t>((Value >> 16) & 0xFF);
  if (Width > 3)
    Bytes[At + 3] = static_cast<uint8_t>((Value >> 24) & 0xFF);
}

uint32_t GetLE(const TBytes& Bytes, size_t At, size_t Width) {
  if (Width < 1 || Width > 4) {
    std::fputs("kelpix test kit: a little-endian field is 1 to 4 bytes wide\n", stderr);
    std::abort();
  }
  // A byte past the end reads as 0, so the two bytes 34 12 read with Width 4 give 0x1234.
  const auto Byte = [&](size_t I) -> uint32_t { return At + I < Bytes.size() ? Bytes[At + I] : 0; };
  uint32_t Value = Byte(0);
  if (Width > 1)
    Value += Byte(1) * 0x100u;
  if (Width > 2)
    Value += Byte(2) * 0x10000u;
  if (Width > 3)
    Value += Byte(3) * 0x1000000u;
  return Value;
}

TBytes ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  if (!In)
    return TBytes();
  // The stream was opened at the end, so tellg gives the size; gcount trims the buffer when fewer
  // bytes could be read than that.
  TBytes Bytes(static_cast<size_t>(In.tellg()));
  In.seekg(0);
  In.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  Bytes.resize(static_cast<size_t>(In.gcount()));
  return Bytes;
}

bool WriteFileBytes(const std::string& Path, const TBytes& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // Closing first flushes the stream, so a write that fails only on the flush still returns false.
  Out.close();
  return static_cast<bool>(Out);
}

bool WriteFileText(const std::string& Path, const std::string& Text) {
  return WriteFileBytes(Path, TBytes(Text.begin(), Text.end()));
}

bool PathExists(const std::string& Path) {
  std::error_code Ignored;
  // The error_code overload turns a failed check into false instead of an exception.
  return std::filesystem::exists(Path, Ignored);
}

namespace {

class TScratch {
public:
  TScratch() {
    namespace fs = std::filesystem;
    std::error_code Error;
    fs::path Base = fs::temp_directory_path(Error);
#ifndef _WIN32
    if (fs::is_directory("/dev/shm", Error) && ::access("/dev/shm", W_OK) == 0)
      Base = "/dev/shm";
#endif
    static int Serial = 0;
    // The counter keeps its value across tries. A name that already exists (create_directory
    // returns false with no error) moves on to the next number, and an error or more than 1000
    // tries aborts.
    for (;;) {
      fs::path Candidate = Base / ("kelpix-scratch-" + std::to_string(ProcessId()) + "-" + std::to_string(++Serial));
      if (fs::create_directory(Candidate, Error)) {
        Path = Candidate.string();
        break;
      }
      if (Error || Serial > 1000) {
        std::fprintf(stderr, "kelpix: cannot make a scratch directory in %s\n", Base.string().c_str());
        std::abort();
      }
    }
  }
  ~TScratch() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  std::string Path;
};

}  // namespace

const std::string& ScratchDir() {
  static TScratch Scratch;
  return Scratch.Path;
}

std::string ScratchPath(const std::string& Name) {
  return ScratchDir() + "/" + Name;
}
