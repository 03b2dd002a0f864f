// Saving: the pages' data laid out anew, back to back in page-table order, followed by the bytes
// that followed the old data area; as one buffer, or as pieces that leave the pages' data where it
// lies, for a writer that takes them in turn.
#include "core/Sti.h"

#include "core/ByteOrder.h"

#include <cstring>

static_assert(sizeof(TPaletteEntries) == PaletteSize, "the palette is written as one block");

namespace {

// Lays Image out as Out, after setting its offsets (UpdateOffsets). False when the image cannot be
// laid out: more pages than PageCount can describe, more data than a 32-bit DataOffset can reach,
// a record whose Data does not hold DataLength bytes, or one whose DataOffset is not where its data
// goes.
bool LayOut(TSti& Image, TSavedImage& Out) {
  Image.UpdateOffsets();
  std::vector<uint8_t>& Head = Out.Head;
  std::vector<TBytePiece>& Pieces = Out.Pieces;
  const int Count = Image.HeaderPageCount();
  if (Count != Image.PageCount())
    return false;
  const size_t DataArea = PageTableOffset + EntrySize * static_cast<size_t>(Count);
  Head.assign(DataArea, 0);
  std::memcpy(Head.data(), Image.Header(), HeaderSize);
  std::memcpy(Head.data() + PaletteOffset, Image.Palette(), PaletteSize);
  Pieces.clear();
  Pieces.reserve(static_cast<size_t>(Count) + 2);
  Pieces.push_back({Head.data(), Head.size()});
  const auto Add = [&Pieces](const uint8_t* Data, size_t Length) {
    if (Length == 0)
      return;
    TBytePiece& Last = Pieces.back();
    if (static_cast<const uint8_t*>(Last.Data) + Last.Size == Data)
      Last.Size += Length;
    else
      Pieces.push_back({Data, Length});
  };
  uint64_t Total = 0;
  bool Ok = true;
  for (int I = 0; I < Count && Ok; ++I) {
    const TStiRecord& Page = Image.Record(I);
    const size_t Entry = PageTableOffset + EntrySize * static_cast<size_t>(I);
    Ok = Page.Data.size() == Page.DataLength && Page.DataOffset == Total
         && WriteLE(Head.data(), Head.size(), Entry + 0, 4, Page.DataOffset)
         && WriteLE(Head.data(), Head.size(), Entry + 4, 4, Page.DataLength)
         && WriteLE(Head.data(), Head.size(), Entry + 8, 2, static_cast<uint16_t>(Page.OffsetX))
         && WriteLE(Head.data(), Head.size(), Entry + 10, 2, static_cast<uint16_t>(Page.OffsetY))
         && WriteLE(Head.data(), Head.size(), Entry + 12, 2, static_cast<uint16_t>(Page.Height))
         && WriteLE(Head.data(), Head.size(), Entry + 14, 2, static_cast<uint16_t>(Page.Width));
    Total += Page.DataLength;
    Add(Page.Data.data(), Page.DataLength);
  }
  // The bytes that followed the old data area, unchanged right after the new one.
  Add(Image.Trailing().data(), Image.Trailing().size());
  const uint64_t Whole = DataArea + Total + Image.Trailing().size();
  if (!Ok || Total > UINT32_MAX || Whole > SIZE_MAX)
    return false;
  Out.Size = static_cast<size_t>(Whole);
  return true;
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

TResult TSti::SaveToPieces(TSavedImage& Out) {
  // The 8-bit layout would destroy the picture of a 16-bit image; refused before anything changes.
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  return LayOut(*this, Out) ? TResultCode::Ok : TResultCode::CannotLayOut;
}

TResult TSti::SaveToMemory(std::vector<uint8_t>& Out) {
  TSavedImage Layout;
  const TResult Laid = SaveToPieces(Layout);
  if (Laid != TResultCode::Ok)
    return Laid;
  Out.resize(Layout.Size);
  size_t At = 0;
  for (const TBytePiece& Piece : Layout.Pieces) {
    std::memcpy(Out.data() + At, Piece.Data, Piece.Size);
    At += Piece.Size;
  }
  return TResultCode::Ok;
}
