// Loads an image from memory through the installed C++ core and saves it to memory; exits 0 when
// the saved bytes are the image's own.
#include <core/Sti.h>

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
  std::vector<uint8_t> Saved;
  int Code = Image.LoadFromMemory(Bytes.data(), Bytes.size());
  if (Code == Result::Ok)
    Code = Image.SaveToMemory(Saved);
  if (Code != Result::Ok) {
    std::cerr << ResultText(Code) << "\n";
    return 1;
  }
  std::cout << "kelpix::core: " << Image.PageCount() << " pages, saved " << (Saved == Bytes ? "unchanged" : "CHANGED")
            << "\n";
  return Saved == Bytes ? 0 : 1;
}
