// Opens an image through the installed C++ libraries, once from its file (kelpix::io) and once
// from its bytes in memory (kelpix::core), and saves it to memory; exits 0 when both give the
// file's own bytes.
#include <core/Sti.h>
#include <io/StiFile.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer_cpp IMAGE\n";
    return 2;
  }
  std::ifstream File(argv[1], std::ios::binary);
  const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());

  TSti Image;
  TStiFile Opened;
  std::vector<uint8_t> Saved;
  std::vector<uint8_t> SavedFromFile;
  TResult Outcome = Image.LoadFromMemory(Bytes.data(), Bytes.size());
  if (Outcome.Ok())
    Outcome = Image.SaveToMemory(Saved);
  if (Outcome.Ok())
    Outcome = Opened.Open(argv[1], 0);
  if (Outcome.Ok())
    Outcome = Opened.Image().SaveToMemory(SavedFromFile);
  if (!Outcome.Ok()) {
    std::cerr << Outcome.Message() << "\n";
    return 1;
  }
  const bool Same = Saved == Bytes && SavedFromFile == Bytes;
  std::cout << "kelpix::core and kelpix::io: " << Image.PageCount() << " pages, saved "
            << (Same ? "unchanged" : "CHANGED") << "\n";
  return Same ? 0 : 1;
}
