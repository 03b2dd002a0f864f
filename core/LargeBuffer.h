// A move-only block of zeroed bytes for the few large arrays of a run: a picture's pixels, a whole
// file, a BMP file being written. Many small objects keep using the standard allocator.
//
// On Linux a buffer of LargeBufferThreshold bytes or more is mapped straight from the system,
// aligned to 2 MiB and advised for transparent huge pages, so that touching it costs one page fault
// per 2 MiB instead of one per 4 KiB. On the development VM a fault costs far more than the copy
// of a page: measured there, getting 48 MiB (a 4096 x 4096 picture) and filling it once takes about
// 11 ms this way and about 35 ms from calloc, and the whole 16-bit extract of that size, which
// fills a picture and a BMP file of 48 MiB each, about half the time it takes with plain heap
// memory. Mapped memory is zero already, so it is never cleared. Smaller buffers, and every buffer
// elsewhere, come from calloc.
//
// Under AddressSanitizer the mapped bytes past Size() are poisoned, so an over-read of the buffer is
// reported as it would be for a heap block. The code is otherwise the same in every build.
#pragma once

#include <cstddef>
#include <cstdint>

// Advises the whole 2 MiB pages within Size bytes at Data, memory that the standard allocator gave
// (a vector's reserved room, say), for transparent huge pages as the mapped buffers below are, so
// that filling it costs one page fault per 2 MiB. Advice only: blocks under the large-buffer
// threshold, and systems without such advice, are left as they are.
void AdviseHugePages(void* Data, size_t Size);

class TLargeBuffer {
public:
  // Buffers of at least this size are mapped from the system (on Linux).
  static constexpr size_t LargeBufferThreshold = size_t{1} << 20;

  TLargeBuffer() = default;
  // Size zeroed bytes. Raises std::bad_alloc when the system gives no memory.
  explicit TLargeBuffer(size_t Size);
  TLargeBuffer(TLargeBuffer&& Other) noexcept;
  TLargeBuffer& operator=(TLargeBuffer&& Other) noexcept;
  TLargeBuffer(const TLargeBuffer&) = delete;
  TLargeBuffer& operator=(const TLargeBuffer&) = delete;
  ~TLargeBuffer();

  uint8_t* Data() { return Bytes; }
  const uint8_t* Data() const { return Bytes; }
  size_t Size() const { return Length; }
  bool Empty() const { return Length == 0; }
  // True when the bytes were mapped from the system rather than taken from the heap.
  bool Mapped() const { return MappedLength != 0; }

private:
  void Release() noexcept;

  uint8_t* Bytes = nullptr;
  size_t Length = 0;
  size_t MappedLength = 0;  // the length of the mapping, 0 for heap memory
};
