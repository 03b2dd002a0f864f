// One call of the wasm build for the JavaScript face's pages(): every page's size, offsets and name
// in one block, so that listing many pages costs one call into the wasm rather than two a page and
// one text decoding for all names. Built on the C interface alone; linked into the wasm build only.
#include "kelpix.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

extern "C" int kelpix_js_page_table(const kelpix_image* image, void** data, size_t* size);

// The block, handed out as kelpix_page_bmp hands out a file (freed with kelpix_free): the page count,
// then width, height, offset x and offset y of every page (ints), then every page's name, each
// closed by a zero byte.
int kelpix_js_page_table(const kelpix_image* image, void** data, size_t* size) {
  if (data == nullptr || size == nullptr)
    return KELPIX_E_NULL;
  int Count = 0;
  int Code = kelpix_page_count(image, &Count);
  if (Code != KELPIX_OK)
    return Code;
  try {
    const size_t Fields = (1 + static_cast<size_t>(Count) * 4) * sizeof(int);
    std::string Block(Fields, '\0');
    std::memcpy(&Block[0], &Count, sizeof Count);
    Block.reserve(Fields + static_cast<size_t>(Count) * 8);
    std::string Long;
    for (int Page = 0; Page < Count; ++Page) {
      int Info[4];
      Code = kelpix_page_info(image, Page, &Info[0], &Info[1], &Info[2], &Info[3]);
      if (Code != KELPIX_OK)
        return Code;
      std::memcpy(&Block[(1 + static_cast<size_t>(Page) * 4) * sizeof(int)], Info, sizeof Info);
      char Name[64];
      Code = kelpix_page_name(image, Page, Name, sizeof Name);
      const char* Text = Name;
      // A name longer than the usual room: asked again with room enough.
      for (size_t Room = 2 * sizeof Name; Code == KELPIX_E_SIZE; Room *= 2) {
        Long.assign(Room, '\0');
        Code = kelpix_page_name(image, Page, &Long[0], Room);
        Text = Long.c_str();
      }
      if (Code != KELPIX_OK)
        return Code;
      Block.append(Text, std::strlen(Text) + 1);
    }
    void* Out = std::malloc(Block.size());
    if (Out == nullptr)
      return KELPIX_E_NO_MEMORY;
    std::memcpy(Out, Block.data(), Block.size());
    *data = Out;
    *size = Block.size();
    return KELPIX_OK;
  } catch (const std::bad_alloc&) {
    return KELPIX_E_NO_MEMORY;
  } catch (const std::length_error&) {
    return KELPIX_E_NO_MEMORY;
  }
}
