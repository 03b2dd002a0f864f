// Fuzz target: saving a whole STI file and saving it again.
//
// The image is opened, saved to a scratch file, that file opened and saved to a second one: both
// saved files must be identical, and the image read back must hold the same header, palette and
// pages as the image that was saved. A 16-bit image is refused by Save with 17 and nothing written.
#include "testkit/Bytes.h"
#include "testkit/FuzzCheck.h"

#include "core/Sti.h"
#include "io/StiFile.h"

#include <algorithm>
#include <cstring>

namespace {

void CheckSameImage(const TSti& Saved, const TSti& Reopened) {
  FUZZ_CHECK(std::memcmp(Saved.Header(), Reopened.Header(), HeaderSize) == 0);
  FUZZ_CHECK(std::memcmp(Saved.Palette(), Reopened.Palette(), PaletteSize) == 0);
  FUZZ_CHECK(Saved.PageCount() == Reopened.PageCount());
  for (int I = 0; I < Saved.PageCount(); ++I) {
    const TStiRecord& A = Saved.Record(I);
    const TStiRecord& B = Reopened.Record(I);
    FUZZ_CHECK(A.DataOffset == B.DataOffset && A.DataLength == B.DataLength);
    FUZZ_CHECK(A.OffsetX == B.OffsetX && A.OffsetY == B.OffsetY);
    FUZZ_CHECK(A.Width == B.Width && A.Height == B.Height);
    FUZZ_CHECK(A.Data == B.Data);
  }
  FUZZ_CHECK(Saved.Trailing() == Reopened.Trailing());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Source = ScratchPath("source.sti");
  const std::string First = ScratchPath("first.sti");
  const std::string Second = ScratchPath("second.sti");
  FUZZ_CHECK(WriteFileBytes(Source, TBytes(Data, Data + Size)));

  TStiFile ImageFile;
  TSti& Image = ImageFile.Image();
  if (ImageFile.Open(Source, 0) != TResultCode::Ok)
    return 0;

  // Save replaces only files that exist.
  FUZZ_CHECK(WriteFileBytes(First, {}));
  const TResult Saved = ImageFile.Save(First);
  if (Image.Is16Bit()) {
    FUZZ_CHECK(Saved == TResultCode::Is16BitImage);
    FUZZ_CHECK(ReadFileBytes(First).empty());
    return 0;
  }
  FUZZ_CHECK(Saved == TResultCode::Ok);
  const TBytes FirstBytes = ReadFileBytes(First);

  // The data lie back to back in page-table order, and only the bytes that followed the old data
  // area follow the last page's data.
  uint64_t Total = 0;
  for (int I = 0; I < Image.PageCount(); ++I) {
    FUZZ_CHECK(Image.Record(I).DataOffset == Total);
    Total += Image.Record(I).DataLength;
  }
  const size_t DataEnd = PageTableOffset + EntrySize * static_cast<size_t>(Image.PageCount()) + Total;
  FUZZ_CHECK(FirstBytes.size() == DataEnd + Image.Trailing().size());
  FUZZ_CHECK(std::equal(Image.Trailing().begin(), Image.Trailing().end(), FirstBytes.begin() + DataEnd));
  // Trailing bytes are a tail of the file that was read.
  FUZZ_CHECK(Image.Trailing().size() <= Size &&
             std::equal(Image.Trailing().begin(), Image.Trailing().end(), Data + Size - Image.Trailing().size()));
  FUZZ_CHECK(Image.HeaderPageCount() == Image.PageCount());

  // Only PageCount and the two sizes of the header change; OriginalSize follows StoredSize only
  // when the two were equal.
  for (size_t At = 0; At < HeaderSize; ++At)
    if ((At < OriginalSizeOffset || At >= StoredSizeOffset + 4) && (At < PageCountOffset || At >= PageCountOffset + 2))
      FUZZ_CHECK(FirstBytes[At] == Data[At]);
  auto Field = [](const uint8_t* Bytes, size_t At) {
    return static_cast<uint32_t>(Bytes[At]) | static_cast<uint32_t>(Bytes[At + 1]) << 8 |
           static_cast<uint32_t>(Bytes[At + 2]) << 16 | static_cast<uint32_t>(Bytes[At + 3]) << 24;
  };
  const uint32_t OldOriginal = Field(Data, OriginalSizeOffset);
  const uint32_t OldStored = Field(Data, StoredSizeOffset);
  FUZZ_CHECK(Field(FirstBytes.data(), StoredSizeOffset) == Total);
  FUZZ_CHECK(Field(FirstBytes.data(), OriginalSizeOffset) == (OldOriginal == OldStored ? Total : OldOriginal));
  FUZZ_CHECK(std::memcmp(FirstBytes.data() + PaletteOffset, Data + PaletteOffset, PaletteSize) == 0);

  TStiFile ReopenedFile;
  TSti& Reopened = ReopenedFile.Image();
  FUZZ_CHECK(ReopenedFile.Open(First, 0) == TResultCode::Ok);
  CheckSameImage(Image, Reopened);

  FUZZ_CHECK(WriteFileBytes(Second, {}));
  FUZZ_CHECK(ReopenedFile.Save(Second) == TResultCode::Ok);
  FUZZ_CHECK(ReadFileBytes(Second) == FirstBytes);
  return 0;
}
