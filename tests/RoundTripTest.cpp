// Nothing lost in the round trip of extracting pages and refreshing them: palette indices of
// unchanged pixels, display offsets unless new ones are given, and the bytes after the data area.
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "io/StiFile.h"

#include <random>
#include <string>
#include <vector>

namespace {

using TRandom = std::mt19937;

int Below(TRandom& Random, int Limit) {
  return static_cast<int>(Random() % static_cast<uint32_t>(Limit));
}

// A list file naming the pages 000.bmp .. of an image of Count pages.
void WriteAllList(const std::string& Path, int Count) {
  std::string Text;
  for (int I = 0; I < Count; ++I)
    Text += PageName(I) + "\n";
  WriteFileBytes(Path, TBytes(Text.begin(), Text.end()));
}

// A random 8-bit image as kelpix stores it: a palette drawn from a few colours, so that most
// colours sit at several entries (entry 0's among them); pages of up to 300 pixels a row, in runs
// of one index up to 150 long, with any offsets; uninterpreted header bytes; maybe trailing bytes.
// Pages 0 pixels wide or high are left out: they extract as empty files, which refresh refuses.
TBytes RandomImage(TRandom& Random) {
  std::vector<TRgb> Pool(static_cast<size_t>(1 + Below(Random, 8)));
  for (TRgb& Color : Pool)
    Color = TRgb{static_cast<uint8_t>(Random()), static_cast<uint8_t>(Random()), static_cast<uint8_t>(Random())};
  TBytes Palette;
  for (int E = 0; E < 256; ++E) {
    const TRgb& Color = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
    Palette.insert(Palette.end(), {Color.R, Color.G, Color.B});
  }

  std::vector<TTestPage> Pages(static_cast<size_t>(1 + Below(Random, 4)));
  for (TTestPage& Page : Pages) {
    Page.Width = static_cast<int16_t>(1 + Below(Random, 300));
    Page.Height = static_cast<int16_t>(1 + Below(Random, 5));
    Page.OffsetX = static_cast<int16_t>(Below(Random, 65536) - 32768);
    Page.OffsetY = static_cast<int16_t>(Below(Random, 65536) - 32768);
    TBytes Indices;
    while (Indices.size() < static_cast<size_t>(Page.Width * Page.Height)) {
      const uint8_t Index = Below(Random, 3) == 0 ? 0 : static_cast<uint8_t>(Below(Random, 256));
      Indices.insert(Indices.end(), static_cast<size_t>(1 + Below(Random, 150)), Index);
    }
    Indices.resize(static_cast<size_t>(Page.Width * Page.Height));
    Page.Data = PlainEncodeIndices(Indices, Page.Width, Page.Height);
  }

  const int64_t Original = Below(Random, 3) == 0 ? Below(Random, 100000) : -1;
  TBytes Image = MakeSti8(Pages, Palette, Original);
  for (const size_t At : {12, 13, 14, 15, 17, 30, 40, 63})
    Image[At] = static_cast<uint8_t>(Random());
  const int Trailing = Below(Random, 3) == 0 ? 0 : 1 + Below(Random, 50);
  for (int I = 0; I < Trailing; ++I)
    Image.push_back(static_cast<uint8_t>(Random()));
  return Image;
}

}  // namespace

TEST_F(TScratchDir, ExtractingAndRefreshingEveryPageGivesTheFileBack) {
  TRandom Random(11);
  for (int Trial = 0; Trial < 30; ++Trial) {
    SCOPED_TRACE("trial " + std::to_string(Trial));
    const TBytes Original = RandomImage(Random);
    const int Count = static_cast<int>(GetLE(Original, 28, 2));
    WriteFileBytes("r.sti", Original);
    WriteAllList("all", Count);
    ASSERT_EQ(RunTool({"e", "r.sti", "@all"}).Status, 0);
    for (const char* Refresh : {"m", "ma"}) {
      SCOPED_TRACE(Refresh);
      WriteFileBytes("r.sti", Original);
      ASSERT_EQ(RunTool({Refresh, "r.sti", "@all"}).Status, 0);
      ASSERT_EQ(ReadFileBytes("r.sti"), Original);
    }
  }
}

namespace {

// A palette of distinct colours but for two repeats: entry 9 has the colour of entry 3, and entry
// 12 that of entry 0 (so it is drawn in the transparent colour, yet not transparent).
TBytes RepeatingPalette() {
  TBytes Palette = DistinctPalette();
  std::copy_n(Palette.begin() + 3 * 3, 3, Palette.begin() + 9 * 3);
  std::copy_n(Palette.begin() + 0 * 3, 3, Palette.begin() + 12 * 3);
  return Palette;
}

constexpr int Off9 = -1;  // a colour one step from entry 9's (and so from entry 3's)

TRgb ColorOf(int Entry) {
  const TBytes Palette = RepeatingPalette();
  if (Entry == Off9)
    return TRgb{Palette[27], Palette[28], static_cast<uint8_t>(Palette[29] + 1)};
  return TRgb{Palette[Entry * 3u], Palette[Entry * 3u + 1], Palette[Entry * 3u + 2]};
}

}  // namespace

TEST_F(TScratchDir, RefreshKeepsIndicesOfUnchangedPixelsAndOffsetsUnlessGiven) {
  // The page 001.bmp of 3 x 2 pixels, between two others; its bitmap is given as the palette
  // entries whose colours it has.
  const TBytes Old = {3, 9, 12, 9, 9, 1};
  const std::vector<TTestPage> Pages = {
      {1, 1, 1, 1, {0x01, 0x05, 0x00}},
      {3, 2, 7, -4, PlainEncodeIndices(Old, 3, 2)},
      {1, 1, 2, 2, {0x81, 0x00}},
  };
  const struct {
    const char* What;
    const char* Options;
    int Width;
    std::vector<int> Colors;
    std::vector<std::string> Offsets;
    TBytes Indices;
    int16_t OffsetX;
    int16_t OffsetY;
  } Cases[] = {
      {"unchanged", "m", 3, {3, 9, 12, 9, 9, 1}, {}, Old, 7, -4},
      {"unchanged, adapted", "ma", 3, {3, 9, 12, 9, 9, 1}, {}, Old, 7, -4},
      // An edited pixel is matched as any: to the lowest entry of its colour, or the nearest.
      {"edited to entry 12's colour", "m", 3, {3, 12, 12, 9, 9, 1}, {}, {3, 0, 12, 9, 9, 1}, 7, -4},
      {"edited to entry 9's colour", "m", 3, {3, 9, 12, 9, 9, 9}, {}, {3, 9, 12, 9, 9, 3}, 7, -4},
      {"edited off the palette, adapted", "ma", 3, {3, 9, 12, 9, Off9, 1}, {}, {3, 9, 12, 9, 3, 1}, 7, -4},
      {"edited off the palette", "m", 3, {3, 9, 12, 9, Off9, 1}, {}, {3, 9, 12, 9, 0, 1}, 7, -4},
      // Pixels outside the old picture have no index to keep.
      {"larger bitmap", "m", 4, {3, 9, 12, 9, 9, 9, 1, 12, 9, 12, 3, 9}, {},
       {3, 9, 12, 3, 9, 9, 1, 0, 3, 0, 3, 3}, 7, -4},
      {"smaller bitmap", "m", 2, {3, 9}, {}, {3, 9}, 7, -4},
      {"offsets given", "m", 3, {3, 9, 12, 9, 9, 1}, {"5", "-6"}, Old, 5, -6},
      {"only dispX given", "ma", 3, {3, 9, 12, 9, 9, 1}, {"5"}, Old, 5, 0},
      {"offsets given as 0", "m", 3, {3, 9, 12, 9, 9, 1}, {"0", "0"}, Old, 0, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteFileBytes("t.sti", MakeSti8(Pages, RepeatingPalette()));
    std::vector<TRgb> Colors;
    for (const int Entry : Case.Colors)
      Colors.push_back(ColorOf(Entry));
    WriteBmp("001.bmp", PictureOfColors(Case.Width, Colors));
    std::vector<std::string> Arguments = {Case.Options, "t.sti", "001.bmp"};
    Arguments.insert(Arguments.end(), Case.Offsets.begin(), Case.Offsets.end());
    const TRunOutcome Run = RunTool(Arguments);
    ASSERT_EQ(Run.Status, 0) << Run.Err;

    TStiFile SavedFile;
    TSti& Saved = SavedFile.Image();
    ASSERT_EQ(SavedFile.Open("t.sti", 0), 0);
    ASSERT_EQ(Saved.PageCount(), 3);
    const TStiRecord& Page = Saved.Record(1);
    EXPECT_EQ(Page.Data, PlainEncodeIndices(Case.Indices, Case.Width, static_cast<int>(Case.Colors.size()) / Case.Width));
    EXPECT_EQ(Page.OffsetX, Case.OffsetX);
    EXPECT_EQ(Page.OffsetY, Case.OffsetY);
    EXPECT_EQ(Saved.Record(0).Data, Pages[0].Data);
    EXPECT_EQ(Saved.Record(2).Data, Pages[2].Data);
  }

  // A page appended by refresh takes the offsets of the command line, 0 and 0 when none are given.
  WriteFileBytes("t.sti", MakeSti8(Pages, RepeatingPalette()));
  WriteBmp("099.bmp", PictureOfColors(1, {ColorOf(9)}));
  ASSERT_EQ(RunTool({"m", "t.sti", "099.bmp"}).Status, 0);
  TStiFile SavedFile;
  TSti& Saved = SavedFile.Image();
  ASSERT_EQ(SavedFile.Open("t.sti", 0), 0);
  ASSERT_EQ(Saved.PageCount(), 4);
  EXPECT_EQ(Saved.Record(3).OffsetX, 0);
  EXPECT_EQ(Saved.Record(3).OffsetY, 0);
  EXPECT_EQ(Saved.Record(3).Data, PlainEncodeIndices({3}, 1, 1));
}

TEST_F(TScratchDir, SavingKeepsTheBytesAfterTheDataArea) {
  // Pages of 3 and 4 bytes of data, then 2 bytes that StoredSize may cover, then the tail.
  const std::vector<TTestPage> Pages = {{1, 1, 0, 0, {0x01, 0x05, 0x00}}, {2, 1, 0, 0, {0x02, 0x06, 0x07, 0x00}}};
  const TBytes Padding = {0xAA, 0xBB};
  const TBytes Tail = {0x54, 0x41, 0x49, 0x4C, 0x00, 0xFF};
  const int64_t Total = 7;
  const struct {
    const char* What;
    bool WithPages;
    bool Padded;
    int64_t StoredSize;
    TBytes Kept;  // the bytes expected after the saved data area
  } Cases[] = {
      {"StoredSize short of the data", true, false, Total - 2, Tail},
      {"StoredSize equal to the data", true, false, Total, Tail},
      {"StoredSize covering padding", true, true, Total + 2, Tail},
      {"StoredSize covering padding and part of the tail", true, true, Total + 4, {0x49, 0x4C, 0x00, 0xFF}},
      {"StoredSize reaching to the end", true, true, Total + 8, {}},
      {"StoredSize beyond the file", true, true, Total + 9, TBytes{0xAA, 0xBB, 0x54, 0x41, 0x49, 0x4C, 0x00, 0xFF}},
      {"no pages", false, false, 0, Tail},
      {"no pages, StoredSize covering padding", false, true, 2, Tail},
      {"no pages, StoredSize beyond the file", false, true, 9, {0xAA, 0xBB, 0x54, 0x41, 0x49, 0x4C, 0x00, 0xFF}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::vector<TTestPage> Used = Case.WithPages ? Pages : std::vector<TTestPage>{};
    TBytes File = MakeSti8(Used, DistinctPalette(), Case.StoredSize, Case.StoredSize);
    if (Case.Padded)
      File.insert(File.end(), Padding.begin(), Padding.end());
    File.insert(File.end(), Tail.begin(), Tail.end());
    WriteFileBytes("t.sti", File);
    // No names: the image is opened and saved unchanged.
    ASSERT_EQ(RunTool({"a", "t.sti"}).Status, 0);
    TBytes Expected = MakeSti8(Used);
    Expected.insert(Expected.end(), Case.Kept.begin(), Case.Kept.end());
    EXPECT_EQ(ReadFileBytes("t.sti"), Expected);
  }

  // Kept through a change of the pages too, and by a 0 page count written as a negative one.
  TBytes File = MakeSti8(Pages);
  File.insert(File.end(), Tail.begin(), Tail.end());
  WriteFileBytes("t.sti", File);
  ASSERT_EQ(RunTool({"d", "t.sti", "000.bmp"}).Status, 0);
  TBytes Expected = MakeSti8({Pages[1]});
  Expected.insert(Expected.end(), Tail.begin(), Tail.end());
  EXPECT_EQ(ReadFileBytes("t.sti"), Expected);

  File = MakeSti8({});
  PutLE(File, 28, 2, 0xFFFF);
  File.insert(File.end(), Tail.begin(), Tail.end());
  WriteFileBytes("t.sti", File);
  ASSERT_EQ(RunTool({"a", "t.sti"}).Status, 0);
  Expected = MakeSti8({});
  Expected.insert(Expected.end(), Tail.begin(), Tail.end());
  EXPECT_EQ(ReadFileBytes("t.sti"), Expected);
}
