/*
 * Builds STI file bytes for tests and takes saved ones apart using raw offsets alone: a 64-byte
 * header, a 768-byte palette, a table of 16-byte page entries from offset 832, then the pages'
 * data. MakeSti writes the palette, table and data first and the header's sizes, page count and
 * byte overrides last, so the overrides win over anything the pages imply. MakeSti8 and MakeSti16
 * are shorthands. ReadSavedPages checks the same layout in reverse, collecting each departure as a
 * fault string and stopping early only when a page's data runs past the end of the file.
 */
#include "testkit/StiFiles.h"

#include <algorithm>

namespace {

constexpr size_t HeaderBytes = 64;
// The palette ends here: 64 header bytes plus 256 entries of 3 bytes.
constexpr size_t TableAt = 832;
constexpr size_t EntryBytes = 16;

TBytes Header() {
  TBytes Bytes(HeaderBytes, 0);
  Bytes[0] = 'S';
  Bytes[1] = 'T';
  Bytes[2] = 'C';
  Bytes[3] = 'I';
  return Bytes;
}

}  // namespace

// Entry i differs from every other because its red is i; entry 40, for example, is (40, 215, 24).
TBytes DistinctPalette() {
  TBytes Palette(768);
  for (int I = 0; I < 256; ++I) {
    Palette[static_cast<size_t>(I) * 3] = static_cast<uint8_t>(I);
    Palette[static_cast<size_t>(I) * 3 + 1] = static_cast<uint8_t>(255 - I);
    Palette[static_cast<size_t>(I) * 3 + 2] = static_cast<uint8_t>((I * 7) & 255);
  }
  return Palette;
}

TBytes MakeSti(const TSti8Layout& Layout) {
  TBytes Bytes = Header();
  Bytes.resize(TableAt, 0);
  // A shorter palette leaves the remaining bytes 0, and bytes past 768 are dropped.
  std::copy_n(Layout.Palette.begin(), std::min<size_t>(Layout.Palette.size(), 768), Bytes.begin() + 64);
  // The data area starts right after the table; with 3 pages that is 832 + 48 = 880.
  const size_t DataArea = TableAt + EntryBytes * Layout.Pages.size();
  Bytes.resize(DataArea, 0);
  uint32_t Running = 0;
  uint32_t Total = 0;
  for (size_t I = 0; I < Layout.Pages.size(); ++I) {
    const TTestPage& Page = Layout.Pages[I];
    const bool Given = Layout.DataArea.has_value();
    // An explicit offset wins. With a given data area an unset offset is 0; otherwise the page
    // goes where the previous automatically placed pages ended.
    const uint32_t Offset = Page.DataOffset >= 0 ? static_cast<uint32_t>(Page.DataOffset) : Given ? 0 : Running;
    const uint32_t Length = Page.DataLength >= 0 ? static_cast<uint32_t>(Page.DataLength)
                                                 : static_cast<uint32_t>(Page.Data.size());
    const size_t Entry = TableAt + EntryBytes * I;
    PutLE(Bytes, Entry, 4, Offset);
    PutLE(Bytes, Entry + 4, 4, Length);
    PutLE(Bytes, Entry + 8, 2, static_cast<uint16_t>(Page.OffsetX));
    PutLE(Bytes, Entry + 10, 2, static_cast<uint16_t>(Page.OffsetY));
    PutLE(Bytes, Entry + 12, 2, static_cast<uint16_t>(Page.Height));
    PutLE(Bytes, Entry + 14, 2, static_cast<uint16_t>(Page.Width));
    // Total sums the entries' lengths, not the bytes written, so an explicit DataLength also
    // changes the default header sizes.
    Total += Length;
    if (Given)
      continue;
    // The vector only grows, so data already placed further on by an earlier page is kept; any
    // gaps stay 0.
    if (Bytes.size() < DataArea + Offset + Page.Data.size())
      Bytes.resize(DataArea + Offset + Page.Data.size(), 0);
    std::copy(Page.Data.begin(), Page.Data.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(DataArea + Offset));
    // Only automatically placed pages advance Running, so a page at an explicit offset does not
    // move the ones after it. Two plain pages of 3 and 4 bytes get offsets 0 and 3.
    if (Page.DataOffset < 0)
      Running += static_cast<uint32_t>(Page.Data.size());
  }
  if (Layout.DataArea)
    Bytes.insert(Bytes.end(), Layout.DataArea->begin(), Layout.DataArea->end());
  Bytes.insert(Bytes.end(), Layout.Trailing.begin(), Layout.Trailing.end());
  // A size of -1 selects Total; any other value is written as given, which is how damaged files
  // are made.
  PutLE(Bytes, 4, 4, static_cast<uint32_t>(Layout.OriginalSize >= 0 ? Layout.OriginalSize : Total));
  PutLE(Bytes, 8, 4, static_cast<uint32_t>(Layout.StoredSize >= 0 ? Layout.StoredSize : Total));
  const int16_t Count = Layout.PageCount ? *Layout.PageCount : static_cast<int16_t>(Layout.Pages.size());
  PutLE(Bytes, 28, 2, static_cast<uint16_t>(Count));
  // The overrides come last so that they can overwrite any field set above; positions at 64 or
  // beyond are ignored.
  for (const auto& [At, Value] : Layout.HeaderBytes)
    if (At < HeaderBytes)
      Bytes[At] = Value;
  return Bytes;
}

TBytes MakeSti8(const std::vector<TTestPage>& Pages, const TBytes& Palette, int64_t OriginalSize,
                int64_t StoredSize) {
  TSti8Layout Layout;
  Layout.Pages = Pages;
  Layout.Palette = Palette;
  Layout.OriginalSize = OriginalSize;
  Layout.StoredSize = StoredSize;
  return MakeSti(Layout);
}

// Only the header and the words are written: there is no palette or page table, and nothing checks
// that Words holds Width × Height entries.
TBytes MakeSti16(int16_t Width, int16_t Height, const std::vector<uint16_t>& Words, const TBytes& Trailing) {
  TBytes Bytes = Header();
  Bytes[16] = 4;
  PutLE(Bytes, 20, 2, static_cast<uint16_t>(Height));
  PutLE(Bytes, 22, 2, static_cast<uint16_t>(Width));
  Bytes.resize(HeaderBytes + 2 * Words.size());
  for (size_t I = 0; I < Words.size(); ++I)
    PutLE(Bytes, HeaderBytes + 2 * I, 2, Words[I]);
  Bytes.insert(Bytes.end(), Trailing.begin(), Trailing.end());
  return Bytes;
}

// For example, Seed 2 with Length 3 gives width 5, height 11, offsets -7 and 23, and data 75, 78,
// 81.
TTestPage DistinctPage(int Seed, size_t Length) {
  TTestPage Page;
  Page.Width = static_cast<int16_t>(3 + Seed);
  Page.Height = static_cast<int16_t>(7 + 2 * Seed);
  Page.OffsetX = static_cast<int16_t>(-5 - Seed);
  Page.OffsetY = static_cast<int16_t>(11 * Seed + 1);
  for (size_t I = 0; I < Length; ++I)
    Page.Data.push_back(static_cast<uint8_t>(Seed * 37 + static_cast<int>(I) * 3 + 1));
  return Page;
}

std::vector<TSavedPage> ReadSavedPages(const TBytes& File, std::vector<std::string>& Faults) {
  std::vector<TSavedPage> Pages;
  // A shorter file cannot hold the header and palette, so no page is read.
  if (File.size() < TableAt) {
    Faults.push_back("saved file of " + std::to_string(File.size()) + " bytes is shorter than header and palette");
    return Pages;
  }
  const int16_t Count = static_cast<int16_t>(GetLE(File, 28, 2));
  // A negative count is taken as no entries, and the loop then reads none.
  const size_t DataArea = TableAt + EntryBytes * static_cast<size_t>(Count < 0 ? 0 : Count);
  uint32_t Running = 0;
  for (int I = 0; I < Count; ++I) {
    const size_t Entry = TableAt + EntryBytes * static_cast<size_t>(I);
    TSavedPage Page;
    Page.DataOffset = GetLE(File, Entry, 4);
    const uint32_t Length = GetLE(File, Entry + 4, 4);
    Page.OffsetX = static_cast<int16_t>(GetLE(File, Entry + 8, 2));
    Page.OffsetY = static_cast<int16_t>(GetLE(File, Entry + 10, 2));
    Page.Height = static_cast<int16_t>(GetLE(File, Entry + 12, 2));
    Page.Width = static_cast<int16_t>(GetLE(File, Entry + 14, 2));
    // A misplaced page is only reported; its data is still read from where its entry points.
    if (Page.DataOffset != Running)
      Faults.push_back("page " + std::to_string(I) + " is not back to back with the one before");
    const size_t Start = DataArea + Page.DataOffset;
    // The check uses a subtraction so that a huge Length cannot wrap the sum. On failure the pages
    // read so far are returned, without this one.
    if (Start > File.size() || Length > File.size() - Start) {
      Faults.push_back("data of page " + std::to_string(I) + " lies beyond the end of the file");
      return Pages;
    }
    Page.Data.assign(File.begin() + static_cast<std::ptrdiff_t>(Start),
                     File.begin() + static_cast<std::ptrdiff_t>(Start + Length));
    Running += Length;
    Pages.push_back(Page);
  }
  // OriginalSize at offset 4 is not checked here; only StoredSize must match the summed lengths.
  if (GetLE(File, 8, 4) != Running)
    Faults.push_back("StoredSize is " + std::to_string(GetLE(File, 8, 4)) + ", the pages hold " +
                     std::to_string(Running));
  // The file size is measured against the summed lengths, so trailing bytes show up here as a
  // fault.
  if (File.size() != DataArea + Running)
    Faults.push_back("the file does not end with the last page's data");
  return Pages;
}
