// The I/O floor of a workload: a program that only reads what kelpix reads and writes as many bytes
// as kelpix writes, the same way, and does nothing else. Its time is what any program needs for
// the workload on this machine.
//
//   bench_floor STEP...
//
//   --read FILE            read the whole file into memory
//   --read-list LIST DIR   read every file named in LIST (one name a line) from DIR
//   --stdout SIZE          write SIZE bytes to standard output
//   --write PATH SIZE      create PATH and write SIZE bytes (open, write, close)
//   --durable PATH SIZE    what a safe save costs at the least: write SIZE bytes to a new file in
//                          PATH's directory, flush it to the disk, rename it over PATH and flush
//                          the directory
//   --files LIST DIR       create every file of LIST ("name size" lines) in DIR, as --write
//
// The bytes written are those read, repeated as needed (never pages of zeros that the system could
// pass over). POSIX only.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "bench_floor: %s: %s\n", Message.c_str(), std::strerror(errno));
  std::exit(2);
}

std::vector<std::vector<uint8_t>> Held;  // everything read, kept until the end as kelpix keeps it

void Read(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY);
  struct stat Info {};
  if (Fd < 0 || ::fstat(Fd, &Info) != 0)
    Fail("cannot read " + Path);
  std::vector<uint8_t> Bytes(static_cast<size_t>(Info.st_size));
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = ::read(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      Fail("cannot read " + Path);
    Done += static_cast<size_t>(N);
  }
  ::close(Fd);
  Held.push_back(std::move(Bytes));
}

// SIZE bytes of what was read, to the descriptor.
void WriteBytes(int Fd, uint64_t Size, const std::string& What) {
  static const std::vector<uint8_t> Filler(1 << 16, 0x5A);
  const std::vector<uint8_t>* Source = &Filler;
  for (const std::vector<uint8_t>& Bytes : Held)
    if (Bytes.size() > Source->size())
      Source = &Bytes;
  while (Size > 0) {
    const size_t Chunk = static_cast<size_t>(std::min<uint64_t>(Size, Source->size()));
    const ssize_t N = ::write(Fd, Source->data(), Chunk);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      Fail("cannot write " + What);
    Size -= static_cast<uint64_t>(N);
  }
}

void Write(const std::string& Path, uint64_t Size) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0)
    Fail("cannot create " + Path);
  WriteBytes(Fd, Size, Path);
  ::close(Fd);
}

void Durable(const std::string& Path, uint64_t Size) {
  const std::string Temp = Path + ".floor-tmp";
  const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0)
    Fail("cannot create " + Temp);
  WriteBytes(Fd, Size, Temp);
  if (::fsync(Fd) != 0)
    Fail("cannot flush " + Temp);
  ::close(Fd);
  if (::rename(Temp.c_str(), Path.c_str()) != 0)
    Fail("cannot rename " + Temp);
  const size_t Slash = Path.rfind('/');
  const std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  const int DirFd = ::open(Dir.c_str(), O_RDONLY);
  if (DirFd >= 0) {
    ::fsync(DirFd);
    ::close(DirFd);
  }
}

std::vector<std::string> Lines(const std::string& Path) {
  std::ifstream In(Path);
  if (!In)
    Fail("cannot read " + Path);
  std::vector<std::string> Result;
  for (std::string Line; std::getline(In, Line);)
    if (!Line.empty())
      Result.push_back(Line);
  return Result;
}

uint64_t Number(const char* Text) {
  char* End = nullptr;
  const unsigned long long Value = std::strtoull(Text, &End, 10);
  if (End == Text || *End != '\0') {
    errno = EINVAL;
    Fail(std::string("not a size: ") + Text);
  }
  return Value;
}

}  // namespace

int main(int argc, char** argv) {
  for (int I = 1; I < argc; ++I) {
    const std::string Step = argv[I];
    auto Needs = [&](int Count) {
      if (I + Count >= argc) {
        errno = EINVAL;
        Fail(Step + " needs " + std::to_string(Count) + " values");
      }
    };
    if (Step == "--read") {
      Needs(1);
      Read(argv[++I]);
    } else if (Step == "--read-list") {
      Needs(2);
      const std::string Dir = argv[I + 2];
      for (const std::string& Name : Lines(argv[I + 1]))
        Read(Dir + "/" + Name);
      I += 2;
    } else if (Step == "--stdout") {
      Needs(1);
      WriteBytes(1, Number(argv[++I]), "standard output");
    } else if (Step == "--write") {
      Needs(2);
      Write(argv[I + 1], Number(argv[I + 2]));
      I += 2;
    } else if (Step == "--durable") {
      Needs(2);
      Durable(argv[I + 1], Number(argv[I + 2]));
      I += 2;
    } else if (Step == "--files") {
      Needs(2);
      const std::string Dir = argv[I + 2];
      for (const std::string& Line : Lines(argv[I + 1])) {
        std::istringstream Fields(Line);
        std::string Name;
        uint64_t Size = 0;
        Fields >> Name >> Size;
        Write(Dir + "/" + Name, Size);
      }
      I += 2;
    } else {
      errno = EINVAL;
      Fail("unknown step " + Step);
    }
  }
  return 0;
}
