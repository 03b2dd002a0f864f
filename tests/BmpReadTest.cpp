// BMP input: which files decode as 24-bit pictures, which are of another kind or too large, and
// which are broken; the same from bytes in memory and from a file, which is read only as far as
// its headers ask.
#include "testkit/TestKit.h"

#include "core/StiFormat.h"
#include "app/Status.h"
#include "formats/Bmp.h"
#include "io/BmpFile.h"
#include "io/Files.h"
#include "io/StiFile.h"

#include <filesystem>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Decodes the bytes from memory and from a file holding them, checks that both ways agree (the
// outcome, the reason and the picture) and returns the outcome and the bitmap.
TResult DecodeBothWays(const TBytes& Bytes, TPicture& Bitmap, int MaxSide = MaxPageSide) {
  const TResult FromBytes = DecodeBmp(Bytes.data(), Bytes.size(), MaxSide, Bitmap);
  WriteFileBytes("decoded.bmp", Bytes);
  TPicture Read = PictureOf(PatternPicture(3, 1));  // whatever it held before is dropped
  const TResult FromFile = ReadBmpFile("decoded.bmp", MaxSide, Read);
  EXPECT_EQ(FromFile.Code(), FromBytes.Code());
  EXPECT_EQ(FromFile.Reason(), FromBytes.Reason());
  EXPECT_EQ(PlainOf(Read), PlainOf(Bitmap));
  // Read for a reader that takes blue, green, red: a 24-bit file's picture keeps the file's bytes
  // and says so, any other stays red, green, blue; either is written back as the same file.
  TPicture Kept;
  EXPECT_EQ(ReadBmpFile("decoded.bmp", MaxSide, Kept, TChannelOrder::Bgr).Code(), FromFile.Code());
  const size_t BitsAt = Bytes.size() > 18 && Bytes[14] == 12 ? 24 : 28;
  const bool Is24 = FromFile.Ok() && Bytes.size() > BitsAt && Bytes[BitsAt] == 24;
  EXPECT_EQ(Kept.Order() == TChannelOrder::Bgr, Is24);
  if (FromFile.Ok() && Kept.Size() != 0) {
    EXPECT_EQ(WriteBmpFile("kept.bmp", Kept).Code(), TResultCode::Ok);
    EXPECT_EQ(WriteBmpFile("plain.bmp", Read).Code(), TResultCode::Ok);
    EXPECT_EQ(ReadFileBytes("kept.bmp"), ReadFileBytes("plain.bmp"));
    TLargeBuffer Encoded;
    EXPECT_EQ(EncodeBmp(Kept, Encoded).Code(), TResultCode::Ok);
    EXPECT_EQ(TBytes(Encoded.Data(), Encoded.Data() + Encoded.Size()), ReadFileBytes("plain.bmp"));
  }
  return FromBytes;
}

// True when the picture holds nothing: no size, no pixels.
bool IsEmpty(const TPicture& Bitmap) {
  return Bitmap.Width() == 0 && Bitmap.Height() == 0 && Bitmap.Size() == 0;
}

struct TTakenCase {
  const char* What;
  int Width;
  int Height;
  TBmpLayout Layout;
};

TBmpLayout Layout(uint32_t InfoSize, bool TopDown = false, int64_t RowsOffset = -1) {
  TBmpLayout Result;
  Result.InfoSize = InfoSize;
  Result.TopDown = TopDown;
  Result.RowsOffset = RowsOffset;
  return Result;
}

TBmpLayout Bits(uint16_t Bits, uint32_t Compression = 0, uint32_t InfoSize = 40) {
  TBmpLayout Result;
  Result.Bits = Bits;
  Result.Compression = Compression;
  Result.InfoSize = InfoSize;
  return Result;
}

}  // namespace

TEST_F(TScratchDir, BmpFilesOf24BitsDecodeWithTheirPixels) {
  const TTakenCase Cases[] = {
      {"40-byte header, bottom-up, rows padded by 3", 3, 2, Layout(40)},
      {"40-byte header, top-down", 5, 3, Layout(40, true)},
      {"52-byte header, rows without padding", 4, 2, Layout(52)},
      {"56-byte header, one pixel wide", 1, 3, Layout(56)},
      {"64-byte header", 2, 5, Layout(64)},
      {"108-byte header", 2, 2, Layout(108)},
      {"124-byte header, top-down", 6, 4, Layout(124, true)},
      {"12-byte core header", 3, 3, Layout(12)},
      {"rows after a gap that the offset skips", 3, 2, Layout(40, false, 54 + 7)},
      {"124-byte header, rows after a gap", 7, 3, Layout(124, true, 14 + 124 + 30)},
      {"offset inside the headers", 3, 2, Layout(40, false, 20)},
      {"offset 0", 2, 3, Layout(40, false, 0)},
      {"core header, offset inside the headers", 5, 2, Layout(12, false, 14)},
      {"no pixels wide", 0, 3, Layout(40)},
      {"no rows", 4, 0, Layout(40)},
      {"rows of more than 1 MiB together, read in pieces", 700, 600, Layout(40, true)},
  };
  for (const TTakenCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TPlainPicture Picture = PatternPicture(Case.Width, Case.Height);
    TPicture Bitmap;
    EXPECT_EQ(DecodeBothWays(MakeBmp(Picture, Case.Layout), Bitmap).Code(), TResultCode::Ok);
    EXPECT_EQ(PlainOf(Bitmap), Picture);
  }
}

TEST_F(TScratchDir, BmpFilesOfOtherKindsAreNot24Bit) {
  const struct {
    const char* What;
    TBytes Bytes;
  } Cases[] = {
      {"2 bits", MakeBmp(PatternPicture(5, 3), Bits(2))},
      {"16 bits", MakeBmp(PatternPicture(5, 3), Bits(16))},
      {"16 bits, bit fields", MakeBmp565(5, 3, std::vector<uint16_t>(15, 0x1234))},
      {"8 bits, run-length compressed", MakeBmp(PatternPicture(5, 3), Bits(8, 1))},
      {"4 bits, run-length compressed", MakeBmp(PatternPicture(5, 3), Bits(4, 2))},
      {"8 bits with bit fields", MakeBmp(PatternPicture(5, 3), Bits(8, 3))},
      {"24 bits with a compression field", MakeBmp(PatternPicture(5, 3), Bits(24, 1))},
      {"24 bits with bit fields", MakeBmp(PatternPicture(5, 3), Bits(24, 3))},
      {"32 bits, JPEG inside", MakeBmp(PatternPicture(5, 3), Bits(32, 4))},
      {"32 bits, bit fields under a core header", MakeBmp(PatternPicture(5, 3), Bits(32, 3, 12))},
      {"32 bits, 5-bit masks", [] { TBmp32Layout L; L.Compression = 3; L.Masks[0] = 0x7C00; L.Masks[1] = 0x3E0; L.Masks[2] = 0x1F; return MakeBmp32(PatternPicture(2, 2), {}, L); }()},
      {"32 bits, a zero colour mask", [] { TBmp32Layout L; L.Compression = 3; L.Masks[1] = 0; return MakeBmp32(PatternPicture(2, 2), {}, L); }()},
      {"32 bits, a mask of 8 bits with a gap", [] { TBmp32Layout L; L.InfoSize = 124; L.Compression = 3; L.Masks[2] = 0x1FE01; return MakeBmp32(PatternPicture(2, 2), {}, L); }()},
      {"16 bits, headers alone", MakeBmpHeaders(5, 3, Bits(16))},
      {"an empty file", {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TPicture Bitmap = PictureOf(PatternPicture(2, 2));
    EXPECT_EQ(DecodeBothWays(Case.Bytes, Bitmap).Code(), TResultCode::Not24Bit);
    EXPECT_TRUE(IsEmpty(Bitmap));
  }
}

TEST_F(TScratchDir, BrokenBmpFilesAreRefusedWithAReason) {
  const TBytes Good = MakeBmp(PatternPicture(3, 2));  // 54 bytes of headers, 2 rows of 12 bytes
  auto Changed = [&](size_t At, size_t Width, uint32_t Value) {
    TBytes Bytes = Good;
    PutLE(Bytes, At, Width, Value);
    return Bytes;
  };
  auto Cut = [](TBytes Bytes, size_t Length) {
    Bytes.resize(Length);
    return Bytes;
  };
  TBmpLayout Core = Layout(12);
  const TBytes GoodCore = MakeBmp(PatternPicture(3, 2), Core);
  TBmpLayout Long = Layout(124);
  const TBytes GoodLong = MakeBmp(PatternPicture(3, 2), Long);
  // The files the cases change decode as they are, so each refusal comes from its change alone.
  for (const TBytes* Intact : {&Good, &GoodCore, &GoodLong}) {
    TPicture Bitmap;
    ASSERT_EQ(DecodeBothWays(*Intact, Bitmap).Code(), TResultCode::Ok);
    ASSERT_EQ(PlainOf(Bitmap), PatternPicture(3, 2));
  }

  const struct {
    const char* What;
    TBytes Bytes;
  } Cases[] = {
      {"no BM signature", Changed(0, 2, 'B' | 'A' << 8)},
      {"signature the wrong way round", Changed(0, 2, 'M' | 'B' << 8)},
      {"a single byte", Cut(Good, 1)},
      {"file header cut short", Cut(Good, 12)},
      {"information header size cut short", Cut(Good, 16)},
      {"information header cut short", Cut(Good, 40)},
      {"124-byte header cut short", Cut(GoodLong, 14 + 100)},
      {"8-bit file with its 124-byte header cut short", Cut(MakeBmp(PatternPicture(3, 2), Bits(8, 0, 124)), 14 + 100)},
      {"8-bit file with its colour table cut short", Cut(MakeBmp(PatternPicture(3, 2), Bits(8, 0, 40)), 54 + 1000)},
      {"4-bit file, core header, colour table cut short", Cut(MakeBmp(PatternPicture(3, 2), Bits(4, 0, 12)), 26 + 40)},
      {"32-bit file with its masks cut short", [&] { TBmp32Layout L; L.Compression = 6; return Cut(MakeBmp32(PatternPicture(2, 2), {}, L), 54 + 14); }()},
      {"32-bit file with its rows cut short", [] { TBytes B = MakeBmp32(PatternPicture(2, 2), {}); B.pop_back(); return B; }()},
      {"core header cut short", Cut(GoodCore, 22)},
      {"planes 0", Changed(26, 2, 0)},
      {"planes 2", Changed(26, 2, 2)},
      {"planes 2 in a core header", [&] { TBytes B = GoodCore; PutLE(B, 22, 2, 2); return B; }()},
      {"planes 2 in an 8-bit file", [] { TBytes B = MakeBmp(PatternPicture(3, 2), Bits(8)); PutLE(B, 26, 2, 2); return B; }()},
      {"information header size 0", Changed(14, 4, 0)},
      {"information header size 16", Changed(14, 4, 16)},
      {"information header size 39", Changed(14, 4, 39)},
      {"information header size beyond the file", Changed(14, 4, 0xFFFFFFF0u)},
      {"last row one byte short", Cut(Good, Good.size() - 1)},
      {"no rows at all", Cut(Good, 54)},
      {"rows offset beyond the end of the file", Changed(10, 4, 1000)},
      {"rows offset beyond the end, no rows to read", Cut(MakeBmpHeaders(3, 0, Layout(40, false, 1000)), 54)},
      {"rows offset pushing the rows past the end", Changed(10, 4, 55)},
      {"top-down rows cut short", Cut(MakeBmp(PatternPicture(3, 2), Layout(40, true)), 70)},
      {"negative width", Changed(18, 4, static_cast<uint32_t>(-3))},
      {"the largest picture promised, one row given",
       [] { TBytes B = MakeBmpHeaders(MaxPageSide, MaxPageSide, Layout(40)); B.resize(B.size() + 98304, 7); return B; }()},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TPicture Bitmap = PictureOf(PatternPicture(2, 2));
    const TResult Result = DecodeBothWays(Case.Bytes, Bitmap);
    EXPECT_EQ(Result.Code(), TResultCode::NotBmp);
    EXPECT_NE(Result.Reason(), "");
    // Nothing of the earlier picture is left behind.
    EXPECT_TRUE(IsEmpty(Bitmap));
  }
}

TEST_F(TScratchDir, BmpFilesThatCannotBeReadFailNamingTheFile) {
  std::filesystem::create_directory("folder.bmp");
  WriteBmp("held.bmp", PatternPicture(2, 2));
  // Held as a save holds the file it replaces; a reader waits for it a while, then gives up.
  auto Held = std::make_unique<TSaveHold>("held.bmp");
  ASSERT_TRUE(Held->Held());
  for (const char* Path : {"missing.bmp", "folder.bmp", "held.bmp"}) {
    SCOPED_TRACE(Path);
    TPicture Bitmap;
    const TResult Read = ReadBmpFile(Path, MaxPageSide, Bitmap);
    EXPECT_TRUE(Read == TResultCode::OpenFailed || Read == TResultCode::ReadFailed) << Read;
    EXPECT_EQ(Read.Subject(), Path);
    EXPECT_NE(Read.Message().find(Path), std::string::npos) << Read.Message();
  }
  Held.reset();
  TPicture Bitmap;
  EXPECT_EQ(ReadBmpFile("held.bmp", MaxPageSide, Bitmap).Code(), TResultCode::Ok);
  EXPECT_EQ(PlainOf(Bitmap), PatternPicture(2, 2));
}

TEST_F(TScratchDir, BmpPaddingIsNotTakenForPixels) {
  // Widths 1, 2, 3 and 5 leave 1, 2, 3 and 1 bytes of padding; a reader that steps by Width × 3
  // would take them for pixels of the next row.
  for (int Width : {1, 2, 3, 5}) {
    for (bool TopDown : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(Width) + (TopDown ? ", top-down" : ", bottom-up"));
      const TPlainPicture Picture = PatternPicture(Width, 4);
      TBmpLayout Layout;
      Layout.TopDown = TopDown;
      Layout.Padding = 0x99;
      TPicture Bitmap;
      EXPECT_EQ(DecodeBothWays(MakeBmp(Picture, Layout), Bitmap).Code(), TResultCode::Ok);
      EXPECT_EQ(PlainOf(Bitmap), Picture);
      // A bitmap read from such a file, whose rows may go straight into its memory, is written
      // with padding 0 again, as a bitmap made anew is.
      WriteFileBytes("padded.bmp", MakeBmp(Picture, Layout));
      TPicture Read;
      ASSERT_EQ(ReadBmpFile("padded.bmp", MaxPageSide, Read).Code(), TResultCode::Ok);
      WriteBmpFile("again.bmp", Read);
      WriteBmpFile("fresh.bmp", PictureOf(Picture));
      EXPECT_EQ(ReadFileBytes("again.bmp"), ReadFileBytes("fresh.bmp"));
    }
  }
}

TEST_F(TScratchDir, OversizedBmpFilesAreToldFromTheHeaderAlone) {
  // Only the headers are in these files: the rows that the sizes promise are never looked for.
  const struct {
    const char* What;
    int64_t Width;
    int64_t Height;
    TBmpLayout Layout;
  } Cases[] = {
      {"32768 wide", 32768, 1, Layout(40)},
      {"32768 high", 1, 32768, Layout(40)},
      {"32768 high, top-down", 2, 32768, Layout(40, true)},
      {"40000 square", 40000, 40000, Layout(124)},
      {"widest signed width", 0x7FFFFFFF, 1, Layout(40)},
      {"core header 65535 wide", 65535, 1, Layout(12)},
      {"top-down height -2147483648", 1, 0x80000000LL, Layout(40)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TPicture Bitmap = PictureOf(PatternPicture(2, 2));
    EXPECT_EQ(DecodeBothWays(MakeBmpHeaders(Case.Width, Case.Height, Case.Layout), Bitmap).Code(),
              TResultCode::PageTooLarge);
    EXPECT_TRUE(IsEmpty(Bitmap));
  }

  // Depths not read are refused as such first of all; the sides of the others come first.
  TPicture Bitmap;
  EXPECT_EQ(DecodeBothWays(MakeBmpHeaders(40000, 1, Bits(16)), Bitmap).Code(), TResultCode::Not24Bit);
  EXPECT_EQ(DecodeBothWays(MakeBmpHeaders(40000, 1, Bits(8)), Bitmap).Code(), TResultCode::PageTooLarge);
  EXPECT_EQ(DecodeBothWays(MakeBmpHeaders(1, 40000, Bits(32, 3)), Bitmap).Code(), TResultCode::PageTooLarge);

  // The largest side that a page can describe decodes.
  const TPlainPicture Widest = PatternPicture(MaxPageSide, 1);
  EXPECT_EQ(DecodeBothWays(MakeBmp(Widest), Bitmap).Code(), TResultCode::Ok);
  EXPECT_EQ(PlainOf(Bitmap), Widest);

  // The limit is the caller's.
  const TBytes Small = MakeBmp(PatternPicture(5, 4));
  EXPECT_EQ(DecodeBothWays(Small, Bitmap, 4).Code(), TResultCode::PageTooLarge);
  EXPECT_EQ(DecodeBothWays(Small, Bitmap, 5).Code(), TResultCode::Ok);
  EXPECT_EQ(PlainOf(Bitmap), PatternPicture(5, 4));
}

#ifndef _WIN32

TEST_F(TScratchDir, BmpFromAPipeIsReadOnlyAsFarAsItsHeadersAsk) {
  // Each file is followed by more bytes in the pipe; what the reading left in the pipe shows
  // exactly how much it read. The 24-bit picture is larger than the pipe holds at once.
  const TBytes Picture = MakeBmp(PatternPicture(300, 100), Layout(124, false, 14 + 124 + 9));
  const TBytes Sixteen = MakeBmp(PatternPicture(5, 3), Bits(16, 0, 108));
  const TBytes Eight = MakeBmp(PatternPicture(5, 3), Bits(8, 0, 108));
  const TBytes Wide = MakeBmp(PatternPicture(7, 2), Layout(40));
  const struct {
    const char* What;
    TBytes Bytes;
    int MaxSide;
    TResultCode Outcome;
    size_t Read;  // bytes taken from the pipe
  } Cases[] = {
      {"24-bit: headers, gap and rows", Picture, MaxPageSide, TResultCode::Ok, Picture.size()},
      {"16-bit: the headers alone", Sixteen, MaxPageSide, TResultCode::Not24Bit, 14 + 108},
      {"8-bit: headers, colour table and rows", Eight, MaxPageSide, TResultCode::Ok, Eight.size()},
      {"too large: the headers alone", Wide, 6, TResultCode::PageTooLarge, 54},
      {"not a BMP file: the file header's first bytes", TBytes(40, 'x'), MaxPageSide, TResultCode::NotBmp, 18},
  };
  const TBytes More(5000, 0x3C);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    int Ends[2];
    ASSERT_EQ(::pipe(Ends), 0);
    TBytes Sent = Case.Bytes;
    Sent.insert(Sent.end(), More.begin(), More.end());
    std::thread Writer([&] {
      size_t Done = 0;
      while (Done < Sent.size()) {
        const ssize_t N = ::write(Ends[1], Sent.data() + Done, Sent.size() - Done);
        if (N <= 0)
          break;
        Done += static_cast<size_t>(N);
      }
      ::close(Ends[1]);
    });
    TPicture Bitmap;
    const TResult Result = ReadBmpFile("/dev/fd/" + std::to_string(Ends[0]), Case.MaxSide, Bitmap);
    EXPECT_EQ(Result.Code(), Case.Outcome);
    TBytes Left;
    uint8_t Piece[4096];
    for (ssize_t N; (N = ::read(Ends[0], Piece, sizeof Piece)) > 0;)
      Left.insert(Left.end(), Piece, Piece + N);
    Writer.join();
    ::close(Ends[0]);
    EXPECT_EQ(Left, TBytes(Sent.begin() + static_cast<std::ptrdiff_t>(Case.Read), Sent.end()));
    if (Case.Outcome == TResultCode::Ok && Case.Bytes == Picture) {
      EXPECT_EQ(PlainOf(Bitmap), PatternPicture(300, 100));
    }
  }
}

TEST_F(TScratchDir, EndlessDevicesEndAtOnce) {
  // A device without end is not a BMP file: refused from its first bytes.
  TPicture Bitmap;
  const TResult Result = ReadBmpFile("/dev/zero", MaxPageSide, Bitmap);
  EXPECT_EQ(Result.Code(), TResultCode::NotBmp);
  WriteFileBytes("i.sti", MakeSti8({}));
  const TRunOutcome Add = RunTool({"a", "i.sti", "/dev/zero"});
  EXPECT_EQ(Add.Status, Status::PlatformFailure);
  EXPECT_NE(Add.Err.find("'/dev/zero'"), std::string::npos) << Add.Err;
  EXPECT_EQ(ReadFileBytes("i.sti"), MakeSti8({}));

  // As a list of names, its first byte 0 ends the text: no names, nothing to delete.
  const TRunOutcome Delete = RunTool({"d", "i.sti", "@/dev/zero"});
  EXPECT_EQ(Delete.Status, 0) << Delete.Err;
}

#endif  // !_WIN32

namespace {

// The opacity plane of a picture as bytes, empty without one.
TBytes OpacityOf(const TPicture& Picture) {
  if (!Picture.HasOpacity())
    return {};
  const uint8_t* Plane = Picture.Opacity();
  return TBytes(Plane, Plane + static_cast<size_t>(Picture.Width()) * static_cast<size_t>(Picture.Height()));
}

}  // namespace

TEST_F(TScratchDir, BmpFilesOf32BitsDecodeWithTheirColoursAndOpacity) {
  const TPlainPicture Picture = PatternPicture(3, 2);
  const TBytes Alphas{255, 127, 128, 0, 200, 1};
  const TBytes Opacity{1, 0, 1, 0, 1, 0};
  auto L = [](uint32_t InfoSize, uint32_t Compression, std::vector<uint32_t> Masks = {}, bool TopDown = false) {
    TBmp32Layout Layout;
    Layout.InfoSize = InfoSize;
    Layout.Compression = Compression;
    for (size_t I = 0; I < Masks.size(); ++I)
      Layout.Masks[I] = Masks[I];
    Layout.TopDown = TopDown;
    return Layout;
  };
  const struct {
    const char* What;
    TBmp32Layout Layout;
    TBytes Alpha;
    TBytes Opacity;  // empty: every pixel opaque, no plane
  } Cases[] = {
      {"no compression, 40-byte header: no alpha mask", L(40, 0), Alphas, {}},
      {"no compression, 124-byte header with an alpha mask", L(124, 0), Alphas, Opacity},
      {"no compression, 124-byte header without one", L(124, 0, {0xFF0000, 0xFF00, 0xFF, 0}), Alphas, {}},
      {"bit fields after a 40-byte header: no alpha", L(40, 3), Alphas, {}},
      {"alpha bit fields after a 40-byte header", L(40, 6), Alphas, Opacity},
      {"alpha bit fields, 52-byte header, alpha mask after it", L(52, 6, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}), Alphas, Opacity},
      {"bit fields, 56-byte header, alpha in the low byte", L(56, 3, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}), Alphas, Opacity},
      {"bit fields, 108-byte header, top-down", L(108, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, true), Alphas, Opacity},
      {"bit fields, 124-byte header, every alpha 0", L(124, 3), TBytes(6, 0), {}},
      {"bit fields, 124-byte header, every alpha low", L(124, 3), TBytes(6, 5), TBytes(6, 0)},
      {"bit fields, 124-byte header, alpha mask of 4 bits", L(124, 3, {0xFF0000, 0xFF00, 0xFF, 0xF0000000}), Alphas, {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TPicture Bitmap;
    ASSERT_EQ(DecodeBothWays(MakeBmp32(Picture, Case.Alpha, Case.Layout), Bitmap).Code(), TResultCode::Ok);
    EXPECT_EQ(PlainOf(Bitmap), Picture);
    EXPECT_EQ(OpacityOf(Bitmap), Case.Opacity);
    // Read from a file as well.
    WriteFileBytes("t.bmp", MakeBmp32(Picture, Case.Alpha, Case.Layout));
    TPicture Read;
    ASSERT_EQ(ReadBmpFile("t.bmp", MaxPageSide, Read).Code(), TResultCode::Ok);
    EXPECT_EQ(OpacityOf(Read), Case.Opacity);
  }
  // A picture read after one with alpha has none of its plane.
  TPicture Bitmap;
  ASSERT_EQ(DecodeBothWays(MakeBmp32(Picture, Alphas, L(124, 3)), Bitmap).Code(), TResultCode::Ok);
  ASSERT_EQ(DecodeBothWays(MakeBmp(Picture), Bitmap).Code(), TResultCode::Ok);
  EXPECT_FALSE(Bitmap.HasOpacity());
}

TEST_F(TScratchDir, PaletteBmpFilesDecodeToTheirEntriesColours) {
  // Six entries; the indices reach past them where the depth allows, which gives black.
  const TBytes Palette{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
  TBytes Full = Palette;
  Full.resize(768, 0);
  auto Indices = [](int Count, int Most) {
    TBytes Result;
    for (int I = 0; I < Count; ++I)
      Result.push_back(static_cast<uint8_t>((I * 7 + I / 3) % Most));
    return Result;
  };
  TBmpLayout Core = Layout(12);
  const struct {
    const char* What;
    int Width, Height, Bits;
    TBytes Table;       // entries written
    uint32_t Used;      // colours-used field
    TBmpLayout Layout;
    int Entries;        // entries that count
  } Cases[] = {
      {"1 bit, 9 wide (bits across bytes)", 9, 3, 1, TBytes(Palette.begin(), Palette.begin() + 6), 0, Layout(40), 2},
      {"1 bit, one entry: index 1 is black", 33, 2, 1, TBytes(Palette.begin(), Palette.begin() + 3), 1, Layout(40), 1},
      {"4 bits, 5 wide, six entries used", 5, 4, 4, Palette, 6, Layout(40), 6},
      {"4 bits, top-down, 124-byte header", 7, 3, 4, Palette, 6, Layout(124, true), 6},
      {"8 bits, six entries, the rest black", 6, 5, 8, Palette, 6, Layout(40), 6},
      {"8 bits, count beyond the depth", 4, 4, 8, Palette, 1000, Layout(40, false, 14 + 40 + 18 * 4 / 3), 6},
      {"8 bits, 108-byte header, rows after a gap", 3, 2, 8, Palette, 6, Layout(108, false, 14 + 108 + 24 + 9), 6},
      {"8 bits, count beyond the rows' offset", 3, 2, 8, Palette, 200, Layout(40, false, 14 + 40 + 24), 6},
      {"4 bits, core header", 5, 2, 4, Palette, 0, Core, 6},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TBytes Pixels = Indices(Case.Width * Case.Height, 1 << Case.Bits);
    TBytes Entries(Palette.begin(), Palette.begin() + 3 * Case.Entries);
    Entries.resize(768, 0);
    TPicture Bitmap;
    ASSERT_EQ(DecodeBothWays(MakeIndexedBmp(Case.Width, Case.Height, Case.Bits, Pixels, Case.Table, Case.Used, Case.Layout), Bitmap).Code(),
              TResultCode::Ok);
    EXPECT_EQ(PlainOf(Bitmap), PictureOfIndices(Case.Width, Pixels, Entries));
    EXPECT_FALSE(Bitmap.HasOpacity());
  }
}

TEST_F(TScratchDir, NewBmpKindsAddPagesWithTransparency) {
  // A 32-bit file with alpha: transparent pixels are entry 0 and bring no colour; an 8-bit file
  // is matched by its colours. Added to a new image with a colour given for entry 0.
  const TRgb Red{200, 0, 0};
  const TRgb Green{0, 200, 0};
  TBmp32Layout Alpha;
  Alpha.InfoSize = 124;
  Alpha.Compression = 3;
  WriteFileBytes("alpha.bmp", MakeBmp32(PictureOfColors(3, {Red, Green, Green}), {255, 0, 255}, Alpha));
  WriteFileBytes("eight.bmp", MakeIndexedBmp(2, 1, 8, {1, 0}, {0, 200, 0, 9, 9, 9}, 2));
  WriteFileBytes("i.sti", MakeSti8({}));
  const TRunOutcome Run = RunTool({"a", "i.sti", "alpha.bmp", "0", "0", "1", "2", "3"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const TRunOutcome Next = RunTool({"a", "i.sti", "eight.bmp"});
  ASSERT_EQ(Next.Status, 0) << Next.Err;
  TStiFile File;
  ASSERT_EQ(File.Open("i.sti", 0).Code(), TResultCode::Ok);
  const TSti& Image = File.Image();
  ASSERT_EQ(Image.PageCount(), 2);
  // The palette: (1,2,3), red, green; the transparent green pixel took no place of its own.
  const TBytes Entries(&Image.Palette()[0][0], &Image.Palette()[0][0] + 9);
  EXPECT_EQ(Entries, (TBytes{1, 2, 3, 200, 0, 0, 0, 200, 0}));
  EXPECT_EQ(Image.Record(0).Data, (TBytes{0x01, 0x01, 0x81, 0x01, 0x02, 0x00}));
  // A loaded image's palette is full: (9,9,9) is not in it and is entry 0, green is entry 2.
  EXPECT_EQ(Image.Record(1).Data, (TBytes{0x81, 0x01, 0x02, 0x00}));
}

TEST(BmpRows, ConversionSwapsRedAndBlueOfEveryPixelInPlaceOrNot) {
  // Rows of every length around the four-pixel steps of the fast path and its tail.
  for (size_t Count = 0; Count <= 40; ++Count) {
    SCOPED_TRACE("pixels " + std::to_string(Count));
    TBytes Row(3 * Count + 7, 0xEE);  // bytes past the row must stay
    for (size_t I = 0; I < 3 * Count; ++I)
      Row[I] = static_cast<uint8_t>(I * 11 + 1);
    TBytes Want = Row;
    for (size_t I = 0; I + 3 <= 3 * Count; I += 3)
      std::swap(Want[I], Want[I + 2]);
    TBytes Out(Row.size(), 0xEE);
    ConvertBmpRow(Row.data(), Count, Out.data());
    EXPECT_EQ(Out, Want);
    ConvertBmpRow(Row.data(), Count, Row.data());
    EXPECT_EQ(Row, Want);
  }
}
