// Fuzz target: decoding a BMP file, from memory and from a file as the add and refresh commands do.
//
// Decoding gives a picture (24, 32 with its opacity, or 1, 4 or 8 bits), a kind not read (101 on the command line), too large (102, with no
// pixels), or broken with a reason (a platform failure, status 1); never more pixel memory than
// the file's rows can fill. Reading the file gives the same outcome and pixels as decoding its
// bytes. Whenever decoding succeeds, the add command on a fresh image must agree with it; and a
// picture of at most 256 colours, added without adaptation, must decode from the saved image
// to exactly the opaque pixels that were decoded.
#include "testkit/Bytes.h"
#include "testkit/FuzzCheck.h"
#include "testkit/Runner.h"

#include "core/Sti.h"
#include "io/StiFile.h"
#include "app/Status.h"
#include "formats/Bmp.h"
#include "io/BmpFile.h"

#include <cstring>
#include <set>

namespace {

constexpr int MaxSide = MaxPageSide;

// The first 832 bytes of an 8-bit image without pages.
TBytes EmptyImage() {
  TBytes Bytes(PageTableOffset, 0);
  std::memcpy(Bytes.data(), StiMagic, sizeof StiMagic);
  for (size_t I = 0; I < PaletteSize; ++I)
    Bytes[PaletteOffset + I] = static_cast<uint8_t>(I * 37 + 11);
  return Bytes;
}

size_t ColourCount(const TPicture& Bitmap) {
  std::set<uint32_t> Colours;
  for (int Row = 0; Row < Bitmap.Height() && Colours.size() <= 256; ++Row) {
    const uint8_t* Pixel = Bitmap.Row(Row);
    for (int X = 0; X < Bitmap.Width(); ++X, Pixel += 3)
      Colours.insert(static_cast<uint32_t>(Pixel[0]) | static_cast<uint32_t>(Pixel[1]) << 8 |
                     static_cast<uint32_t>(Pixel[2]) << 16);
  }
  return Colours.size();
}

bool SamePixels(const TPicture& A, const TPicture& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.HasOpacity() != B.HasOpacity())
    return false;
  for (int Row = 0; Row < A.Height(); ++Row) {
    if (A.RowBytes() != 0 && std::memcmp(A.Row(Row), B.Row(Row), A.RowBytes()) != 0)
      return false;
    if (A.HasOpacity() && A.Width() != 0 && std::memcmp(A.OpacityRow(Row), B.OpacityRow(Row), static_cast<size_t>(A.Width())) != 0)
      return false;
  }
  return true;
}

// The page decoded from the saved image has the colours of the opaque pixels of the picture
// (transparent ones are entry 0, whatever its colour).
bool SameOpaquePixels(const TPicture& Picture, const TPicture& Page) {
  if (Picture.Width() != Page.Width() || Picture.Height() != Page.Height())
    return false;
  for (int Row = 0; Row < Picture.Height(); ++Row)
    for (int X = 0; X < Picture.Width(); ++X)
      if ((!Picture.HasOpacity() || Picture.OpacityRow(Row)[X]) &&
          std::memcmp(Picture.Row(Row) + 3 * X, Page.Row(Row) + 3 * X, 3) != 0)
        return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TPicture Bitmap;
  TResult Decoded;
  try {
    Decoded = DecodeBmp(Data, Size, MaxSide, Bitmap);
  } catch (...) {
    // Anything raised, out of memory included, is a fault.
    FUZZ_CHECK(!"DecodeBmp raised an exception");
  }

  int Expected = 0;
  switch (Decoded.Code()) {
    case TResultCode::Ok:
      FUZZ_CHECK(Bitmap.Width() >= 0 && Bitmap.Width() <= MaxSide);
      FUZZ_CHECK(Bitmap.Height() >= 0 && Bitmap.Height() <= MaxSide);
      // Memory bounded by the input: every pixel came from at least one bit of the file.
      FUZZ_CHECK(static_cast<uint64_t>(Bitmap.Width()) * static_cast<uint64_t>(Bitmap.Height()) <= 8 * static_cast<uint64_t>(Size));
      FUZZ_CHECK(!Bitmap.HasOpacity() || Bitmap.Opacity() != nullptr);
      break;
    case TResultCode::Not24Bit:
      Expected = Status::Not24Bit;
      break;
    case TResultCode::PageTooLarge:
      Expected = Status::TooLarge;
      break;
    case TResultCode::NotBmp:
      FUZZ_CHECK(!Decoded.Reason().empty());
      break;
    default:
      FUZZ_CHECK(!"DecodeBmp gave a result that decoding does not give");
  }
  if (Decoded.Code() != TResultCode::Ok)
    FUZZ_CHECK(Bitmap.Width() == 0 && Bitmap.Height() == 0 && Bitmap.Size() == 0);

  // The file step reads only what the headers ask for, yet decides exactly as the bytes do.
  const std::string Path = ScratchPath("input.bmp");
  FUZZ_CHECK(WriteFileBytes(Path, TBytes(Data, Data + Size)));
  TPicture Read;
  const TResult FromFile = ReadBmpFile(Path, MaxSide, Read);
  FUZZ_CHECK(FromFile.Code() == Decoded.Code() && FromFile.Reason() == Decoded.Reason());
  FUZZ_CHECK(SamePixels(Bitmap, Read));
  // A broken file is a platform failure of the run (status 1, a message on standard error, which
  // the tests check); not run here, to keep a fuzzing session's output readable.
  if (Decoded.Code() == TResultCode::NotBmp)
    return 0;

  const std::string Image = ScratchPath("image.sti");
  FUZZ_CHECK(WriteFileBytes(Image, EmptyImage()));
  const TRunOutcome Run = RunTool({"a", Image, Path, "3", "-4"}, TCapture::OutOnly);
  const int Status = Run.Status;
  FUZZ_CHECK(Status == Expected);
  FUZZ_CHECK(Run.Out.empty());
  if (Status != 0) {
    FUZZ_CHECK(ReadFileBytes(Image) == EmptyImage());
    return 0;
  }

  TStiFile SavedFile;
  TSti& Saved = SavedFile.Image();
  FUZZ_CHECK(SavedFile.Open(Image, 0) == TResultCode::Ok);
  FUZZ_CHECK(Saved.PageCount() == 1);
  const TStiRecord& Page = Saved.Record(0);
  FUZZ_CHECK(Page.Width == Bitmap.Width() && Page.Height == Bitmap.Height());
  FUZZ_CHECK(Page.OffsetX == 3 && Page.OffsetY == -4);
  if (ColourCount(Bitmap) <= 256) {
    TPicture Page0;
    FUZZ_CHECK(Saved.DecodePage(0, Page0) == TResultCode::Ok);
    FUZZ_CHECK(SameOpaquePixels(Bitmap, Page0));
  }
  return 0;
}
