// Fuzz target: decoding a PNG file.
//
// Decoding gives a picture, too large (told from the header, with nothing allocated) or broken with
// a reason, and never raises. A picture never takes more memory than deflate can expand the file
// to. The indices and RGBA of an indexed file agree whether RGBA is made at once or on demand, and
// every picture written again as PNG (indexed with its palette, or RGB when fully opaque) reads
// back to the same indices or pixels.
//
// Mutated chunks nearly always fail their CRC, which would keep the fuzzer at the door; so each input
// is also decoded with the CRC of every whole chunk made right.
#include "testkit/PngFiles.h"
#include "testkit/FuzzCheck.h"

#include "formats/Png.h"

#include <cstring>
#include <vector>

namespace {

// Small enough that a run stays fast; a larger picture is TooLarge here.
constexpr uint64_t MaxPixels = uint64_t{1} << 20;

bool Empty(const TPngImage& Image) {
  return Image.Width == 0 && Image.Height == 0 && Image.Indices.Empty() && Image.Rgba.Empty() && !Image.HasOffset;
}

void Check(const uint8_t* Data, size_t Size) {
  TPngDecodeOptions Options;
  Options.MaxPixels = MaxPixels;
  TPngImage Image;
  TPngResult Result;
  try {
    Result = DecodePng(Data, Size, Image, Options);
  } catch (...) {
    FUZZ_CHECK(!"DecodePng raised an exception");
  }
  if (Result.Outcome != TPngOutcome::Ok) {
    FUZZ_CHECK(!Result.Reason.empty());
    FUZZ_CHECK(Empty(Image));
    return;
  }
  FUZZ_CHECK(Image.Width >= 1 && Image.Width <= MaxPageSide && Image.Height >= 1 && Image.Height <= MaxPageSide);
  const size_t Pixels = static_cast<size_t>(Image.Width) * static_cast<size_t>(Image.Height);
  FUZZ_CHECK(Pixels <= MaxPixels);
  // Every pixel came from at least one bit of the inflated stream.
  FUZZ_CHECK(Pixels <= uint64_t{1032} * 8 * Size);
  FUZZ_CHECK(Image.Rgba.Size() == 4 * Pixels);

  if (Image.Indexed) {
    FUZZ_CHECK(Image.Indices.Size() == Pixels);
    FUZZ_CHECK(Image.PaletteCount >= 1 && Image.PaletteCount <= 256);
    FUZZ_CHECK(Image.AlphaCount <= Image.PaletteCount);
    // RGBA on demand equals RGBA at once.
    TPngImage Lazy;
    Options.Rgba = TPngRgba::UnlessIndexed;
    FUZZ_CHECK(DecodePng(Data, Size, Lazy, Options).Outcome == TPngOutcome::Ok);
    FUZZ_CHECK(Lazy.Rgba.Empty());
    FUZZ_CHECK(std::memcmp(Lazy.Indices.Data(), Image.Indices.Data(), Pixels) == 0);
    FUZZ_CHECK(ExpandPngRgba(Lazy));
    FUZZ_CHECK(std::memcmp(Lazy.Rgba.Data(), Image.Rgba.Data(), 4 * Pixels) == 0);

    // Written as an indexed page and read back: the same indices, palette and offsets.
    uint8_t Palette[768] = {};
    std::memcpy(Palette, Image.Palette, sizeof Palette);
    std::vector<uint8_t> File;
    FUZZ_CHECK(EncodeIndexedPng(Image.Width, Image.Height, Image.Indices.Data(), 0, Palette, Image.OffsetX,
                                Image.OffsetY, File).Outcome == TPngOutcome::Ok);
    TPngImage Back;
    FUZZ_CHECK(DecodePng(File.data(), File.size(), Back, Options).Outcome == TPngOutcome::Ok);
    FUZZ_CHECK(Back.Indexed && Back.Width == Image.Width && Back.Height == Image.Height);
    FUZZ_CHECK(std::memcmp(Back.Indices.Data(), Image.Indices.Data(), Pixels) == 0);
    FUZZ_CHECK(std::memcmp(Back.Palette, Palette, sizeof Palette) == 0);
    FUZZ_CHECK(Back.HasOffset && Back.OffsetX == Image.OffsetX && Back.OffsetY == Image.OffsetY);
    FUZZ_CHECK(Back.AlphaCount == 1 && Back.Alpha[0] == 0 && Back.Alpha[1] == 255);
    return;
  }

  FUZZ_CHECK(Image.Indices.Empty());
  // Written as an RGB page and read back: the same colours, all opaque.
  std::vector<uint8_t> Rgb(3 * Pixels);
  for (size_t I = 0; I < Pixels; ++I)
    std::memcpy(&Rgb[3 * I], Image.Rgba.Data() + 4 * I, 3);
  std::vector<uint8_t> File;
  FUZZ_CHECK(EncodeRgbPng(Image.Width, Image.Height, Rgb.data(), 0, File).Outcome == TPngOutcome::Ok);
  TPngImage Back;
  FUZZ_CHECK(DecodePng(File.data(), File.size(), Back, Options).Outcome == TPngOutcome::Ok);
  FUZZ_CHECK(!Back.Indexed && Back.Width == Image.Width && Back.Height == Image.Height && !Back.HasOffset);
  for (size_t I = 0; I < Pixels; ++I) {
    FUZZ_CHECK(std::memcmp(Back.Rgba.Data() + 4 * I, &Rgb[3 * I], 3) == 0);
    FUZZ_CHECK(Back.Rgba.Data()[4 * I + 3] == 255);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Check(Data, Size);
  const std::vector<uint8_t> Fixed = WithRightCrcs(TBytes(Data, Data + Size));
  if (Size != 0 && std::memcmp(Fixed.data(), Data, Size) != 0)
    Check(Fixed.data(), Fixed.size());
  return 0;
}
