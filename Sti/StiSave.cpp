// Saving: the pages' data laid out anew, back to back in page-table order, followed by the bytes
// that followed the old data area; the whole image is written in one pass to a new file that
// replaces the old one only once it is complete.
#include "Sti/Sti.h"

#include "platform/ByteOrder.h"
#include "platform/Files.h"
#include "platform/LargeBuffer.h"
#include "platform/SafeFile.h"

#include <cstring>

static_assert(sizeof(TPaletteEntries) == PaletteSize, "the palette is written as one block");

namespace {

// The bytes of the saved 8-bit image: header, all 256 palette entries, the page table, the pages'
// data at their DataOffset values and then the kept trailing bytes. False when the image cannot be
// laid out: more pages than PageCount can describe, more data than a 32-bit DataOffset can reach,
// or a record whose Data does not hold DataLength bytes. Give(Size) gives the memory for the bytes,
// zeroed (a vector's, or a large buffer's whose zeroed pages are never cleared).
template <typename TGive>
bool LayOut(const TSti& Image, TGive&& Give) {
  const int Count = Image.HeaderPageCount();
  if (Count != Image.PageCount())
    return false;
  uint64_t Total = 0;
  for (int I = 0; I < Count; ++I) {
    const TStiRecord& Page = Image.Record(I);
    if (Page.Data.size() != Page.DataLength)
      return false;
    Total += Page.DataLength;
  }
  if (Total > UINT32_MAX)
    return false;
  const uint64_t DataArea = PageTableOffset + EntrySize * static_cast<uint64_t>(Count);
  const uint64_t Size = DataArea + Total + Image.Trailing().size();
  if (Size > SIZE_MAX)
    return false;

  const size_t Length = static_cast<size_t>(Size);
  // Always true (the data area starts behind header and palette); stated so that g++ sees it too,
  // which otherwise warns at -O3 that the palette copy may run past an empty buffer.
  if (Length < PageTableOffset)
    return false;
  uint8_t* Out = Give(Length);
  std::memcpy(Out, Image.Header(), HeaderSize);
  std::memcpy(Out + PaletteOffset, Image.Palette(), PaletteSize);
  bool Ok = true;
  for (int I = 0; I < Count; ++I) {
    const TStiRecord& Page = Image.Record(I);
    const size_t Entry = PageTableOffset + EntrySize * static_cast<size_t>(I);
    Ok = Ok && WriteLE(Out, Length, Entry + 0, 4, Page.DataOffset)
         && WriteLE(Out, Length, Entry + 4, 4, Page.DataLength)
         && WriteLE(Out, Length, Entry + 8, 2, static_cast<uint16_t>(Page.OffsetX))
         && WriteLE(Out, Length, Entry + 10, 2, static_cast<uint16_t>(Page.OffsetY))
         && WriteLE(Out, Length, Entry + 12, 2, static_cast<uint16_t>(Page.Height))
         && WriteLE(Out, Length, Entry + 14, 2, static_cast<uint16_t>(Page.Width));
    const uint64_t Start = DataArea + Page.DataOffset;
    if (!Ok || Start > Length || Page.DataLength > Length - Start)
      return false;
    if (Page.DataLength != 0)
      std::memcpy(Out + Start, Page.Data.data(), Page.DataLength);
  }
  // The bytes that followed the old data area, unchanged right after the new one.
  if (Ok && !Image.Trailing().empty())
    std::memcpy(Out + DataArea + Total, Image.Trailing().data(), Image.Trailing().size());
  return Ok;
}

}  // namespace

void TSti::UpdateOffsets() {
  Compact();
  uint32_t Total = 0;
  for (TPage& Page : Pages) {
    Page.Record.DataOffset = Total;
    Total += Page.Record.DataLength;
  }
  // PageCount keeps the low 16 bits; saving refuses a count that they cannot describe.
  WriteLE(HeaderBytes, HeaderSize, PageCountOffset, 2, static_cast<uint32_t>(Pages.size()) & 0xFFFFu);
  uint32_t Original = 0;
  uint32_t Stored = 0;
  ReadLE(HeaderBytes, HeaderSize, OriginalSizeOffset, 4, Original);
  ReadLE(HeaderBytes, HeaderSize, StoredSizeOffset, 4, Stored);
  if (Original == Stored)
    WriteLE(HeaderBytes, HeaderSize, OriginalSizeOffset, 4, Total);
  WriteLE(HeaderBytes, HeaderSize, StoredSizeOffset, 4, Total);
}

TResult TSti::SaveToMemory(std::vector<uint8_t>& Out) {
  // The 8-bit layout would destroy the picture of a 16-bit image; refused before anything changes.
  if (IsRgb())
    return Result::RgbImage;
  UpdateOffsets();
  const auto Give = [&Out](size_t Size) {
    Out.assign(Size, 0);
    return Out.data();
  };
  if (!LayOut(*this, Give))
    return Result::CannotCreate;
  return Result::Ok;
}

TResult TSti::Save(const std::string& Name) {
  if (Offset() != 0)
    return Result::NotAtStart;
  const std::string Target = Name.empty() ? File : Name;
  if (IsRgb())
    return Result::RgbImage;
  // As SaveToMemory, into a large buffer: a big image's bytes are not cleared and cost few page
  // faults.
  TLargeBuffer Bytes;
  TResult Laid = Result::Ok;
  UpdateOffsets();
  const auto Give = [&Bytes](size_t Size) {
    Bytes = TLargeBuffer(Size);
    return Bytes.Data();
  };
  if (!LayOut(*this, Give))
    Laid = Result::CannotCreate;
  // A missing file is reported before an image that cannot be laid out.
  if (!FileExists(Target))
    return Result::SaveMissing;
  if (Laid != Result::Ok)
    return Laid;
  // Saved back to the file it was read from, the file must still be the one read.
  TFileIdentity* Read = Target == File ? &ReadIdentity : nullptr;
  switch (SafeReplaceFile(Target, Bytes.Data(), Bytes.Size(), Read)) {
    case TReplaceResult::Replaced:
      return Result::Ok;
    case TReplaceResult::Missing:
      return Result::SaveMissing;
    case TReplaceResult::NotWritable:
    case TReplaceResult::Failed:
    case TReplaceResult::Changed:
      break;
  }
  return Result::CannotCreate;
}
