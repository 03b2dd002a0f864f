// Reads an image through the installed C++ core; exits 0 when it has pages.
#include <Sti/Sti.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer_cpp IMAGE\n";
    return 2;
  }
  // KELPIX_TODO_CORE: LoadFromMemory and SaveToMemory once the core offers them.
  TSti Image;
  const int Code = Image.Open(argv[1], 0);
  if (Code != Result::Ok || Image.PageCountOf() <= 0) {
    std::cerr << "open: " << Code << "\n";
    return 1;
  }
  std::cout << "kelpix::sti: " << Image.PageCountOf() << " pages\n";
  return 0;
}
