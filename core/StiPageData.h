// The bytes of a page. A loaded page views the one buffer that holds the image as read, so that
// loading allocates nothing per page and never copies page data; a page that is encoded or set
// anew owns its bytes. Either way the bytes stay valid as long as the TPageData (or a copy of it)
// lives: a view shares the ownership of the buffer it points into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class TPageData {
public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const_iterator;

  TPageData() = default;
  // Owns Bytes. Not explicit: a page's data is set from a vector of bytes like the vector itself.
  TPageData(std::vector<uint8_t> Bytes) : Owned(std::move(Bytes)) {}
  // Views Length bytes at Start, which lie inside Buffer.
  TPageData(std::shared_ptr<const uint8_t[]> Buffer, const uint8_t* Start, size_t Length)
      : Buffer(std::move(Buffer)), Start(Start), Length(Length) {}

  const uint8_t* data() const { return Buffer ? Start : Owned.data(); }
  size_t size() const { return Buffer ? Length : Owned.size(); }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }

  // Equal bytes, whoever holds them.
  friend bool operator==(const TPageData& A, const TPageData& B) {
    return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size()) == 0);
  }
  friend bool operator!=(const TPageData& A, const TPageData& B) { return !(A == B); }

private:
  std::vector<uint8_t> Owned;
  std::shared_ptr<const uint8_t[]> Buffer;
  const uint8_t* Start = nullptr;
  size_t Length = 0;
};

// One piece of a longer run of bytes: Size bytes at Data.
struct TBytePiece {
  const void* Data;
  size_t Size;
};
