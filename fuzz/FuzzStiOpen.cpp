// Fuzz target: opening a whole STI file.
//
// Open must give 0 or 7 (the file exists, so never 14). With 0 the page table has as many pages as
// the header describes, each holding exactly DataLength bytes; every page decodes twice to the same
// pixels without changing its record, and the first pages, written as BMP files as the extract
// command writes them, read back to the same pixels; the list report renders one row a page.
#include "testkit/Bytes.h"
#include "testkit/FuzzCheck.h"
#include "testkit/Reference.h"
#include "testkit/Runner.h"

#include "core/Sti.h"
#include "io/StiFile.h"
#include "formats/Bmp.h"
#include "io/BmpFile.h"

#include <algorithm>
#include <cstring>

namespace {

// A page record may claim up to 32767 × 32767 pixels with only a few bytes of data, and decoding
// it then allocates a 3 GB bitmap. Pages whose bitmap would exceed this are skipped here, so that
// a run stays within libFuzzer's memory limits and fast; the page-decoder target decodes every
// shape below the same cap.
constexpr int64_t MaxDecodedBytes = int64_t{256} << 10;
// Pages decoded per input: an image of thousands of pages that share one blob of data (which
// loading accepts, since pages view the bytes read) would otherwise take most of a second per run.
// Every page is still loaded, named and found; the page-decoder target covers page data of any kind.
constexpr int MaxDecodedPages = 256;

bool SameBitmap(const TPicture& A, const TPicture& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return false;
  for (int Row = 0; Row < A.Height(); ++Row)
    if (A.RowBytes() != 0 && std::memcmp(A.Row(Row), B.Row(Row), A.RowBytes()) != 0)
      return false;
  return true;
}

void CheckPages(const TSti& Image, size_t FileSize) {
  const int Count = Image.PageCount();
  if (Image.Is16Bit()) {
    FUZZ_CHECK(Count == 1);
    FUZZ_CHECK(Image.HeaderWidth() >= 0 && Image.HeaderHeight() >= 0);
    const uint64_t Bytes = uint64_t{2} * static_cast<uint64_t>(Image.HeaderWidth()) *
                           static_cast<uint64_t>(Image.HeaderHeight());
    FUZZ_CHECK(Image.Record(0).Data.size() == Bytes);
    FUZZ_CHECK(HeaderSize + Bytes <= FileSize);
  } else {
    FUZZ_CHECK(Count == std::max<int>(0, Image.HeaderPageCount()));
    FUZZ_CHECK(Count == 0 || PageTableOffset + EntrySize * static_cast<size_t>(Count) <= FileSize);
  }
  for (int I = 0; I < Count; ++I) {
    const TStiRecord& Page = Image.Record(I);
    FUZZ_CHECK(Image.Name(I) == PageName(I));
    FUZZ_CHECK(Image.FindPage(PageName(I)) == I);
    if (!Image.Is16Bit()) {
      FUZZ_CHECK(Page.Data.size() == Page.DataLength);
      FUZZ_CHECK(Page.DataLength <= FileSize);
    }
  }
}

// Pages of one input written as BMP files and read back; a few suffice.
constexpr int MaxWrittenPages = 4;

void CheckWrittenBmp(const TPicture& Page) {
  const std::string Path = ScratchPath("page.bmp");
  WriteBmpFile(Path, Page);
  const uint64_t Stride = (static_cast<uint64_t>(Page.Width()) * 3 + 3) / 4 * 4;
  const uint64_t Expected = Page.Width() > 0 && Page.Height() > 0 ? 54 + Stride * static_cast<uint64_t>(Page.Height()) : 0;
  FUZZ_CHECK(ReadFileBytes(Path).size() == Expected);
  TPicture Back;
  const TResult Read = ReadBmpFile(Path, MaxPageSide, Back);
  if (Expected == 0) {
    // A page without pixels is written as an empty file, which reads as no picture at all.
    FUZZ_CHECK(Read.Code() == TResultCode::Not24Bit);
    return;
  }
  FUZZ_CHECK(Read.Code() == TResultCode::Ok);
  FUZZ_CHECK(SameBitmap(Page, Back));
  // The test kit's own reader, which shares no code with the writer, reads the same pixels.
  TPlainPicture Plain;
  FUZZ_CHECK(PlainReadBmp(ReadFileBytes(Path), Plain));
  FUZZ_CHECK(Plain == PlainOf(Page));
}

void CheckDecoding(const TSti& Image) {
  // One bitmap for all pages, as the extract command uses it: it starts out as wide as a page can
  // be, and each page is decoded into it after the one before.
  TPicture Shared;
  Shared.SetSize(32767, 1);
  std::memset(Shared.Row(0), 0x5A, Shared.RowBytes());
  for (int I = 0; I < std::min(Image.PageCount(), MaxDecodedPages); ++I) {
    const TStiRecord& Page = Image.Record(I);
    const int64_t Width = std::max<int64_t>(0, Image.Is16Bit() ? Image.HeaderWidth() : Page.Width);
    const int64_t Height = std::max<int64_t>(0, Image.Is16Bit() ? Image.HeaderHeight() : Page.Height);
    if (Width * Height * 3 > MaxDecodedBytes)
      continue;
    const std::vector<uint8_t> Before(Page.Data.begin(), Page.Data.end());

    TPicture First;
    FUZZ_CHECK(Image.DecodePage(I, First) == TResultCode::Ok);
    FUZZ_CHECK(First.Width() == Width && First.Height() == Height);
    // The shared bitmap held other pixels of another size: decoding must not depend on them.
    FUZZ_CHECK(Image.ExtractPage(Image.Name(I), Shared) == TResultCode::Ok);
    FUZZ_CHECK(SameBitmap(First, Shared));
    FUZZ_CHECK(Page.Data == TPageData(Before));

    // The extract command writes the page as a BMP file; reading that file gives the same pixels.
    if (I < MaxWrittenPages)
      CheckWrittenBmp(First);
  }
  TPicture Untouched;
  FUZZ_CHECK(Image.DecodePage(Image.PageCount(), Untouched) == TResultCode::NoSuchPosition);
  FUZZ_CHECK(Image.DecodePage(-1, Untouched) == TResultCode::NoSuchPosition);
  FUZZ_CHECK(Untouched.Width() == 0 && Untouched.Height() == 0);
}

// The list report: the header line, a rule, one row a page beginning with its name padded to 40
// characters, and the rule again.
void CheckListReport(const std::string& Path, const TSti& Image) {
  const TRunOutcome Run = RunTool({"l", Path}, TCapture::OutOnly);
  FUZZ_CHECK(Run.Status == 0);
  const std::string& Out = Run.Out;
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (size_t End; (End = Out.find('\n', Start)) != std::string::npos; Start = End + 1)
    Lines.push_back(Out.substr(Start, End - Start));
  FUZZ_CHECK(Start == Out.size());
  FUZZ_CHECK(Lines.size() == static_cast<size_t>(Image.PageCount()) + 3);
  FUZZ_CHECK(Lines.front().compare(0, 4, "Name") == 0);
  FUZZ_CHECK(Lines[1] == std::string(79, '-') && Lines.back() == Lines[1]);
  for (int I = 0; I < Image.PageCount(); ++I) {
    std::string Name = Image.Name(I);
    Name.resize(std::max<size_t>(Name.size(), 40), ' ');
    FUZZ_CHECK(Lines[static_cast<size_t>(I) + 2].compare(0, Name.size(), Name) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Path = ScratchPath("open.sti");
  FUZZ_CHECK(WriteFileBytes(Path, TBytes(Data, Data + Size)));

  TStiFile ImageFile;
  TSti& Image = ImageFile.Image();
  const TResult Opened = ImageFile.Open(Path, 0);
  FUZZ_CHECK(Opened == TResultCode::Ok || Opened == TResultCode::NotSti);
  FUZZ_CHECK(Image.PaletteCount() == 256);
  // The same bytes from memory make the same image.
  TSti FromMemory;
  FUZZ_CHECK(FromMemory.LoadFromMemory(Data, Size) == Opened.Code());
  FUZZ_CHECK(FromMemory.PageCount() == Image.PageCount());
  FUZZ_CHECK(std::memcmp(FromMemory.Header(), Image.Header(), HeaderSize) == 0);
  for (int I = 0; I < Image.PageCount(); ++I)
    FUZZ_CHECK(FromMemory.Record(I).Data == Image.Record(I).Data);
  if (Opened != TResultCode::Ok) {
    FUZZ_CHECK(Image.PageCount() == 0);
    return 0;
  }
  FUZZ_CHECK(Size >= HeaderSize && std::memcmp(Data, StiMagic, sizeof StiMagic) == 0);
  FUZZ_CHECK(std::memcmp(Image.Header(), Data, HeaderSize) == 0);
  if (!Image.Is16Bit())
    FUZZ_CHECK(Size >= PageTableOffset && std::memcmp(Image.Palette(), Data + PaletteOffset, PaletteSize) == 0);

  CheckPages(Image, Size);
  CheckDecoding(Image);
  CheckListReport(Path, Image);
  return 0;
}
