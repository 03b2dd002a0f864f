// STI files made in memory, and saved files taken apart again. Only the byte layout of the format
// is used here, never the image object, so the files are independent of the code under test.
#pragma once

#include "testkit/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One page of an 8-bit image as a test describes it.
struct TTestPage {
  int16_t Width = 0;
  int16_t Height = 0;
  int16_t OffsetX = 0;
  int16_t OffsetY = 0;
  TBytes Data;
  // When set, the entry's DataOffset; otherwise the pages' data lie back to back.
  int64_t DataOffset = -1;
  // When set, the entry's DataLength; otherwise the length of Data.
  int64_t DataLength = -1;
};

// A palette of 256 distinct colours: entry i is (i, 255 - i, (i * 7) & 255).
TBytes DistinctPalette();

// Everything an 8-bit image file holds, with the fields that tests of damaged files change.
struct TSti8Layout {
  std::vector<TTestPage> Pages;
  TBytes Palette = DistinctPalette();  // up to 768 bytes red, green, blue; the rest stays 0
  int64_t OriginalSize = -1;           // -1: the total length of the pages' data
  int64_t StoredSize = -1;             // -1: the same
  std::optional<int16_t> PageCount;    // the header's count; unset: the number of pages
  std::vector<std::pair<size_t, uint8_t>> HeaderBytes;  // other header bytes, set last
  // When set, the data area exactly as given: the entries come from the pages' DataOffset (0 when
  // unset) and DataLength, and the pages' Data are not written.
  std::optional<TBytes> DataArea;
  TBytes Trailing;  // bytes after the data area
};

// The bytes of an 8-bit image. Without a DataArea, data at explicit offsets is placed in a data
// area sized to hold it.
TBytes MakeSti(const TSti8Layout& Layout);
TBytes MakeSti8(const std::vector<TTestPage>& Pages, const TBytes& Palette = DistinctPalette(),
                int64_t OriginalSize = -1, int64_t StoredSize = -1);
// The bytes of a 16-bit image of Width × Height words, top row first; Trailing follows them.
TBytes MakeSti16(int16_t Width, int16_t Height, const std::vector<uint16_t>& Words, const TBytes& Trailing = {});

// A page whose fields and data all differ from those of any other page of another Seed.
TTestPage DistinctPage(int Seed, size_t Length);

// One page as found in a saved file.
struct TSavedPage {
  uint32_t DataOffset = 0;
  int16_t OffsetX = 0;
  int16_t OffsetY = 0;
  int16_t Height = 0;
  int16_t Width = 0;
  TBytes Data;
};

// The pages of a saved 8-bit image. Each way in which the file is not laid out as saving lays it
// out is added to Faults: the entries after the palette, the pages' data back to back in table
// order from DataOffset 0, StoredSize their total, and nothing after the last page's data.
std::vector<TSavedPage> ReadSavedPages(const TBytes& File, std::vector<std::string>& Faults);
