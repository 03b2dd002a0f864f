// For the fuzz targets: a check that stops the run with a message, and marking bytes that must not
// be touched.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELPIX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KELPIX_FUZZ_ASAN)
#define KELPIX_FUZZ_ASAN 1
#endif
#ifdef KELPIX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

// A property every input must keep. A broken one aborts, which libFuzzer reports as a crash and
// the replay driver as a failed test.
#define FUZZ_CHECK(Condition)                                                                   \
  do {                                                                                          \
    if (!(Condition)) {                                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #Condition);       \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)

namespace Fuzz {

// Marks bytes as not to be touched: any access to them is reported by AddressSanitizer. Without it
// these do nothing.
inline void Poison(const void* Data, size_t Size) {
#ifdef KELPIX_FUZZ_ASAN
  ASAN_POISON_MEMORY_REGION(Data, Size);
#else
  (void)Data;
  (void)Size;
#endif
}
inline void Unpoison(const void* Data, size_t Size) {
#ifdef KELPIX_FUZZ_ASAN
  ASAN_UNPOISON_MEMORY_REGION(Data, Size);
#else
  (void)Data;
  (void)Size;
#endif
}

}  // namespace Fuzz
