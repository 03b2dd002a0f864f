// Calls of the JavaScript face that do in the wasm what would otherwise take several crossings from
// JavaScript: a decoded page in one call (its size found, the pixels in a block kept for the next
// page), and the snapshot of every page in one call. Built into the WebAssembly only; everything
// goes through the C interface.
#include <kelpix.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Decoded pages up to this size reuse one block; larger ones get a block of their own, which the
// caller frees once it has copied the pixels out.
constexpr size_t ScratchKeep = size_t{1} << 16;
uint8_t* Scratch = nullptr;
size_t ScratchSize = 0;

// A block of Size bytes for a page (Own: the caller frees it); nullptr when memory runs out.
uint8_t* Block(size_t Size, bool& Own) {
  Own = Size > ScratchKeep;
  if (Own)
    return static_cast<uint8_t*>(std::malloc(Size == 0 ? 1 : Size));
  if (ScratchSize < Size || Scratch == nullptr) {
    std::free(Scratch);
    ScratchSize = 0;
    Scratch = static_cast<uint8_t*>(std::malloc(ScratchKeep));
    if (Scratch == nullptr)
      return nullptr;
    ScratchSize = ScratchKeep;
  }
  return Scratch;
}

// Page indices to red, green, blue, alpha through a table of the palette's 256 colours (entry 0
// transparent), in place: the indices lie in the last quarter of Rgba and are spread from the front,
// which never overtakes them.
int SpreadIndices(const kelpix_image* Image, uint8_t* Rgba, size_t Pixels) {
  uint8_t Palette[768];
  const int Code = kelpix_get_palette(Image, Palette, sizeof Palette);
  if (Code != KELPIX_OK)
    return Code;
  uint32_t Colors[256];
  for (int Entry = 0; Entry < 256; ++Entry) {
    const uint8_t Color[4] = {Palette[Entry * 3], Palette[Entry * 3 + 1], Palette[Entry * 3 + 2],
                              static_cast<uint8_t>(Entry == 0 ? 0 : 255)};
    std::memcpy(&Colors[Entry], Color, 4);
  }
  const uint8_t* Index = Rgba + Pixels * 3;
  for (size_t I = 0; I < Pixels; ++I)
    std::memcpy(Rgba + I * 4, &Colors[Index[I]], 4);
  return KELPIX_OK;
}

}  // namespace

extern "C" {

// Page Page decoded with Channels bytes a pixel (1: indices, 3: red, green, blue, 4: with alpha).
// Out receives the block's address, its size and 1 when the caller must free() it.
int kelpix_js_page(const kelpix_image* image, int page, int channels, uint32_t* out) {
  int Width = 0;
  int Height = 0;
  int X = 0;
  int Y = 0;
  int Code = kelpix_page_info(image, page, &Width, &Height, &X, &Y);
  if (Code != KELPIX_OK)
    return Code;
  if (out == nullptr || (channels != 1 && channels != 3 && channels != 4))
    return KELPIX_E_NULL;
  const size_t Pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
  const size_t Limit = kelpix_get_pixel_limit();
  if (Limit != 0 && Pixels > Limit)
    return KELPIX_E_PIXEL_LIMIT;  // before any block is sought, as the decoding calls do
  if (Pixels > SIZE_MAX / 4)
    return KELPIX_E_NO_MEMORY;
  const size_t Size = Pixels * static_cast<size_t>(channels);
  int Is16Bit = 0;
  Code = kelpix_is_16bit(image, &Is16Bit);
  if (Code != KELPIX_OK)
    return Code;
  bool Own = false;
  uint8_t* const Pixel = Block(Size, Own);
  if (Pixel == nullptr)
    return KELPIX_E_NO_MEMORY;
  if (channels == 1)
    Code = kelpix_page_indices(image, page, Pixel, Size);
  else if (channels == 3)
    Code = kelpix_page_rgb(image, page, Pixel, Size);
  else if (Is16Bit)
    Code = kelpix_page_rgba(image, page, Pixel, Size);
  else {
    Code = kelpix_page_indices(image, page, Pixel + Pixels * 3, Pixels);
    if (Code == KELPIX_OK)
      Code = SpreadIndices(image, Pixel, Pixels);
  }
  if (Code != KELPIX_OK) {
    if (Own)
      std::free(Pixel);
    return Code;
  }
  out[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Pixel));
  out[1] = static_cast<uint32_t>(Size);
  out[2] = Own ? 1 : 0;
  return KELPIX_OK;
}

// Every page's width, height and offsets (four int32 a page) into Info, and its name followed by
// a zero byte into Names (NameRoom bytes a page at most). Count is the number of pages.
int kelpix_js_pages(const kelpix_image* image, int count, int32_t* info, char* names, size_t name_room) {
  if (info == nullptr || names == nullptr)
    return KELPIX_E_NULL;
  char* Name = names;
  for (int Page = 0; Page < count; ++Page) {
    int Code = kelpix_page_info(image, Page, &info[Page * 4], &info[Page * 4 + 1], &info[Page * 4 + 2],
                                &info[Page * 4 + 3]);
    if (Code == KELPIX_OK)
      Code = kelpix_page_name(image, Page, Name, name_room);
    if (Code != KELPIX_OK)
      return Code;
    Name += std::strlen(Name) + 1;
  }
  return KELPIX_OK;
}

}  // extern "C"
