// The C interface: checks its arguments, then hands each call to one operation of TSti and passes
// its result code on. Nothing escapes a call: every exception becomes one of the interface's own
// negative codes.
#include "capi/kelpix.h"

#include "core/Sti.h"
#include "core/Picture.h"
#include "io/Errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

struct kelpix_image {
  TSti Sti;
};

namespace {

// The handles that are open. A call with any other pointer is refused without touching it, so a
// closed or made-up handle gives KELPIX_E_HANDLE instead of undefined behaviour.
std::mutex LiveLock;
std::unordered_set<const kelpix_image*> Live;

bool IsLive(const kelpix_image* Image) noexcept {
  if (Image == nullptr)
    return false;
  try {
    std::lock_guard<std::mutex> Guard(LiveLock);
    return Live.count(Image) != 0;
  } catch (...) {
    return false;  // the lock failed: the handle cannot be vouched for
  }
}

// Hands a new image to the caller once it is registered.
int Publish(std::unique_ptr<kelpix_image> Image, kelpix_image** Out) {
  {
    std::lock_guard<std::mutex> Guard(LiveLock);
    Live.insert(Image.get());
  }
  *Out = Image.release();
  return KELPIX_OK;
}

// Runs Body, turning whatever it throws into a code.
template <typename TBody>
int Shielded(TBody&& Body) noexcept {
  try {
    return Body();
  } catch (const std::bad_alloc&) {
    return KELPIX_E_NO_MEMORY;
  } catch (const std::length_error&) {
    return KELPIX_E_NO_MEMORY;  // a buffer larger than the library can hold
  } catch (const EPlatformError&) {
    return KELPIX_E_PLATFORM;
  } catch (...) {
    return KELPIX_E_INTERNAL;
  }
}

// The size of page Page as decoding gives it; false when there is no such page.
bool PageSize(const TSti& Sti, int Page, int& Width, int& Height) {
  if (Page < 0 || Page >= Sti.PageCount())
    return false;
  const TPageSize Size = Sti.PictureSize(Page);
  // A negative side decodes to no pixels.
  Width = std::max(0, Size.Width);
  Height = std::max(0, Size.Height);
  return true;
}

// Checks the size of a new page and of its buffer of Channels bytes per pixel.
int CheckPixels(int Width, int Height, const uint8_t* Pixels, size_t Size, size_t Channels) {
  if (Pixels == nullptr && Size != 0)
    return KELPIX_E_NULL;
  if (Width < 0 || Height < 0)
    return KELPIX_E_SIZE;
  if (Width > MaxPageSide || Height > MaxPageSide)
    return KELPIX_TOO_LARGE;
  if (Size != static_cast<size_t>(Width) * static_cast<size_t>(Height) * Channels)
    return KELPIX_E_SIZE;
  return KELPIX_OK;
}

// A picture of the caller's pixels, which are laid out as a picture's: red, green, blue, rows
// from the top.
void FillPicture(TPicture& Picture, int Width, int Height, const uint8_t* Rgb) {
  Picture.SetSize(Width, Height);
  if (Picture.Size() != 0)
    std::memcpy(Picture.Pixels(), Rgb, Picture.Size());
}

// A channel of the transparent colour as the add command takes it: -1 when none is given.
int32_t TransparentChannel(const uint8_t* Transparent, int Channel) {
  return Transparent != nullptr ? Transparent[Channel] : -1;
}

}  // namespace

extern "C" {

const char* kelpix_version(void) {
  return KELPIX_VERSION_TEXT;
}

const char* kelpix_strerror(int code) {
  switch (code) {
    case KELPIX_E_HANDLE:
      return "not an open image handle";
    case KELPIX_E_NULL:
      return "a required pointer is null";
    case KELPIX_E_SIZE:
      return "the buffer size does not match, or a dimension is negative";
    case KELPIX_E_NO_MEMORY:
      return "out of memory";
    case KELPIX_E_PLATFORM:
      return "the system failed";
    case KELPIX_E_INTERNAL:
      return "unexpected failure inside the library";
    default:
      return ResultText(code);
  }
}

int kelpix_open(const char* path, kelpix_image** image) {
  if (path == nullptr || image == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    auto Made = std::make_unique<kelpix_image>();
    const int Code = Made->Sti.Open(path, 0);
    return Code != Result::Ok ? Code : Publish(std::move(Made), image);
  });
}

int kelpix_load(const void* data, size_t size, kelpix_image** image) {
  if ((data == nullptr && size != 0) || image == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    auto Made = std::make_unique<kelpix_image>();
    const int Code = Made->Sti.LoadFromMemory(static_cast<const uint8_t*>(data), size);
    return Code != Result::Ok ? Code : Publish(std::move(Made), image);
  });
}

int kelpix_new(kelpix_image** image) {
  if (image == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    auto Made = std::make_unique<kelpix_image>();
    Made->Sti.Create();
    return Publish(std::move(Made), image);
  });
}

int kelpix_close(kelpix_image* image) {
  return Shielded([&]() -> int {
    {
      std::lock_guard<std::mutex> Guard(LiveLock);
      if (image == nullptr || Live.erase(image) == 0)
        return KELPIX_E_HANDLE;
    }
    delete image;
    return KELPIX_OK;
  });
}

int kelpix_save(kelpix_image* image, const char* path) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  return Shielded([&]() -> int { return image->Sti.Save(path == nullptr ? std::string() : std::string(path)); });
}

int kelpix_save_to_memory(kelpix_image* image, void** data, size_t* size) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (data == nullptr || size == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    std::vector<uint8_t> Bytes;
    const int Code = image->Sti.SaveToMemory(Bytes);
    if (Code != Result::Ok)
      return Code;
    // From malloc, so that kelpix_free is free; never of size 0, so the pointer is never null.
    void* Buffer = std::malloc(std::max<size_t>(Bytes.size(), 1));
    if (Buffer == nullptr)
      return KELPIX_E_NO_MEMORY;
    if (!Bytes.empty())
      std::memcpy(Buffer, Bytes.data(), Bytes.size());
    *data = Buffer;
    *size = Bytes.size();
    return KELPIX_OK;
  });
}

void kelpix_free(void* data) {
  std::free(data);
}

int kelpix_page_count(const kelpix_image* image, int* count) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (count == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    *count = image->Sti.PageCount();
    return KELPIX_OK;
  });
}

int kelpix_is_16bit(const kelpix_image* image, int* is_16bit) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (is_16bit == nullptr)
    return KELPIX_E_NULL;
  *is_16bit = image->Sti.IsRgb() ? 1 : 0;
  return KELPIX_OK;
}

int kelpix_page_info(const kelpix_image* image, int page, int* width, int* height, int* offset_x, int* offset_y) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (width == nullptr || height == nullptr || offset_x == nullptr || offset_y == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    const TSti& Sti = image->Sti;
    int Width = 0;
    int Height = 0;
    if (!PageSize(Sti, page, Width, Height))
      return KELPIX_INDEX_RANGE;
    *width = Width;
    *height = Height;
    *offset_x = Sti.Record(page).OffsetX;
    *offset_y = Sti.Record(page).OffsetY;
    return KELPIX_OK;
  });
}

int kelpix_page_indices(const kelpix_image* image, int page, uint8_t* indices, size_t size) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (indices == nullptr && size != 0)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    int Width = 0;
    int Height = 0;
    if (!PageSize(image->Sti, page, Width, Height))
      return KELPIX_INDEX_RANGE;
    if (size != static_cast<size_t>(Width) * static_cast<size_t>(Height))
      return KELPIX_E_SIZE;
    TPageIndices Page;
    const int Code = image->Sti.DecodePageIndices(page, Page);
    if (Code != Result::Ok)
      return Code;
    if (Page.Indices.size() != size)
      return KELPIX_E_INTERNAL;
    if (size != 0)
      std::memcpy(indices, Page.Indices.data(), size);
    return KELPIX_OK;
  });
}

int kelpix_page_rgb(const kelpix_image* image, int page, uint8_t* rgb, size_t size) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (rgb == nullptr && size != 0)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    int Width = 0;
    int Height = 0;
    if (!PageSize(image->Sti, page, Width, Height))
      return KELPIX_INDEX_RANGE;
    if (size != static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3)
      return KELPIX_E_SIZE;
    TPicture Picture;
    const int Code = image->Sti.DecodePage(page, Picture);
    if (Code != Result::Ok)
      return Code;
    if (Picture.Width() != Width || Picture.Height() != Height || Picture.Size() != size)
      return KELPIX_E_INTERNAL;
    if (size != 0)
      std::memcpy(rgb, Picture.Pixels(), size);
    return KELPIX_OK;
  });
}

int kelpix_get_palette(const kelpix_image* image, uint8_t* palette, size_t size) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (palette == nullptr)
    return KELPIX_E_NULL;
  if (size != PaletteSize)
    return KELPIX_E_SIZE;
  std::memcpy(palette, image->Sti.Palette(), PaletteSize);
  return KELPIX_OK;
}

int kelpix_set_palette(kelpix_image* image, const uint8_t* palette, size_t size) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  if (palette == nullptr)
    return KELPIX_E_NULL;
  if (size != PaletteSize)
    return KELPIX_E_SIZE;
  TPaletteEntries Entries;
  std::memcpy(Entries, palette, PaletteSize);
  // The colours change; the count of entries in use, which adding pages extends, does not.
  image->Sti.SetPalette(Entries, image->Sti.PaletteCount());
  return KELPIX_OK;
}

int kelpix_add_indices(kelpix_image* image, int width, int height, const uint8_t* indices, size_t size,
                       const int* offset) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  const int Code = CheckPixels(width, height, indices, size, 1);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    return image->Sti.AddPageIndices(indices, width, height, std::string(), offset != nullptr ? offset[0] : 0,
                                     offset != nullptr ? offset[1] : 0, false);
  });
}

int kelpix_add_rgb(kelpix_image* image, int width, int height, const uint8_t* rgb, size_t size, const int* offset,
                   int adapt, const uint8_t* transparent) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  const int Code = CheckPixels(width, height, rgb, size, 3);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    TPicture Picture;
    FillPicture(Picture, width, height, rgb);
    return image->Sti.AddPage(Picture, std::string(), adapt != 0, offset != nullptr ? offset[0] : 0,
                              offset != nullptr ? offset[1] : 0, TransparentChannel(transparent, 0),
                              TransparentChannel(transparent, 1), TransparentChannel(transparent, 2));
  });
}

int kelpix_replace_indices(kelpix_image* image, int page, int width, int height, const uint8_t* indices,
                           size_t size, const int* offset) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  const int Code = CheckPixels(width, height, indices, size, 1);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    return image->Sti.ReplacePageIndices(page, indices, width, height, offset != nullptr ? offset[0] : 0,
                                         offset != nullptr ? offset[1] : 0, offset == nullptr);
  });
}

int kelpix_replace_rgb(kelpix_image* image, int page, int width, int height, const uint8_t* rgb, size_t size,
                       const int* offset, int adapt, const uint8_t* transparent) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  const int Code = CheckPixels(width, height, rgb, size, 3);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    TPicture Picture;
    FillPicture(Picture, width, height, rgb);
    return image->Sti.ReplacePage(page, Picture, adapt != 0, offset != nullptr ? offset[0] : 0,
                                  offset != nullptr ? offset[1] : 0, TransparentChannel(transparent, 0),
                                  TransparentChannel(transparent, 1), TransparentChannel(transparent, 2),
                                  offset == nullptr);
  });
}

int kelpix_delete_page(kelpix_image* image, int page) {
  if (!IsLive(image))
    return KELPIX_E_HANDLE;
  return Shielded([&]() -> int { return image->Sti.DeletePageAt(page); });
}

}  // extern "C"
