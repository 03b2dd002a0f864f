// Damaged files: every byte of a few small STI images, BMP and PNG files flipped, zeroed and cut off in
// turn. Whatever the damage, loading an image, decoding each of its pages, saving it and loading
// the saved bytes again, and decoding a BMP or PNG file, each end in one of their documented outcomes;
// nothing crashes. The sanitizer build of the suite runs this too and so also catches any read
// past a buffer.
#include "testkit/PngFiles.h"
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "app/Status.h"
#include "core/Picture.h"
#include "formats/Bmp.h"
#include "formats/Png.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One damaged copy of a file and what was done to it.
struct TDamaged {
  std::string What;
  TBytes Bytes;
};

// Every byte flipped (xor 0xFF), every byte that is not 0 zeroed, and the file cut before every byte.
std::vector<TDamaged> DamagedCopies(const TBytes& File) {
  std::vector<TDamaged> Copies;
  for (size_t At = 0; At < File.size(); ++At) {
    const std::string Where = " at " + std::to_string(At);
    TBytes Flipped = File;
    Flipped[At] ^= 0xFF;
    Copies.push_back({"flipped" + Where, Flipped});
    if (File[At] != 0) {
      TBytes Zeroed = File;
      Zeroed[At] = 0;
      Copies.push_back({"zeroed" + Where, Zeroed});
    }
    Copies.push_back({"cut" + Where, TBytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(At))});
  }
  return Copies;
}

TBytes Page(int Width, int Height, const std::vector<uint8_t>& Indices) {
  return PlainEncodeIndices(Indices, Width, Height);
}

// An 8-bit image of three pages: a row 130 pixels wide (two literal runs and a transparent one), a
// sprite with transparent runs around opaque pixels, and a single pixel.
TBytes EightBitImage() {
  std::vector<uint8_t> Wide(130);
  for (size_t X = 0; X < Wide.size(); ++X)
    Wide[X] = X < 128 ? static_cast<uint8_t>(1 + X % 200) : 0;
  std::vector<TTestPage> Pages(3);
  Pages[0] = {130, 1, -3, 4, Page(130, 1, Wide)};
  Pages[1] = {5, 3, 2, -1, Page(5, 3, {0, 0, 0, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0})};
  Pages[2] = {1, 1, 0, 0, Page(1, 1, {42})};
  return MakeSti8(Pages);
}

TBytes SixteenBitImage() {
  return MakeSti16(3, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0020, 0x7BEF});
}

// What loading, decoding, saving and loading again gave for one file.
struct TImageRun {
  TResult Loaded;
  std::string Fault;  // empty when every step ended as documented
};

TImageRun RunImage(const TBytes& File) {
  TImageRun Run;
  TSti Image;
  // A copy of exactly the file's length, so that the sanitizer build sees a read past its end.
  const std::unique_ptr<uint8_t[]> Bytes(new uint8_t[File.size()]);
  std::copy(File.begin(), File.end(), Bytes.get());
  Run.Loaded = Image.LoadFromMemory(Bytes.get(), File.size());
  if (Run.Loaded != TResultCode::Ok) {
    if (Run.Loaded != TResultCode::NotSti)
      Run.Fault = "loading gave " + Run.Loaded.Message();
    return Run;
  }
  for (int I = 0; I < Image.PageCount(); ++I) {
    TPicture Bitmap;
    const TResult Decoded = Image.DecodePage(I, Bitmap);
    if (Decoded != TResultCode::Ok) {
      Run.Fault = "decoding page " + std::to_string(I) + " gave " + Decoded.Message();
      return Run;
    }
  }
  std::vector<uint8_t> Saved;
  const TResult Code = Image.SaveToMemory(Saved);
  const TResultCode Expected = Image.Is16Bit() ? TResultCode::Is16BitImage : TResultCode::Ok;
  if (Code != Expected) {
    Run.Fault = "saving gave " + Code.Message();
    return Run;
  }
  if (Code != TResultCode::Ok)
    return Run;
  TSti Again;
  const TResult Reloaded = Again.LoadFromMemory(Saved.data(), Saved.size());
  if (Reloaded != TResultCode::Ok) {
    Run.Fault = "the saved bytes load with " + Reloaded.Message();
    return Run;
  }
  if (Again.PageCount() != Image.PageCount()) {
    Run.Fault = "the saved bytes hold " + std::to_string(Again.PageCount()) + " pages instead of " +
                std::to_string(Image.PageCount());
    return Run;
  }
  // Read by the test kit's own reader too, the saved bytes are laid out as saving lays them out and
  // hold every page's fields and data. Bytes after the data area of the damaged file are kept
  // behind the saved pages, so a tail after the last page's data is no fault here.
  std::vector<std::string> Faults;
  const std::vector<TSavedPage> Pages = ReadSavedPages(Saved, Faults);
  Faults.erase(std::remove(Faults.begin(), Faults.end(), "the file does not end with the last page's data"),
               Faults.end());
  if (!Faults.empty()) {
    Run.Fault = "the saved bytes: " + Faults.front();
    return Run;
  }
  for (size_t I = 0; I < Pages.size() && I < static_cast<size_t>(Image.PageCount()); ++I) {
    const TStiRecord& Record = Image.Record(static_cast<int>(I));
    const TSavedPage& Back = Pages[I];
    if (Back.Width != Record.Width || Back.Height != Record.Height || Back.OffsetX != Record.OffsetX ||
        Back.OffsetY != Record.OffsetY || Back.Data != TBytes(Record.Data.begin(), Record.Data.end())) {
      Run.Fault = "page " + std::to_string(I) + " is saved with other fields or data";
      return Run;
    }
  }
  return Run;
}

// The outcomes of decoding a BMP file, as the exit statuses of the add command name them (a broken
// file is a platform failure there).
constexpr int Taken = 0;
constexpr int Not24Bit = Status::Not24Bit;
constexpr int TooLarge = Status::TooLarge;
constexpr int PlatformFailure = Status::PlatformFailure;

struct TBmpRun {
  int Outcome = -1;
  std::string Fault;
};

TBmpRun LoadBmp(const TBytes& File) {
  TBmpRun Run;
  // A copy of exactly the file's length, so that the sanitizer build sees a read past its end.
  const std::unique_ptr<uint8_t[]> Bytes(new uint8_t[File.size()]);
  std::copy(File.begin(), File.end(), Bytes.get());
  TPicture Bitmap;
  TResult Decoded;
  try {
    Decoded = DecodeBmp(Bytes.get(), File.size(), MaxPageSide, Bitmap);
  } catch (const std::exception& Error) {
    Run.Fault = std::string("decoding raised ") + Error.what();
    return Run;
  }
  switch (Decoded.Code()) {
    case TResultCode::Ok: Run.Outcome = Taken; break;
    case TResultCode::Not24Bit: Run.Outcome = Not24Bit; break;
    case TResultCode::PageTooLarge: Run.Outcome = TooLarge; break;
    case TResultCode::NotBmp: Run.Outcome = PlatformFailure; break;
    default: Run.Fault = "decoding gave " + Decoded.Message(); break;
  }
  if (Decoded.Code() == TResultCode::NotBmp && Decoded.Reason().empty())
    Run.Fault = "a broken file without a reason";
  // Memory bounded by the input: every pixel taken came from at least one bit of the file.
  const uint64_t Pixels = static_cast<uint64_t>(Bitmap.Width()) * static_cast<uint64_t>(Bitmap.Height());
  if (Run.Outcome != Taken && (Pixels != 0 || Bitmap.HasOpacity()))
    Run.Fault = "a refused file left a picture of " + std::to_string(Pixels) + " pixels";
  else if (Pixels > 8 * File.size())
    Run.Fault = "a picture of " + std::to_string(Pixels) + " pixels from a file of " + std::to_string(File.size()) +
                " bytes";
  return Run;
}

}  // namespace

TEST(Corruption, DamagedImagesLoadAsDocumentedAndSaveAgain) {
  const struct {
    const char* What;
    TBytes File;
  } Images[] = {{"8-bit image of three pages", EightBitImage()}, {"16-bit image", SixteenBitImage()}};
  for (const auto& Image : Images) {
    SCOPED_TRACE(Image.What);
    const TImageRun Intact = RunImage(Image.File);
    ASSERT_EQ(Intact.Loaded, TResultCode::Ok);
    ASSERT_EQ(Intact.Fault, "");
    std::set<TResultCode> Seen;
    for (const TDamaged& Copy : DamagedCopies(Image.File)) {
      const TImageRun Run = RunImage(Copy.Bytes);
      EXPECT_EQ(Run.Fault, "") << Copy.What;
      Seen.insert(Run.Loaded.Code());
    }
    // The damage reaches both outcomes of loading: images still whole enough to use, and refused ones.
    EXPECT_EQ(Seen, (std::set<TResultCode>{TResultCode::Ok, TResultCode::NotSti}));
  }
}

TEST(Corruption, DamagedBmpFilesDecodeAsDocumented) {
  TBmpLayout TopDown;
  TopDown.TopDown = true;
  TBmpLayout EightBits;
  EightBits.Bits = 8;
  TBmpLayout SixteenBits;
  SixteenBits.Bits = 16;
  TBmp32Layout Alpha;
  Alpha.InfoSize = 124;
  Alpha.Compression = 3;
  TBmp32Layout AlphaFields;
  AlphaFields.Compression = 6;
  const struct {
    const char* What;
    TBytes File;
    int Intact;
  } Files[] = {
      {"24-bit bottom-up with padded rows", MakeBmp(PatternPicture(5, 3)), Taken},
      {"24-bit top-down", MakeBmp(PatternPicture(3, 2), TopDown), Taken},
      {"8-bit with a colour table", MakeBmp(PatternPicture(4, 2), EightBits), Taken},
      {"4-bit, 3 entries", MakeIndexedBmp(5, 3, 4, TBytes(15, 2), {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3), Taken},
      {"1-bit", MakeIndexedBmp(9, 2, 1, TBytes(18, 1), {0, 0, 0, 255, 255, 255}, 0), Taken},
      {"32-bit with alpha, 124-byte header", MakeBmp32(PatternPicture(3, 2), {255, 0, 9, 200, 128, 127}, Alpha), Taken},
      {"32-bit, alpha bit fields after a 40-byte header", MakeBmp32(PatternPicture(2, 2), {}, AlphaFields), Taken},
      {"16-bit", MakeBmp(PatternPicture(4, 2), SixteenBits), Not24Bit},
  };
  for (const auto& File : Files) {
    SCOPED_TRACE(File.What);
    const TBmpRun Intact = LoadBmp(File.File);
    ASSERT_EQ(Intact.Outcome, File.Intact);
    ASSERT_EQ(Intact.Fault, "");
    std::set<int> Seen;
    for (const TDamaged& Copy : DamagedCopies(File.File)) {
      const TBmpRun Run = LoadBmp(Copy.Bytes);
      EXPECT_EQ(Run.Fault, "") << Copy.What;
      Seen.insert(Run.Outcome);
    }
    EXPECT_EQ(Seen.count(PlatformFailure), 1u) << "no damage broke the file";
  }
}

namespace {

// Decodes a PNG file of exactly its length: a picture within its sides, or a refusal with a reason
// and no picture; a fault is told as text.
std::string PngFault(const TBytes& File, int Width, int Height, bool& Taken) {
  const std::unique_ptr<uint8_t[]> Bytes(new uint8_t[std::max<size_t>(1, File.size())]);
  std::copy(File.begin(), File.end(), Bytes.get());
  TPngImage Image;
  TPngResult Result;
  try {
    Result = DecodePng(Bytes.get(), File.size(), Image);
  } catch (const std::exception& Error) {
    return std::string("decoding raised ") + Error.what();
  }
  Taken = Result.Outcome == TPngOutcome::Ok;
  if (!Taken)
    return Result.Reason.empty() ? "a refusal without a reason" : Image.Rgba.Size() != 0 ? "a refusal left pixels" : "";
  // The header's sides are protected by its CRC: a picture taken has the sides written.
  const size_t Pixels = static_cast<size_t>(Image.Width) * static_cast<size_t>(Image.Height);
  if (Image.Width != Width || Image.Height != Height)
    return "a picture of other sides";
  if (Image.Rgba.Size() != 4 * Pixels)
    return "RGBA of " + std::to_string(Image.Rgba.Size()) + " bytes";
  return "";
}

}  // namespace

TEST(Corruption, DamagedPngFilesAreRefusedOrDecode) {
  uint8_t Palette[768];
  for (int I = 0; I < 768; ++I)
    Palette[I] = static_cast<uint8_t>(I * 7);
  const uint8_t Indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  std::vector<uint8_t> Indexed;
  std::vector<uint8_t> Rgb;
  ASSERT_EQ(EncodeIndexedPng(7, 3, Indices, 0, Palette, 5, -6, Indexed).Outcome, TPngOutcome::Ok);
  ASSERT_EQ(EncodeRgbPng(3, 2, Palette, 0, Rgb).Outcome, TPngOutcome::Ok);
  const struct {
    const char* What;
    TBytes File;
    int Width, Height;
  } Files[] = {{"indexed with tRNS and oFFs", TBytes(Indexed.begin(), Indexed.end()), 7, 3},
               {"RGB", TBytes(Rgb.begin(), Rgb.end()), 3, 2}};
  for (const auto& File : Files) {
    SCOPED_TRACE(File.What);
    bool Taken = false;
    ASSERT_EQ(PngFault(File.File, File.Width, File.Height, Taken), "");
    ASSERT_TRUE(Taken);
    std::set<bool> Seen;
    for (const TDamaged& Copy : DamagedCopies(File.File)) {
      for (const TBytes& Bytes : {Copy.Bytes, WithRightCrcs(Copy.Bytes)}) {
        Taken = false;
        EXPECT_EQ(PngFault(Bytes, File.Width, File.Height, Taken), "") << Copy.What;
        Seen.insert(Taken);
      }
    }
    // Both outcomes are reached: damage the CRCs do not see (in ancillary chunks or the signature
    // alone) and refused files.
    EXPECT_EQ(Seen, (std::set<bool>{false, true}));
  }
}
