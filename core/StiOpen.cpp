// Loading an image from bytes in memory, held in one buffer that the pages view.
#include "core/Sti.h"

#include "core/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

using TBuffer = std::shared_ptr<const uint8_t[]>;

// Where the bytes after the data area of an 8-bit image start: after the pages' data, which ends at
// DataEnd, or after StoredSize from DataArea on when that reaches further and still lies inside the
// image, so that padding that StoredSize covers is not taken for trailing bytes.
uint64_t TrailingStart(const THeaderBytes& Header, uint64_t DataArea, uint64_t DataEnd, uint64_t Size) {
  uint32_t Stored = 0;
  ReadLE(Header, HeaderSize, StoredSizeOffset, 4, Stored);
  if (DataArea + Stored > DataEnd && DataArea + Stored <= Size)
    return DataArea + Stored;
  return DataEnd;
}

}  // namespace

TResult TSti::LoadFromBuffer(TBuffer Buffer, size_t Size, size_t Whole) {
  ClearPages();
  ColorCount = static_cast<int32_t>(PaletteEntries);
  const uint8_t* Bytes = Buffer.get();

  // The header keeps what there is of it, even when the bytes turn out to be no image.
  std::memset(HeaderBytes, 0, HeaderSize);
  if (Size != 0)
    std::memcpy(HeaderBytes, Bytes, std::min(Size, HeaderSize));
  if (Size < HeaderSize || std::memcmp(Bytes, StiMagic, sizeof StiMagic) != 0)
    return TResultCode::NotSti;

  if (Is16Bit()) {
    const int64_t Width = HeaderWidth();
    const int64_t Height = HeaderHeight();
    if (Width < 0 || Height < 0)
      return TResultCode::NotSti;
    const uint64_t Picture = static_cast<uint64_t>(Width * Height * 2);
    if (Whole < Size || Picture > Whole - HeaderSize)
      return TResultCode::NotSti;
    TStiRecord Page;
    // A picture left where it lies is read from there when it is wanted (io/StiFile.h).
    if (Picture <= Size - HeaderSize)
      Page.Data = TPageData(std::move(Buffer), Bytes + HeaderSize, static_cast<size_t>(Picture));
    Pages.push_back(TPage{TPageName{std::string(), 0}, std::move(Page), false});
    Names.Reset(1);
    SlotsRenumbered(1);
    return TResultCode::Ok;
  }

  // The palette of an 8-bit image is taken once header and palette are there, even when the page
  // table turns out damaged; a 16-bit image has none and leaves the palette as it was.
  if (Size < PageTableOffset)
    return TResultCode::NotSti;
  ChangeEntries(0, PaletteEntries, Bytes + PaletteOffset);
  // The bytes after the data area are kept as they are, for saving to write them back.
  const auto KeepTrailing = [&](uint64_t DataArea, uint64_t DataEnd) {
    const uint64_t End = TrailingStart(HeaderBytes, DataArea, DataEnd, Size);
    if (End < Size)
      TrailingBytes = TPageData(Buffer, Bytes + End, static_cast<size_t>(Size - End));
  };
  const int Count = HeaderPageCount();
  if (Count <= 0) {
    KeepTrailing(PageTableOffset, PageTableOffset);
    return TResultCode::Ok;
  }
  const uint64_t DataArea = PageTableOffset + EntrySize * static_cast<uint64_t>(Count);
  if (DataArea > Size)
    return TResultCode::NotSti;

  // The table itself lies inside the bytes, so the pages reserved are bounded by the size of the
  // file. Each entry is checked before its page is made, and a bad one empties the table again.
  // Pages that share their data view the same bytes, so sharing costs no memory and needs no bound.
  Pages.reserve(static_cast<size_t>(Count));
  uint64_t DataEnd = DataArea;
  const uint8_t* Table = Bytes + PageTableOffset;
  for (int I = 0; I < Count; ++I) {
    // One entry's fields, each read within the entry's 16 bytes.
    TByteReader Reader(Table + EntrySize * static_cast<size_t>(I), EntrySize);
    TPage& Page = Pages.emplace_back();
    TStiRecord& Record = Page.Record;
    Record.DataOffset = Reader.U32();
    Record.DataLength = Reader.U32();
    Record.OffsetX = Reader.S16();
    Record.OffsetY = Reader.S16();
    Record.Height = Reader.S16();
    Record.Width = Reader.S16();
    const uint64_t Start = DataArea + Record.DataOffset;
    if (!Reader.Good() || Start > Size || Record.DataLength > Size - Start) {
      ClearPages();
      return TResultCode::NotSti;
    }
    Record.Data = TPageData(Buffer, Bytes + Start, Record.DataLength);
    Page.Name.Number = I;
    DataEnd = std::max<uint64_t>(DataEnd, Start + Record.DataLength);
  }
  Names.Reset(Count);
  SlotsRenumbered(Count);
  KeepTrailing(DataArea, DataEnd);
  return TResultCode::Ok;
}

TResult TSti::LoadFromMemory(const uint8_t* Data, size_t Size) {
  std::shared_ptr<uint8_t[]> Copy(new uint8_t[Size]);
  if (Size != 0)
    std::memcpy(Copy.get(), Data, Size);
  return LoadFromBuffer(std::move(Copy), Size, Size);
}
