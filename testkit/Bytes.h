// Byte buffers and whole files, for the programs that build and check test files: the tests, the
// fuzz targets and the benchmark's workload maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// Writes the low Width bytes (1 to 4) of Value little-endian at At, growing Bytes to hold them.
void PutLE(TBytes& Bytes, size_t At, size_t Width, uint32_t Value);
// Reads a little-endian field of Width bytes (1 to 4) at At; bytes past the end count as 0.
uint32_t GetLE(const TBytes& Bytes, size_t At, size_t Width);

// The whole file, or no bytes when it cannot be read.
TBytes ReadFileBytes(const std::string& Path);
// Replaces the file with Bytes; false when it cannot be written.
bool WriteFileBytes(const std::string& Path, const TBytes& Bytes);
bool WriteFileText(const std::string& Path, const std::string& Text);
bool PathExists(const std::string& Path);

// splitmix64: a small generator that gives the same numbers everywhere, for inputs that must be
// the same on every run and every system.
class TSplitMix {
public:
  explicit TSplitMix(uint64_t Seed) : State(Seed) {}
  uint64_t Next() {
    uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  int Below(int Limit) { return static_cast<int>(Next() % static_cast<uint64_t>(Limit)); }

private:
  uint64_t State;
};

// A directory of this process's own, on a memory file system where there is one (the safe save
// flushes every file to the disk, which a memory file system makes cheap), removed at exit; and
// the path of a file named Name in it.
const std::string& ScratchDir();
std::string ScratchPath(const std::string& Name);
