// Fuzz target: the C interface as a program in C uses it, from bytes to bytes.
//
// Input: 12 bytes of settings, then an image file. Settings: [0] width and [1] height of a page to
// add and replace (0 to 63, odd sides included), [2] the page to replace, [3] bit 0 adapt, bit 1 a
// transparent colour, [4..7] and [8..11] the display offsets, little-endian 32-bit (beyond 16 bits
// they must be refused). Checked: loading gives 0 or 7; every page's pixels as indices, red, green,
// blue and alpha agree with the palette (where the data does not reach, red, green, blue are
// black), and a page beyond the pixel limit is refused before it is
// decoded; an added page keeps every colour it was given except the pixels that kelpix_lost_pixels
// counts; a page replaced from indices reads them back; the saved bytes load again and save to the
// same bytes; a closed handle stays closed.
#include "testkit/FuzzCheck.h"

#include "kelpix.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t Settings = 12;
constexpr size_t PixelLimit = 1 << 16;

int32_t Le32(const uint8_t* At) {
  return static_cast<int32_t>(static_cast<uint32_t>(At[0]) | static_cast<uint32_t>(At[1]) << 8 |
                              static_cast<uint32_t>(At[2]) << 16 | static_cast<uint32_t>(At[3]) << 24);
}

bool Fits16(int32_t Value) {
  return Value >= -32768 && Value <= 32767;
}

// Every page decodes the same way through each call, or is refused for its size before decoding.
void CheckPages(kelpix_image* Image) {
  int Count = -1;
  int Is16 = -1;
  FUZZ_CHECK(kelpix_page_count(Image, &Count) == KELPIX_OK && Count >= 0);
  FUZZ_CHECK(kelpix_is_16bit(Image, &Is16) == KELPIX_OK);
  uint8_t Palette[768];
  FUZZ_CHECK(kelpix_get_palette(Image, Palette, sizeof Palette) == KELPIX_OK);
  for (int Page = 0; Page < Count && Page < 8; ++Page) {
    int Width = -1, Height = -1, X = 0, Y = 0;
    FUZZ_CHECK(kelpix_page_info(Image, Page, &Width, &Height, &X, &Y) == KELPIX_OK);
    FUZZ_CHECK(Width >= 0 && Height >= 0 && Fits16(X) && Fits16(Y));
    const size_t Pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    if (Pixels > PixelLimit) {
      // Refused on its size alone, whatever buffer is offered.
      FUZZ_CHECK(kelpix_page_rgb(Image, Page, nullptr, 0) == KELPIX_E_PIXEL_LIMIT);
      continue;
    }
    std::vector<uint8_t> Rgb(Pixels * 3);
    std::vector<uint8_t> Rgba(Pixels * 4);
    FUZZ_CHECK(kelpix_page_rgb(Image, Page, Rgb.data(), Rgb.size()) == KELPIX_OK);
    FUZZ_CHECK(kelpix_page_rgba(Image, Page, Rgba.data(), Rgba.size()) == KELPIX_OK);
    std::vector<uint8_t> Indices(Pixels);
    const int Indexed = kelpix_page_indices(Image, Page, Indices.data(), Indices.size());
    FUZZ_CHECK(Indexed == (Is16 ? KELPIX_RGB_IMAGE : KELPIX_OK));
    for (size_t I = 0; I < Pixels; ++I) {
      if (Is16) {
        FUZZ_CHECK(std::memcmp(&Rgba[I * 4], &Rgb[I * 3], 3) == 0 && Rgba[I * 4 + 3] == 255);
        continue;
      }
      // Pixels the page's data does not reach: index 0, black in red, green, blue.
      static const uint8_t Black[3] = {0, 0, 0};
      const bool Same = std::memcmp(&Rgb[I * 3], Palette + Indices[I] * 3, 3) == 0;
      FUZZ_CHECK(Same || (Indices[I] == 0 && std::memcmp(&Rgb[I * 3], Black, 3) == 0));
      FUZZ_CHECK(std::memcmp(&Rgba[I * 4], Palette + Indices[I] * 3, 3) == 0);
      FUZZ_CHECK(Rgba[I * 4 + 3] == (Indices[I] == 0 ? 0 : 255));
    }
  }
}

// Adds a page of Width x Height pixels made from Seed; checks what became of its colours.
void AddPage(kelpix_image* Image, const uint8_t* Set, const uint8_t* Seed, size_t SeedSize) {
  const int Width = Set[0] % 64;
  const int Height = Set[1] % 64;
  const int Adapt = Set[3] & 1;
  static const uint8_t Transparent[3] = {255, 0, 255};
  const int Offset[2] = {Le32(Set + 4), Le32(Set + 8)};
  std::vector<uint8_t> Rgb(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3);
  for (size_t I = 0; I < Rgb.size(); ++I)
    Rgb[I] = SeedSize != 0 ? static_cast<uint8_t>(Seed[I % SeedSize] + I / SeedSize * 37) : static_cast<uint8_t>(I);
  int Before = 0, After = 0, Is16 = 0;
  FUZZ_CHECK(kelpix_page_count(Image, &Before) == KELPIX_OK);
  FUZZ_CHECK(kelpix_is_16bit(Image, &Is16) == KELPIX_OK);
  const int Added = kelpix_add_rgb(Image, Width, Height, Rgb.data(), Rgb.size(), Offset, Adapt,
                                   (Set[3] & 2) ? Transparent : nullptr);
  size_t Lost = 99;
  FUZZ_CHECK(kelpix_lost_pixels(Image, &Lost) == KELPIX_OK);
  FUZZ_CHECK(kelpix_page_count(Image, &After) == KELPIX_OK);
  if (!Fits16(Offset[0]) || !Fits16(Offset[1])) {
    FUZZ_CHECK(Added == KELPIX_E_RANGE && After == Before && Lost == 0);
    return;
  }
  if (Added != KELPIX_OK) {
    FUZZ_CHECK((Added == KELPIX_RGB_IMAGE && Is16) || Added == KELPIX_INDEX_RANGE);
    FUZZ_CHECK(After == Before && Lost == 0);
    return;
  }
  FUZZ_CHECK(After == Before + 1);
  std::vector<uint8_t> Indices(Rgb.size() / 3);
  std::vector<uint8_t> Back(Rgb.size());
  uint8_t Palette[768];
  FUZZ_CHECK(kelpix_page_indices(Image, Before, Indices.data(), Indices.size()) == KELPIX_OK);
  FUZZ_CHECK(kelpix_page_rgb(Image, Before, Back.data(), Back.size()) == KELPIX_OK);
  FUZZ_CHECK(kelpix_get_palette(Image, Palette, sizeof Palette) == KELPIX_OK);
  size_t Counted = 0;
  for (size_t I = 0; I < Indices.size(); ++I) {
    const bool KeyColour = std::memcmp(&Rgb[I * 3], Palette, 3) == 0;
    if (Indices[I] == 0 && !KeyColour)
      ++Counted;
    // Exact matching keeps every colour that did not become transparent.
    if (!Adapt && Indices[I] != 0)
      FUZZ_CHECK(std::memcmp(&Back[I * 3], &Rgb[I * 3], 3) == 0);
  }
  FUZZ_CHECK(Lost == Counted);
}

// Replaces a page with indices and reads them back.
void ReplacePage(kelpix_image* Image, const uint8_t* Set) {
  const int Width = Set[1] % 64;  // the sides the other way round
  const int Height = Set[0] % 64;
  std::vector<uint8_t> Indices(static_cast<size_t>(Width) * static_cast<size_t>(Height));
  for (size_t I = 0; I < Indices.size(); ++I)
    Indices[I] = static_cast<uint8_t>(I * 7 + Set[2]);
  int Count = 0, Is16 = 0;
  FUZZ_CHECK(kelpix_page_count(Image, &Count) == KELPIX_OK);
  FUZZ_CHECK(kelpix_is_16bit(Image, &Is16) == KELPIX_OK);
  const int Page = Set[2] % 8;
  const int Replaced = kelpix_replace_indices(Image, Page, Width, Height, Indices.data(), Indices.size(), nullptr);
  if (Is16 || Page >= Count) {
    FUZZ_CHECK(Replaced == KELPIX_INDEX_RANGE || (Is16 && Replaced == KELPIX_RGB_IMAGE));
    return;
  }
  FUZZ_CHECK(Replaced == KELPIX_OK);
  std::vector<uint8_t> Back(Indices.size());
  FUZZ_CHECK(kelpix_page_indices(Image, Page, Back.data(), Back.size()) == KELPIX_OK);
  FUZZ_CHECK(Back == Indices);
}

// The saved bytes load again and save to the same bytes.
void SaveTwice(kelpix_image* Image) {
  void* Data = nullptr;
  size_t Size = 0;
  const int Saved = kelpix_save_to_memory(Image, &Data, &Size);
  int Is16 = 0;
  FUZZ_CHECK(kelpix_is_16bit(Image, &Is16) == KELPIX_OK);
  if (Saved != KELPIX_OK) {
    FUZZ_CHECK(Is16 || Saved == KELPIX_CANNOT_CREATE);
    return;
  }
  kelpix_image* Again = nullptr;
  FUZZ_CHECK(kelpix_load(Data, Size, &Again) == KELPIX_OK);
  void* Second = nullptr;
  size_t SecondSize = 0;
  FUZZ_CHECK(kelpix_save_to_memory(Again, &Second, &SecondSize) == KELPIX_OK);
  FUZZ_CHECK(SecondSize == Size && std::memcmp(Second, Data, Size) == 0);
  kelpix_free(Second);
  kelpix_free(Data);
  FUZZ_CHECK(kelpix_close(Again) == KELPIX_OK);
  int Count = 0;
  FUZZ_CHECK(kelpix_page_count(Again, &Count) == KELPIX_E_HANDLE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < Settings)
    return 0;
  kelpix_set_pixel_limit(PixelLimit);
  kelpix_image* Image = nullptr;
  const int Loaded = kelpix_load(Data + Settings, Size - Settings, &Image);
  FUZZ_CHECK(Loaded == KELPIX_OK || Loaded == KELPIX_NOT_STI);
  if (Loaded != KELPIX_OK)
    return 0;
  CheckPages(Image);
  AddPage(Image, Data, Data + Settings, Size - Settings);
  ReplacePage(Image, Data);
  CheckPages(Image);
  SaveTwice(Image);
  FUZZ_CHECK(kelpix_close(Image) == KELPIX_OK);
  FUZZ_CHECK(kelpix_close(Image) == KELPIX_E_HANDLE);
  return 0;
}
