// Loading an image: from memory, or from a file read into one buffer. The pages view that buffer.
#include "core/Sti.h"

#include "core/ByteOrder.h"
#include "io/Files.h"
#include "core/LargeBuffer.h"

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

// Reads Count bytes at the handle's current position into Target.
bool ReadExactly(THandle Handle, uint8_t* Target, size_t Count) {
  return Count == 0 || FileRead(Handle, Target, Count) == static_cast<int64_t>(Count);
}

}  // namespace

TResult TSti::Load(TBuffer Buffer, size_t Size, size_t Whole) {
  ClearPages();
  PictureInFile = 0;
  ColorCount = static_cast<int32_t>(PaletteEntries);
  const uint8_t* Bytes = Buffer.get();

  // The header keeps what there is of it, even when the bytes turn out to be no image.
  std::memset(HeaderBytes, 0, HeaderSize);
  if (Size != 0)
    std::memcpy(HeaderBytes, Bytes, std::min(Size, HeaderSize));
  if (Size < HeaderSize || std::memcmp(Bytes, StiMagic, sizeof StiMagic) != 0)
    return Result::NotSti;

  if (IsRgb()) {
    const int64_t Width = HeaderWidth();
    const int64_t Height = HeaderHeight();
    if (Width < 0 || Height < 0)
      return Result::NotSti;
    const uint64_t Picture = static_cast<uint64_t>(Width * Height * 2);
    if (Picture > Whole - HeaderSize)
      return Result::NotSti;
    TStiRecord Page;
    // A picture that Open left in the file is read from there when it is wanted (StiRgb.cpp).
    if (Picture > Size - HeaderSize)
      PictureInFile = Picture;
    else
      Page.Data = TPageData(std::move(Buffer), Bytes + HeaderSize, static_cast<size_t>(Picture));
    Pages.push_back(TPage{std::string(), std::move(Page), 0, false});
    NumbersInPlace = 1;
    return Result::Ok;
  }

  // The palette of an 8-bit image is taken once header and palette are there, even when the page
  // table turns out damaged; a 16-bit image has none and leaves the palette as it was.
  if (Size < PageTableOffset)
    return Result::NotSti;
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
    return Result::Ok;
  }
  const uint64_t DataArea = PageTableOffset + EntrySize * static_cast<uint64_t>(Count);
  if (DataArea > Size)
    return Result::NotSti;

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
      return Result::NotSti;
    }
    Record.Data = TPageData(Buffer, Bytes + Start, Record.DataLength);
    Page.Number = I;
    DataEnd = std::max<uint64_t>(DataEnd, Start + Record.DataLength);
  }
  NumbersInPlace = Count;
  KeepTrailing(DataArea, DataEnd);
  return Result::Ok;
}

TResult TSti::LoadFromMemory(const uint8_t* Data, size_t Size) {
  File.clear();
  Start = 0;
  ReadIdentity = TFileIdentity();
  std::shared_ptr<uint8_t[]> Copy(new uint8_t[Size]);
  if (Size != 0)
    std::memcpy(Copy.get(), Data, Size);
  return Load(std::move(Copy), Size, Size);
}

TResult TSti::Open(const std::string& Name, int32_t Position, bool LeaveRgbPicture) {
  ClearPages();
  PictureInFile = 0;
  ColorCount = static_cast<int32_t>(PaletteEntries);
  File = Name;
  Start = Position;
  ReadIdentity = TFileIdentity();
  const THandle Handle = FileOpenRead(File);
  if (Handle == InvalidHandle)
    return Result::CannotOpen;
  // Taken before reading, from the handle read with, so that a change during the read shows too.
  ReadIdentity = FileIdentityOf(Handle);

  // The image is the file from Position on, read in two calls: the header and palette first, so
  // that a file that is no image is not read further, then the rest behind them into the same
  // buffer. Nothing is ever read past the bytes that the file holds.
  TResult Code = Result::CannotOpen;
  const int64_t Length = FileLength(Handle);
  if (Length >= 0 && static_cast<uint64_t>(Length) <= SIZE_MAX) {
    const size_t Size = Start >= 0 && Start < Length ? static_cast<size_t>(Length - Start) : 0;
    const size_t HeadSize = std::min(Size, PageTableOffset);
    uint8_t Head[PageTableOffset];
    if (Size == 0 || (FileSeek(Handle, Start) == Start && ReadExactly(Handle, Head, HeadSize))) {
      const bool Image = HeadSize >= sizeof StiMagic && std::memcmp(Head, StiMagic, sizeof StiMagic) == 0;
      const bool Leave = LeaveRgbPicture && Image && HeadSize >= HeaderSize && Head[FlagsOffset] == RgbFlag;
      const size_t Taken = Image && !Leave ? Size : HeadSize;
      // A large buffer, so that a big file costs few page faults; the pages share its ownership.
      const auto Owner = std::make_shared<TLargeBuffer>(Taken);
      uint8_t* Bytes = Owner->Data();
      if (HeadSize != 0)
        std::memcpy(Bytes, Head, HeadSize);
      if (ReadExactly(Handle, Bytes + HeadSize, Taken - HeadSize))
        Code = Load(TBuffer(Owner, Bytes), Taken, Size);
    }
  }
  FileClose(Handle);
  return Code;
}
