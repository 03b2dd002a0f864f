/*
 * Hands out and frees the zeroed byte blocks of TLargeBuffer: on Linux a block of at least the
 * threshold is an anonymous mapping aligned to HugePage and advised for huge pages, and any other
 * block comes from calloc. The constructor sets MappedLength only for a mapping, and Release reads
 * it to choose munmap or free. Moves hand over all three fields and leave the source empty, and
 * move assignment releases its own block first. Under AddressSanitizer the mapped tail past Size
 * is poisoned on allocation and unpoisoned before the unmapping.
 */
#include "core/LargeBuffer.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#define KELPIX_MAPPED_BUFFERS 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KELPIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELPIX_ASAN 1
#endif
#endif
#ifdef KELPIX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

#ifdef KELPIX_MAPPED_BUFFERS
// 2 << 20 bytes, which is 2 MiB.
constexpr size_t HugePage = size_t{2} << 20;

// A mapping of Length bytes (a multiple of HugePage) that starts on a HugePage boundary, or null.
// More is mapped than asked for, and the unaligned head and the tail beyond are given back.
uint8_t* MapAligned(size_t Length) {
  // One extra HugePage ensures that an aligned start with Length bytes after it lies inside the
  // mapping: if Raw is 4 KiB past a boundary, Head is 2 MiB − 4 KiB and Tail is 4 KiB.
  const size_t Asked = Length + HugePage;
  void* Start = ::mmap(nullptr, Asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Start == MAP_FAILED)
    return nullptr;
  const uintptr_t Raw = reinterpret_cast<uintptr_t>(Start);
  const uintptr_t Aligned = (Raw + HugePage - 1) / HugePage * HugePage;
  const size_t Head = Aligned - Raw;
  const size_t Tail = Asked - Head - Length;
  if (Head != 0)
    ::munmap(Start, Head);
  if (Tail != 0)
    ::munmap(reinterpret_cast<void*>(Aligned + Length), Tail);
  // Advice only: where huge pages are not available the mapping works with small pages.
  ::madvise(reinterpret_cast<void*>(Aligned), Length, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(Aligned);
}
#endif

}  // namespace

void AdviseHugePages(void* Data, size_t Size) {
#ifdef KELPIX_MAPPED_BUFFERS
  if (Data == nullptr || Size < TLargeBuffer::LargeBufferThreshold)
    return;
  const uintptr_t Start = reinterpret_cast<uintptr_t>(Data);
  const uintptr_t First = (Start + HugePage - 1) / HugePage * HugePage;
  // First rounds up and End rounds down, so only whole pages are advised and the partial pages at
  // either end are left alone.
  const uintptr_t End = (Start + Size) / HugePage * HugePage;
  if (End > First)
    ::madvise(reinterpret_cast<void*>(First), End - First, MADV_HUGEPAGE);
#else
  (void)Data;
  (void)Size;
#endif
}

TLargeBuffer::TLargeBuffer(size_t Size) {
  if (Size == 0)
    return;
#ifdef KELPIX_MAPPED_BUFFERS
  if (Size >= LargeBufferThreshold) {
    // Rounding up and MapAligned's extra page each add less than one HugePage, so this bound keeps
    // both sums from overflowing.
    if (Size > SIZE_MAX - 2 * HugePage)
      throw std::bad_alloc();
    // Size 3 MiB gives Rounded 4 MiB, with Length at 3 MiB and the last 1 MiB poisoned.
    const size_t Rounded = (Size + HugePage - 1) / HugePage * HugePage;
    Bytes = MapAligned(Rounded);
    if (Bytes == nullptr)
      throw std::bad_alloc();
    Length = Size;
    MappedLength = Rounded;
#ifdef KELPIX_ASAN
    ASAN_POISON_MEMORY_REGION(Bytes + Size, Rounded - Size);
#endif
    return;
  }
#endif
  Bytes = static_cast<uint8_t*>(std::calloc(Size, 1));
  if (Bytes == nullptr)
    throw std::bad_alloc();
  Length = Size;
}

TLargeBuffer::TLargeBuffer(TLargeBuffer&& Other) noexcept
    : Bytes(std::exchange(Other.Bytes, nullptr)),
      Length(std::exchange(Other.Length, 0)),
      MappedLength(std::exchange(Other.MappedLength, 0)) {}

TLargeBuffer& TLargeBuffer::operator=(TLargeBuffer&& Other) noexcept {
  if (this != &Other) {
    // The self-move check keeps a buffer from freeing the block it would then take back.
    Release();
    Bytes = std::exchange(Other.Bytes, nullptr);
    Length = std::exchange(Other.Length, 0);
    MappedLength = std::exchange(Other.MappedLength, 0);
  }
  return *this;
}

TLargeBuffer::~TLargeBuffer() {
  Release();
}

void TLargeBuffer::Release() noexcept {
  if (Bytes == nullptr)
    return;
#ifdef KELPIX_MAPPED_BUFFERS
  if (MappedLength != 0) {
#ifdef KELPIX_ASAN
    // The address range may be mapped again later; its shadow must not stay poisoned.
    ASAN_UNPOISON_MEMORY_REGION(Bytes, MappedLength);
#endif
    ::munmap(Bytes, MappedLength);
  } else {
    std::free(Bytes);
  }
#else
  std::free(Bytes);
#endif
  // The fields are reset so that a later Release, such as the destructor's after a move
  // assignment, does nothing.
  Bytes = nullptr;
  Length = 0;
  MappedLength = 0;
}
