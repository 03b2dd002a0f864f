// The C interface: checks its arguments, then hands each call to one operation of TSti or TStiFile
// and turns its result into the interface's code (CodeTable). Nothing escapes a call: every
// exception becomes one of the interface's own negative codes.
#include "capi/kelpix.h"

#include "core/Picture.h"
#include "core/Sti.h"
#include "formats/Bmp.h"
#include "formats/PagePng.h"
#include "io/Files.h"
#include "io/SafeFile.h"
#include "io/StiFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An open image. The caller never sees its address: the handle it is given is a number that names
// it in the registry below (struct kelpix_image is never defined).
struct TImage {
  TStiFile File;
  TSti& Sti = File.Image();
  // Pixels that the last add or replace of red, green, blue pixels made transparent for want of a
  // palette entry of their colour (kelpix_lost_pixels).
  size_t LostPixels = 0;
};

namespace {

// Every result with the interface's code for it: the image operations' failures keep the values of
// the command line's exit statuses, failures of the system are KELPIX_E_PLATFORM.
const struct {
  TResultCode Result;
  int Code;
} CodeTable[] = {
    {TResultCode::Ok, KELPIX_OK},
    {TResultCode::PaletteFull, KELPIX_PALETTE_FULL},
    {TResultCode::NotSti, KELPIX_NOT_STI},
    {TResultCode::CannotOpen, KELPIX_CANNOT_OPEN},
    {TResultCode::NoSuchPage, KELPIX_NO_SUCH_PAGE},
    {TResultCode::CannotSave, KELPIX_CANNOT_CREATE},
    {TResultCode::SaveFailed, KELPIX_CANNOT_CREATE},
    {TResultCode::FileChanged, KELPIX_CANNOT_CREATE},
    {TResultCode::CannotLayOut, KELPIX_CANNOT_CREATE},
    {TResultCode::Is16BitImage, KELPIX_RGB_IMAGE},
    {TResultCode::SaveMissing, KELPIX_SAVE_MISSING},
    {TResultCode::NotAtStart, KELPIX_NOT_AT_START},
    {TResultCode::NoSuchPosition, KELPIX_INDEX_RANGE},
    {TResultCode::PageTableFull, KELPIX_INDEX_RANGE},
    {TResultCode::BadPageSides, KELPIX_INDEX_RANGE},
    {TResultCode::PageTooLarge, KELPIX_TOO_LARGE},
    {TResultCode::OpenFailed, KELPIX_E_PLATFORM},
    {TResultCode::ReadFailed, KELPIX_E_PLATFORM},
    {TResultCode::WriteFailed, KELPIX_E_PLATFORM},
    {TResultCode::TextTooLong, KELPIX_E_PLATFORM},
    {TResultCode::NoMemory, KELPIX_E_NO_MEMORY},
    {TResultCode::BadPng, KELPIX_E_BAD_PNG},
    {TResultCode::Not24Bit, KELPIX_NOT_24BIT},
    {TResultCode::NotBmp, KELPIX_E_BAD_BMP},
    // Inputs that the interface never reads.
    {TResultCode::NotANumber, KELPIX_E_INTERNAL},
    {TResultCode::BmpTooLarge, KELPIX_E_INTERNAL},
};

int CodeOf(const TResult& Result) {
  for (const auto& Row : CodeTable)
    if (Row.Result == Result.Code())
      return Row.Code;
  return KELPIX_E_INTERNAL;
}

// The text of a positive code: the texts of the results that give it, joined by ", or ".
const char* TextOf(int Code) {
  static const std::map<int, std::string> Texts = [] {
    std::map<int, std::string> Made;
    for (const auto& Row : CodeTable) {
      if (Row.Code < 0)
        continue;
      std::string& Text = Made[Row.Code];
      Text += (Text.empty() ? "" : ", or ") + std::string(ResultText(Row.Result));
    }
    return Made;
  }();
  const auto Found = Texts.find(Code);
  return Found != Texts.end() ? Found->second.c_str() : "unknown result";
}

// The open images by handle. A handle is a number from a counter that never goes back, so no two
// images, open or closed, ever share one: a closed handle is never mistaken for a new image, and a
// call with it, or with a made-up one, gives KELPIX_E_HANDLE without touching anything.
std::mutex LiveLock;
std::unordered_map<uintptr_t, std::unique_ptr<TImage>> Live;
uintptr_t LastHandle = 0;

TImage* Find(const kelpix_image* Handle) noexcept {
  if (Handle == nullptr)
    return nullptr;
  try {
    std::lock_guard<std::mutex> Guard(LiveLock);
    const auto Found = Live.find(reinterpret_cast<uintptr_t>(Handle));
    return Found != Live.end() ? Found->second.get() : nullptr;
  } catch (...) {
    return nullptr;  // the lock failed: the handle cannot be vouched for
  }
}

// Registers a new image under the next handle and hands that to the caller.
int Publish(std::unique_ptr<TImage> Image, kelpix_image** Out) {
  std::lock_guard<std::mutex> Guard(LiveLock);
  if (LastHandle == UINTPTR_MAX)
    return KELPIX_E_NO_MEMORY;  // every handle has been given out once (only ever on 32-bit systems)
  Live.emplace(LastHandle + 1, std::move(Image));
  ++LastHandle;
  *Out = reinterpret_cast<kelpix_image*>(LastHandle);
  return KELPIX_OK;
}

// Saves the image as the new file Path through the io step that makes a file only where none is,
// so that a file of that name that appeared meanwhile is never overwritten (KELPIX_CANNOT_CREATE).
int SaveAsNewFile(TStiFile& File, const std::string& Path) {
  if (File.FilePosition() != 0)
    return KELPIX_NOT_AT_START;
  if (File.Image().Is16Bit())
    return KELPIX_RGB_IMAGE;
  TSavedImage Layout;
  const TResult Laid = File.Image().SaveToPieces(Layout);
  if (!Laid.Ok())
    return CodeOf(Laid);
  return CodeOf(SafeCreateFile(Path, Layout.Pieces.data(), Layout.Pieces.size()));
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

// A page record holds each display offset in 16 bits; a larger one is refused, never cut.
bool Is16BitOffset(int Value) {
  return Value >= INT16_MIN && Value <= INT16_MAX;
}

// The display offsets of an add or replace: none (NULL), or two that fit a page record.
bool OffsetFits(const int* Offset) {
  return Offset == nullptr || (Is16BitOffset(Offset[0]) && Is16BitOffset(Offset[1]));
}

// The opaque pixels of Picture (as page Page was made from it) that took entry 0, the transparent
// one, though their colour is not entry 0's. Exact matching counts these itself as it goes (colours
// that no palette entry holds); nearest matching does not, so its pixels whose nearest entry is
// entry 0 are counted here, on the page made.
size_t CountLostPixels(const TSti& Sti, int Page, const TPicture& Picture) {
  TPageIndices Made;
  if (!Sti.DecodePageIndices(Page, Made).Ok())
    return 0;
  uint8_t Key[3];
  std::memcpy(Key, Sti.Palette()[0], 3);
  if (Picture.Order() == TChannelOrder::Bgr)
    std::swap(Key[0], Key[2]);
  const size_t Width = static_cast<size_t>(Picture.Width());
  if (Made.Indices.size() < Width * static_cast<size_t>(Picture.Height()))
    return 0;
  size_t Lost = 0;
  for (int Y = 0; Y < Picture.Height(); ++Y) {
    const uint8_t* Pixels = Picture.Row(Y);
    const uint8_t* Opaque = Picture.HasOpacity() ? Picture.OpacityRow(Y) : nullptr;
    const uint8_t* Indices = Made.Indices.data() + Width * static_cast<size_t>(Y);
    for (size_t X = 0; X < Width; ++X)
      if (Indices[X] == 0 && (Opaque == nullptr || Opaque[X] != 0) && std::memcmp(Pixels + X * 3, Key, 3) != 0)
        ++Lost;
  }
  return Lost;
}

// The checks of every add and replace, before anything changes: the pixels' sides and buffer, then
// the display offsets. Each call starts with no lost pixels.
int CheckPage(TImage& Image, int Width, int Height, const uint8_t* Pixels, size_t Size, size_t Channels,
              const int* Offset) {
  Image.LostPixels = 0;
  const int Code = CheckPixels(Width, Height, Pixels, Size, Channels);
  if (Code != KELPIX_OK)
    return Code;
  if (!OffsetFits(Offset))
    return KELPIX_E_RANGE;
  return KELPIX_OK;
}

// Notes the lost pixels of page Page, just made from Picture, for kelpix_lost_pixels: the count
// that exact matching gave (Unmatched), or, adapted, the count on the page made.
int NoteLostPixels(TImage& Image, int Page, const TPicture& Picture, bool Adapt, uint64_t Unmatched) {
  Image.LostPixels = Adapt ? CountLostPixels(Image.Sti, Page, Picture) : static_cast<size_t>(Unmatched);
  return KELPIX_OK;
}

// The decoding limit of kelpix_set_pixel_limit, in pixels; 0 for none.
std::atomic<size_t> PixelLimit{KELPIX_DEFAULT_PIXEL_LIMIT};

bool BeyondPixelLimit(int Width, int Height) {
  const size_t Limit = PixelLimit.load();
  return Limit != 0 && static_cast<size_t>(Width) * static_cast<size_t>(Height) > Limit;
}

// A picture of the caller's pixels, which are laid out as a picture's: red, green, blue, rows
// from the top. A view over them: nothing is copied.
void PictureOver(TPicture& Picture, int Width, int Height, const uint8_t* Rgb) {
  Picture.View(Rgb, static_cast<ptrdiff_t>(Width) * 3, Width, Height, TChannelOrder::Rgb);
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
    case KELPIX_E_PIXEL_LIMIT:
      return "the page has more pixels than the decoding limit allows";
    case KELPIX_E_RANGE:
      return "a number is outside the range the operation takes";
    case KELPIX_E_BAD_PNG:
      return "not a PNG file, or a damaged one";
    case KELPIX_E_BAD_BMP:
      return "not a BMP file, or a damaged one";
    default:
      return TextOf(code);
  }
}

int kelpix_open(const char* path, kelpix_image** image) {
  if (path == nullptr || image == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    auto Made = std::make_unique<TImage>();
    const TResult Outcome = Made->File.Open(path, 0);
    return !Outcome.Ok() ? CodeOf(Outcome) : Publish(std::move(Made), image);
  });
}

int kelpix_load(const void* data, size_t size, kelpix_image** image) {
  if ((data == nullptr && size != 0) || image == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    auto Made = std::make_unique<TImage>();
    const TResult Outcome = Made->Sti.LoadFromMemory(static_cast<const uint8_t*>(data), size);
    return !Outcome.Ok() ? CodeOf(Outcome) : Publish(std::move(Made), image);
  });
}

int kelpix_new(kelpix_image** image) {
  if (image == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    auto Made = std::make_unique<TImage>();
    Made->Sti.Create();
    return Publish(std::move(Made), image);
  });
}

int kelpix_close(kelpix_image* handle) {
  return Shielded([&]() -> int {
    std::unique_ptr<TImage> Closed;  // released after the lock
    std::lock_guard<std::mutex> Guard(LiveLock);
    const auto Found = Live.find(reinterpret_cast<uintptr_t>(handle));
    if (handle == nullptr || Found == Live.end())
      return KELPIX_E_HANDLE;
    Closed = std::move(Found->second);
    Live.erase(Found);
    return KELPIX_OK;
  });
}

int kelpix_save(kelpix_image* handle, const char* path) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  return Shielded([&]() -> int {
    if (path != nullptr && !FileExists(path))
      return SaveAsNewFile(image->File, path);
    return CodeOf(image->File.Save(path == nullptr ? std::string() : std::string(path)));
  });
}

int kelpix_save_to_memory(kelpix_image* handle, void** data, size_t* size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (data == nullptr || size == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    std::vector<uint8_t> Bytes;
    const TResult Outcome = image->Sti.SaveToMemory(Bytes);
    if (!Outcome.Ok())
      return CodeOf(Outcome);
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

int kelpix_page_count(const kelpix_image* handle, int* count) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (count == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    *count = image->Sti.PageCount();
    return KELPIX_OK;
  });
}

int kelpix_is_16bit(const kelpix_image* handle, int* is_16bit) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (is_16bit == nullptr)
    return KELPIX_E_NULL;
  *is_16bit = image->Sti.Is16Bit() ? 1 : 0;
  return KELPIX_OK;
}

int kelpix_page_info(const kelpix_image* handle, int page, int* width, int* height, int* offset_x, int* offset_y) {
  TImage* const image = Find(handle);
  if (image == nullptr)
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

int kelpix_page_indices(const kelpix_image* handle, int page, uint8_t* indices, size_t size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (indices == nullptr && size != 0)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    int Width = 0;
    int Height = 0;
    if (!PageSize(image->Sti, page, Width, Height))
      return KELPIX_INDEX_RANGE;
    if (BeyondPixelLimit(Width, Height))
      return KELPIX_E_PIXEL_LIMIT;
    if (size != static_cast<size_t>(Width) * static_cast<size_t>(Height))
      return KELPIX_E_SIZE;
    TPageIndices Page;
    const TResult Outcome = image->Sti.DecodePageIndices(page, Page);
    if (!Outcome.Ok())
      return CodeOf(Outcome);
    if (Page.Indices.size() != size)
      return KELPIX_E_INTERNAL;
    if (size != 0)
      std::memcpy(indices, Page.Indices.data(), size);
    return KELPIX_OK;
  });
}

int kelpix_page_rgb(const kelpix_image* handle, int page, uint8_t* rgb, size_t size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (rgb == nullptr && size != 0)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    int Width = 0;
    int Height = 0;
    if (!PageSize(image->Sti, page, Width, Height))
      return KELPIX_INDEX_RANGE;
    if (BeyondPixelLimit(Width, Height))
      return KELPIX_E_PIXEL_LIMIT;
    if (size != static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3)
      return KELPIX_E_SIZE;
    TPicture Picture;
    const TResult Outcome = image->Sti.DecodePage(page, Picture);
    if (!Outcome.Ok())
      return CodeOf(Outcome);
    if (Picture.Width() != Width || Picture.Height() != Height || Picture.Size() != size)
      return KELPIX_E_INTERNAL;
    if (size != 0)
      std::memcpy(rgb, Picture.Pixels(), size);
    return KELPIX_OK;
  });
}

int kelpix_get_palette(const kelpix_image* handle, uint8_t* palette, size_t size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (palette == nullptr)
    return KELPIX_E_NULL;
  if (size != PaletteSize)
    return KELPIX_E_SIZE;
  std::memcpy(palette, image->Sti.Palette(), PaletteSize);
  return KELPIX_OK;
}

int kelpix_set_palette(kelpix_image* handle, const uint8_t* palette, size_t size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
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

int kelpix_add_indices(kelpix_image* handle, int width, int height, const uint8_t* indices, size_t size,
                       const int* offset) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  const int Code = CheckPage(*image, width, height, indices, size, 1, offset);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    return CodeOf(image->Sti.AddPageIndices(indices, width, height, std::string(), offset != nullptr ? offset[0] : 0,
                                     offset != nullptr ? offset[1] : 0, false));
  });
}

int kelpix_add_rgb(kelpix_image* handle, int width, int height, const uint8_t* rgb, size_t size, const int* offset,
                   int adapt, const uint8_t* transparent) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  const int Code = CheckPage(*image, width, height, rgb, size, 3, offset);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    TPicture Picture;
    PictureOver(Picture, width, height, rgb);
    uint64_t Unmatched = 0;
    const int Added = CodeOf(image->Sti.AddPage(Picture, std::string(), adapt != 0, offset != nullptr ? offset[0] : 0,
                              offset != nullptr ? offset[1] : 0, TransparentChannel(transparent, 0),
                              TransparentChannel(transparent, 1), TransparentChannel(transparent, 2), false,
                              &Unmatched));
    return Added == KELPIX_OK ? NoteLostPixels(*image, image->Sti.PageCount() - 1, Picture, adapt != 0, Unmatched)
                              : Added;
  });
}

int kelpix_replace_indices(kelpix_image* handle, int page, int width, int height, const uint8_t* indices,
                           size_t size, const int* offset) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  const int Code = CheckPage(*image, width, height, indices, size, 1, offset);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    return CodeOf(image->Sti.ReplacePageIndices(page, indices, width, height, offset != nullptr ? offset[0] : 0,
                                         offset != nullptr ? offset[1] : 0, offset == nullptr));
  });
}

int kelpix_replace_rgb(kelpix_image* handle, int page, int width, int height, const uint8_t* rgb, size_t size,
                       const int* offset, int adapt, const uint8_t* transparent) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  const int Code = CheckPage(*image, width, height, rgb, size, 3, offset);
  if (Code != KELPIX_OK)
    return Code;
  return Shielded([&]() -> int {
    TPicture Picture;
    PictureOver(Picture, width, height, rgb);
    uint64_t Unmatched = 0;
    const int Replaced = CodeOf(image->Sti.ReplacePage(page, Picture, adapt != 0, offset != nullptr ? offset[0] : 0,
                                  offset != nullptr ? offset[1] : 0, TransparentChannel(transparent, 0),
                                  TransparentChannel(transparent, 1), TransparentChannel(transparent, 2),
                                  offset == nullptr, &Unmatched));
    return Replaced == KELPIX_OK ? NoteLostPixels(*image, page, Picture, adapt != 0, Unmatched) : Replaced;
  });
}

int kelpix_delete_page(kelpix_image* handle, int page) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  return Shielded([&]() -> int { return CodeOf(image->Sti.DeletePageAt(page)); });
}

}  // extern "C"

namespace {

// Hands Size bytes to the caller in a buffer from malloc, released by kelpix_free; never of size 0,
// so the pointer is never null.
int HandOut(const void* Bytes, size_t Size, void** Data, size_t* Out) {
  void* Buffer = std::malloc(std::max<size_t>(Size, 1));
  if (Buffer == nullptr)
    return KELPIX_E_NO_MEMORY;
  if (Size != 0)
    std::memcpy(Buffer, Bytes, Size);
  *Data = Buffer;
  *Out = Size;
  return KELPIX_OK;
}

// The size of page Page for decoding it: INDEX_RANGE, E_PIXEL_LIMIT or OK.
int DecodableSize(const TSti& Sti, int Page, int& Width, int& Height) {
  if (!PageSize(Sti, Page, Width, Height))
    return KELPIX_INDEX_RANGE;
  if (BeyondPixelLimit(Width, Height))
    return KELPIX_E_PIXEL_LIMIT;
  return KELPIX_OK;
}

}  // namespace

extern "C" {

int kelpix_set_offset(kelpix_image* handle, int page, int offset_x, int offset_y) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  return Shielded([&]() -> int {
    TSti& Sti = image->Sti;
    if (Sti.Is16Bit())
      return KELPIX_RGB_IMAGE;
    if (page < 0 || page >= Sti.PageCount())
      return KELPIX_INDEX_RANGE;
    if (!Is16BitOffset(offset_x) || !Is16BitOffset(offset_y))
      return KELPIX_E_RANGE;
    Sti.Record(page).OffsetX = static_cast<int16_t>(offset_x);
    Sti.Record(page).OffsetY = static_cast<int16_t>(offset_y);
    return KELPIX_OK;
  });
}

int kelpix_move_page(kelpix_image* handle, int from, int to) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  return Shielded([&]() -> int { return CodeOf(image->Sti.MovePage(from, to)); });
}

int kelpix_page_name(const kelpix_image* handle, int page, char* name, size_t size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (name == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    if (page < 0 || page >= image->Sti.PageCount())
      return KELPIX_INDEX_RANGE;
    char Spelled[PageNameCapacity];
    const std::string_view Text = image->Sti.NameText(page, Spelled);
    if (Text.size() >= size)
      return KELPIX_E_SIZE;
    std::memcpy(name, Text.data(), Text.size());
    name[Text.size()] = '\0';
    return KELPIX_OK;
  });
}

int kelpix_set_pixel_limit(size_t pixels) {
  PixelLimit.store(pixels);
  return KELPIX_OK;
}

size_t kelpix_get_pixel_limit(void) {
  return PixelLimit.load();
}

int kelpix_page_rgba(const kelpix_image* handle, int page, uint8_t* rgba, size_t size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (rgba == nullptr && size != 0)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    const TSti& Sti = image->Sti;
    int Width = 0;
    int Height = 0;
    const int Code = DecodableSize(Sti, page, Width, Height);
    if (Code != KELPIX_OK)
      return Code;
    const size_t Pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    if (size != Pixels * 4)
      return KELPIX_E_SIZE;
    if (Sti.Is16Bit()) {
      // The pixels of kelpix_page_rgb, spread out from the end so that they can share the buffer.
      const int Decoded = kelpix_page_rgb(handle, page, rgba, Pixels * 3);
      if (Decoded != KELPIX_OK)
        return Decoded;
      for (size_t I = Pixels; I-- > 0;) {
        rgba[I * 4 + 3] = 255;
        rgba[I * 4 + 2] = rgba[I * 3 + 2];
        rgba[I * 4 + 1] = rgba[I * 3 + 1];
        rgba[I * 4] = rgba[I * 3];
      }
      return KELPIX_OK;
    }
    TPageIndices Decoded;
    const TResult Outcome = Sti.DecodePageIndices(page, Decoded);
    if (!Outcome.Ok())
      return CodeOf(Outcome);
    if (Decoded.Indices.size() != Pixels)
      return KELPIX_E_INTERNAL;
    uint8_t Colors[256][4];
    for (int Entry = 0; Entry < 256; ++Entry) {
      std::memcpy(Colors[Entry], Sti.Palette()[Entry], 3);
      Colors[Entry][3] = Entry == 0 ? 0 : 255;
    }
    const uint8_t* Index = Decoded.Indices.data();
    for (size_t I = 0; I < Pixels; ++I)
      std::memcpy(rgba + I * 4, Colors[Index[I]], 4);
    return KELPIX_OK;
  });
}

}  // extern "C"

namespace {

// What the calls that give a page as a file share: the checks of the handle, the out-parameters
// and the page; then Make(Sti) hands the file out under the shield.
template <typename TMake>
int PageFile(const kelpix_image* Handle, int Page, void** Data, size_t* Size, TMake&& Make) {
  TImage* const Image = Find(Handle);
  if (Image == nullptr)
    return KELPIX_E_HANDLE;
  if (Data == nullptr || Size == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    int Width = 0;
    int Height = 0;
    const int Code = DecodableSize(Image->Sti, Page, Width, Height);
    return Code != KELPIX_OK ? Code : Make(Image->Sti);
  });
}

// What every call that puts a picture file on a page checks first: the handle, the file, the
// offsets and the page (-1: a new page); then Put(Image) runs under the shield.
template <typename TPut>
int PutFile(kelpix_image* Handle, int Page, const void* File, const int* Offset, TPut&& Put) {
  TImage* const Image = Find(Handle);
  if (Image == nullptr)
    return KELPIX_E_HANDLE;
  Image->LostPixels = 0;
  if (File == nullptr)
    return KELPIX_E_NULL;
  if (!OffsetFits(Offset))
    return KELPIX_E_RANGE;
  return Shielded([&]() -> int {
    if (Page >= 0 && Page >= Image->Sti.PageCount())
      return KELPIX_INDEX_RANGE;
    return Put(Image);
  });
}

}  // namespace

extern "C" {

int kelpix_page_bmp(const kelpix_image* handle, int page, void** data, size_t* size) {
  return PageFile(handle, page, data, size, [&](const TSti& Sti) -> int {
    TLargeBuffer File;
    {
      TPicture Picture;
      const TResult Decoded = Sti.DecodePage(page, Picture);
      if (!Decoded.Ok())
        return CodeOf(Decoded);
      const TResult Encoded = EncodeBmp(Picture, File);
      if (!Encoded.Ok())
        return CodeOf(Encoded);
    }
    return HandOut(File.Data(), File.Size(), data, size);
  });
}

int kelpix_palette_file(const kelpix_image* handle, const char* format, void** data, size_t* size) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (format == nullptr || data == nullptr || size == nullptr)
    return KELPIX_E_NULL;
  return Shielded([&]() -> int {
    const uint8_t* Palette = &image->Sti.Palette()[0][0];
    const std::string Format(format);
    if (Format == "act")
      return HandOut(Palette, PaletteSize, data, size);
    std::string Text;
    char Line[64];
    if (Format == "gpl") {
      Text = "GIMP Palette\nName: kelpix\nColumns: 16\n#\n";
      for (int Entry = 0; Entry < 256; ++Entry) {
        const uint8_t* Color = Palette + Entry * 3;
        std::snprintf(Line, sizeof Line, "%3d %3d %3d\tIndex %d\n", Color[0], Color[1], Color[2], Entry);
        Text += Line;
      }
    } else if (Format == "pal") {
      Text = "JASC-PAL\r\n0100\r\n256\r\n";
      for (int Entry = 0; Entry < 256; ++Entry) {
        const uint8_t* Color = Palette + Entry * 3;
        std::snprintf(Line, sizeof Line, "%d %d %d\r\n", Color[0], Color[1], Color[2]);
        Text += Line;
      }
    } else {
      return KELPIX_E_RANGE;
    }
    return HandOut(Text.data(), Text.size(), data, size);
  });
}

int kelpix_lost_pixels(const kelpix_image* handle, size_t* count) {
  TImage* const image = Find(handle);
  if (image == nullptr)
    return KELPIX_E_HANDLE;
  if (count == nullptr)
    return KELPIX_E_NULL;
  *count = image->LostPixels;
  return KELPIX_OK;
}

int kelpix_page_png(const kelpix_image* handle, int page, void** data, size_t* size) {
  return PageFile(handle, page, data, size, [&](const TSti& Sti) -> int {
    std::vector<uint8_t> File;
    const TResult Encoded = PagePng(Sti, page, File);
    if (!Encoded.Ok())
      return CodeOf(Encoded);
    return HandOut(File.data(), File.size(), data, size);
  });
}

namespace {

// A PNG file as a new page (Page -1) or in place of page Page.
int PutPng(kelpix_image* Handle, int Page, const void* Png, size_t Size, int Adapt, const int* Offset) {
  return PutFile(Handle, Page, Png, Offset, [&](TImage* Image) -> int {
    TPngPageOptions Options;
    Options.Adapt = Adapt != 0;
    Options.OffsetsGiven = Offset != nullptr;
    Options.DispX = Offset != nullptr ? Offset[0] : 0;
    Options.DispY = Offset != nullptr ? Offset[1] : 0;
    Options.MaxPixels = PixelLimit.load();
    const TResult Put =
        PutPngPage(Image->Sti, Page, static_cast<const uint8_t*>(Png), Size, Options, &Image->LostPixels);
    // The codec tells a file beyond the pixel limit by saying how many pixels it has "more than".
    if (Put.Code() == TResultCode::PageTooLarge && Put.Reason().find("more than") != std::string::npos)
      return static_cast<int>(KELPIX_E_PIXEL_LIMIT);
    return CodeOf(Put);
  });
}

}  // namespace

int kelpix_add_png(kelpix_image* image, const void* png, size_t size, int adapt, const int* offset, int* page_out) {
  const int Code = PutPng(image, -1, png, size, adapt, offset);
  if (Code == KELPIX_OK && page_out != nullptr)
    *page_out = Find(image)->Sti.PageCount() - 1;
  return Code;
}

int kelpix_replace_png(kelpix_image* image, int page, const void* png, size_t size, int adapt, const int* offset) {
  if (page < 0 && Find(image) != nullptr)
    return KELPIX_INDEX_RANGE;
  return PutPng(image, page, png, size, adapt, offset);
}

}  // extern "C"

namespace {

// A BMP file as a new page (Page -1) or in place of page Page, read as the add command reads it.
int PutBmp(kelpix_image* Handle, int Page, const void* Bmp, size_t Size, int Adapt, const int* Offset,
           const uint8_t* Transparent) {
  return PutFile(Handle, Page, Bmp, Offset, [&](TImage* Image) -> int {
    const uint8_t* const Data = static_cast<const uint8_t*>(Bmp);
    // The sides are known from the headers: a picture beyond the limit is refused before its
    // pixels are read.
    const TBmpHeader Header = DecodeBmpHeader(Data, Size, Size, MaxPageSide);
    if (Header.Result.Ok() && BeyondPixelLimit(Header.Width, Header.Height))
      return static_cast<int>(KELPIX_E_PIXEL_LIMIT);
    // A 24-bit file's rows are read where they lie, as blue, green, red.
    TPicture Picture;
    const TResult Decoded = ViewBmp(Data, Size, MaxPageSide, Picture);
    if (!Decoded.Ok())
      return CodeOf(Decoded);
    const int32_t DispX = Offset != nullptr ? Offset[0] : 0;
    const int32_t DispY = Offset != nullptr ? Offset[1] : 0;
    uint64_t Unmatched = 0;
    const TResult Put = Page < 0 ? Image->Sti.AddPage(Picture, std::string(), Adapt != 0, DispX, DispY,
                                                      TransparentChannel(Transparent, 0),
                                                      TransparentChannel(Transparent, 1),
                                                      TransparentChannel(Transparent, 2), false, &Unmatched)
                                 : Image->Sti.ReplacePage(Page, Picture, Adapt != 0, DispX, DispY, -1, -1, -1,
                                                          Offset == nullptr, &Unmatched);
    if (!Put.Ok())
      return CodeOf(Put);
    return NoteLostPixels(*Image, Page < 0 ? Image->Sti.PageCount() - 1 : Page, Picture, Adapt != 0, Unmatched);
  });
}

}  // namespace

extern "C" {

int kelpix_add_bmp(kelpix_image* image, const void* bmp, size_t size, int adapt, const int* offset,
                   const uint8_t* transparent, int* page_out) {
  const int Code = PutBmp(image, -1, bmp, size, adapt, offset, transparent);
  if (Code == KELPIX_OK && page_out != nullptr)
    *page_out = Find(image)->Sti.PageCount() - 1;
  return Code;
}

int kelpix_replace_bmp(kelpix_image* image, int page, const void* bmp, size_t size, int adapt, const int* offset) {
  if (page < 0 && Find(image) != nullptr)
    return KELPIX_INDEX_RANGE;
  return PutBmp(image, page, bmp, size, adapt, offset, nullptr);
}

}  // extern "C"
