// How faithful a mapping onto a palette is: the share of pixels whose colour in the mapped picture
// is as near to the source pixel as the nearest palette entry (the smallest sum of squared
// differences). The nearest entries come from the plain reference loop, not from kelpix's code.
//
//   bench_nearest SOURCE.bmp PALETTE.bin MAPPED.bmp
//
// SOURCE is the 24-bit picture, PALETTE 768 bytes red, green, blue, MAPPED the picture mapped onto
// it (24 or 8 bits per pixel). Prints the share in percent.
#include "testkit/Bytes.h"
#include "testkit/Reference.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

int Distance(const uint8_t* A, const uint8_t* B) {
  const int D0 = A[0] - B[0], D1 = A[1] - B[1], D2 = A[2] - B[2];
  return D0 * D0 + D1 * D1 + D2 * D2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_nearest SOURCE.bmp PALETTE.bin MAPPED.bmp\n");
    return 2;
  }
  TPlainPicture Source, Mapped;
  const TBytes PaletteBytes = ReadFileBytes(argv[2]);
  if (!PlainReadBmp(ReadFileBytes(argv[1]), Source) || !PlainReadBmp(ReadFileBytes(argv[3]), Mapped) ||
      PaletteBytes.size() != 768 || Source.Width != Mapped.Width || Source.Height != Mapped.Height) {
    std::fprintf(stderr, "bench_nearest: the pictures or the palette cannot be read, or do not match\n");
    return 2;
  }
  TPlainPalette Palette;
  std::memcpy(Palette, PaletteBytes.data(), sizeof Palette);
  std::unordered_map<uint32_t, int> Best;  // colour to the distance of its nearest entry
  uint64_t Good = 0;
  const size_t Pixels = Source.Pixels.size() / 3;
  for (size_t I = 0; I < Pixels; ++I) {
    const uint8_t* Pixel = &Source.Pixels[I * 3];
    const uint32_t Colour = static_cast<uint32_t>(Pixel[0]) | static_cast<uint32_t>(Pixel[1]) << 8 |
                            static_cast<uint32_t>(Pixel[2]) << 16;
    auto Known = Best.find(Colour);
    if (Known == Best.end()) {
      Known = Best.emplace(Colour, Distance(Pixel, Palette[PlainNearest(Palette, Pixel)])).first;
    }
    Good += Distance(Pixel, &Mapped.Pixels[I * 3]) == Known->second;
  }
  std::printf("%.2f\n", Pixels == 0 ? 100.0 : 100.0 * static_cast<double>(Good) / static_cast<double>(Pixels));
  return 0;
}
