// The extract command and the BMP files it writes.
#include "testkit/TestKit.h"

#include "formats/Bmp.h"
#include "io/BmpFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Five pages: 3 × 2, 4 × 1, 0 wide, 0 high and of negative width.
TBytes FivePages() {
  return MakeSti8({
      {3, 2, 0, 0, {0x03, 0x01, 0x02, 0x03, 0x00, 0x01, 0x04, 0x81, 0x01, 0x05, 0x00}},
      {4, 1, 0, 0, {0x04, 0x06, 0x07, 0x08, 0x09, 0x00}},
      {0, 3, 0, 0, {0x00, 0x00, 0x00}},
      {3, 0, 0, 0, {}},
      {-2, 2, 0, 0, {0x82, 0x00, 0x82, 0x00}},
  });
}

// The bytes blue, green, red of entry P of the distinct palette.
TBytes Bgr(int P) {
  return {static_cast<uint8_t>((P * 7) & 255), static_cast<uint8_t>(255 - P), static_cast<uint8_t>(P)};
}

TBytes Concat(const std::vector<TBytes>& Parts) {
  TBytes All;
  for (const TBytes& Part : Parts)
    All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

// Checks the two headers of a 24-bit BMP file of Width × Height pixels with rows of Stored bytes.
void ExpectHeaders(const TBytes& File, uint32_t Width, uint32_t Height, uint32_t Stored) {
  ASSERT_GE(File.size(), 54u);
  EXPECT_EQ(File[0], 'B');
  EXPECT_EQ(File[1], 'M');
  const struct {
    size_t At, Size;
    uint32_t Value;
  } Fields[] = {
      {2, 4, 54 + Stored * Height}, {6, 2, 0}, {8, 2, 0}, {10, 4, 54}, {14, 4, 40}, {18, 4, Width},
      {22, 4, Height}, {26, 2, 1}, {28, 2, 24}, {30, 4, 0}, {34, 4, Stored * Height}, {38, 4, 0},
      {42, 4, 0}, {46, 4, 0}, {50, 4, 0},
  };
  for (const auto& Field : Fields)
    EXPECT_EQ(GetLE(File, Field.At, Field.Size), Field.Value) << "field at " << Field.At;
}

// The files of the current directory other than the inputs, with their sizes.
std::map<std::string, size_t> Written() {
  std::map<std::string, size_t> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(".")) {
    const std::string Name = Entry.path().filename().string();
    if (Name != "a.sti" && Name != "names.txt")
      Files[Name] = Entry.is_regular_file() ? ReadFileBytes(Name).size() : 0;
  }
  return Files;
}

// A 16-bit image of Width × Height words of no pattern, and the rows of a 24-bit BMP file of its
// picture by the plain conversion: bottom row first, each padded with 0 to a multiple of 4 bytes.
struct TRgbImage {
  TBytes File;
  TBytes Rows;
  uint32_t Stride = 0;
};
TRgbImage RgbImage(int16_t Width, int16_t Height) {
  TSplitMix Random(static_cast<uint64_t>(Width) * 40000u + static_cast<uint64_t>(Height));
  std::vector<uint16_t> Words(static_cast<size_t>(Width) * static_cast<size_t>(Height));
  TBytes Data;
  for (uint16_t& Word : Words) {
    Word = static_cast<uint16_t>(Random.Next());
    Data.insert(Data.end(), {static_cast<uint8_t>(Word), static_cast<uint8_t>(Word >> 8)});
  }
  TRgbImage Image;
  Image.File = MakeSti16(Width, Height, Words);
  const TBytes Pixels = PlainDecodeRgb(Width, Height, Data.data(), Data.size());
  const size_t RowBytes = static_cast<size_t>(Width) * 3;
  Image.Stride = static_cast<uint32_t>((RowBytes + 3) / 4 * 4);
  for (int Row = Height - 1; Row >= 0; --Row) {
    // Each pixel stored blue, green, red.
    const size_t From = static_cast<size_t>(Row) * RowBytes;
    for (size_t At = From; At < From + RowBytes; At += 3)
      Image.Rows.insert(Image.Rows.end(), {Pixels[At + 2], Pixels[At + 1], Pixels[At]});
    Image.Rows.insert(Image.Rows.end(), Image.Stride - RowBytes, 0);
  }
  return Image;
}

// Rows of Width pixels that one band of the streaming BMP writer holds.
int BandRows(int Width) {
  const size_t Stride = (static_cast<size_t>(Width) * 3 + 3) / 4 * 4;
  return static_cast<int>(std::max<size_t>(1, BmpWriteBand / Stride));
}

}  // namespace

TEST_F(TScratchDir, ExtractOfRgbImageMatchesThePlainConversion) {
  // The picture is written a band of rows at a time: heights around a band's, a band of one row
  // (the widest rows), one row, and rows of every padding.
  const struct {
    int16_t Width, Height;
  } Cases[] = {
      {1, 1},
      {2, 3},
      {3, 2},
      {9, 4},
      {4096, 1},
      {1000, static_cast<int16_t>(BandRows(1000))},
      {1001, static_cast<int16_t>(BandRows(1001) + 1)},
      {1003, static_cast<int16_t>(2 * BandRows(1003) - 1)},
      {1002, static_cast<int16_t>(2 * BandRows(1002) + 1)},
      {32767, 3},
      {0, 3},
      {3, 0},
  };
  ASSERT_EQ(BandRows(32767), 2) << "a band is meant to be smaller than three of the widest rows";
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Width << "x" << Case.Height);
    const TRgbImage Image = RgbImage(Case.Width, Case.Height);
    WriteFileBytes("a.sti", Image.File);
    WriteFileBytes("000.bmp", TBytes(100, 0xEE));  // replaced, not appended to
    const TRunOutcome R = RunTool({"e", "a.sti", "000.bmp"});
    ASSERT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "");
    const TBytes File = ReadFileBytes("000.bmp");
    if (Case.Width == 0 || Case.Height == 0) {
      EXPECT_EQ(File.size(), 0u);
      continue;
    }
    ASSERT_EQ(File.size(), 54 + Image.Rows.size());
    ExpectHeaders(File, static_cast<uint32_t>(Case.Width), static_cast<uint32_t>(Case.Height), Image.Stride);
    EXPECT_TRUE(std::equal(Image.Rows.begin(), Image.Rows.end(), File.begin() + 54));
  }
}

// Extracting over the image's own file: its picture is read before the file is emptied.
TEST_F(TScratchDir, ExtractOfRgbImageOverItsOwnFile) {
  const int16_t Width = 501;
  const int16_t Height = 300;
  const TRgbImage Image = RgbImage(Width, Height);
  const struct {
    const char* What;
    const char* Image;  // the image's file; 000.bmp is that file or a link to it
    bool Link;
    const char* Names;
  } Cases[] = {
      {"the same name", "000.bmp", false, "000.bmp"},
      {"the same name twice", "000.bmp", false, "@names.txt"},
#ifndef _WIN32
      // Another file first, read a band at a time; then the image's own file, read whole.
      {"another file, then the same name", "000.bmp", false, "@later.txt"},
      {"a hard link", "a.sti", true, "000.bmp"},
#endif
  };
  WriteFileBytes("names.txt", TBytes{'0', '0', '0', '.', 'b', 'm', 'p', '\n', '0', '0', '0', '.', 'b', 'm', 'p'});
  WriteFileBytes("later.txt", TBytes{'0', '0', '0', '.', 'B', 'M', 'P', '\n', '0', '0', '0', '.', 'b', 'm', 'p'});
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    for (const char* Old : {"000.bmp", "000.BMP", "a.sti"})
      std::filesystem::remove(Old);
    WriteFileBytes(Case.Image, Image.File);
    if (Case.Link)
      std::filesystem::create_hard_link(Case.Image, "000.bmp");
    const TRunOutcome R = RunTool({"e", Case.Image, Case.Names});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    const TBytes File = ReadFileBytes("000.bmp");
    ASSERT_EQ(File.size(), 54 + Image.Rows.size());
    ExpectHeaders(File, Width, Height, Image.Stride);
    EXPECT_TRUE(std::equal(Image.Rows.begin(), Image.Rows.end(), File.begin() + 54));
    if (std::string(Case.Names) == "@later.txt") {
      EXPECT_EQ(ReadFileBytes("000.BMP"), File);
    }
  }
}

#ifndef _WIN32
TEST_F(TScratchDir, ExtractOfRgbImageFailingToWrite) {
  // A picture of several bands. The run stops at the failure with the message of a failed write; a
  // file opened before the failure keeps what was written (what reached the limit of a file's size
  // is the file written so far), and the next name is not tried.
  const int16_t Width = 1000;
  const int16_t Height = static_cast<int16_t>(3 * BandRows(Width));
  const TRgbImage Image = RgbImage(Width, Height);
  const size_t Limit = 54 + Image.Rows.size() / 2;
  // The file is written under a temporary name and renamed into place, so a failure leaves the
  // file that was there (or none) and no temporary file; a link of that name is replaced by the
  // file, not written through.
  const TBytes Before(100, 0xEE);
  const struct {
    const char* What;
    std::function<void()> Arrange;
    size_t SizeLimit;  // 0: none
    int Error;         // 0: the run succeeds
    bool Kept;         // 000.bmp still holds Before
  } Cases[] = {
      {"a directory of that name", [] { std::filesystem::create_directory("000.bmp"); }, 0, EISDIR, false},
      {"a link to a full device", [] { std::filesystem::create_symlink("/dev/full", "000.bmp"); }, 0, 0, false},
      {"a limit of the file size inside a band", [&] { WriteFileBytes("000.bmp", Before); }, Limit, EFBIG, true},
      {"a limit of the file size, no file before", [] {}, Limit, EFBIG, false},
  };
  WriteFileBytes("a.sti", Image.File);
  WriteFileBytes("names.txt", TBytes{'0', '0', '0', '.', 'b', 'm', 'p', '\n', '0', '0', '0', '.', 'B', 'M', 'P'});
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    std::filesystem::remove_all("000.bmp");
    std::filesystem::remove_all("000.BMP");
    Case.Arrange();
    // The limit and the ignored signal (so that the write fails instead of ending the process) are
    // inherited by the run's process.
    struct rlimit Old = {};
    ::getrlimit(RLIMIT_FSIZE, &Old);
    const auto OldSignal = ::signal(SIGXFSZ, SIG_IGN);
    if (Case.SizeLimit != 0) {
      const struct rlimit Value = {static_cast<rlim_t>(Case.SizeLimit), Old.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &Value);
    }
    const TProgramRun R = RunKelpix({"e", "a.sti", "@names.txt"});
    ::setrlimit(RLIMIT_FSIZE, &Old);
    ::signal(SIGXFSZ, OldSignal);
    ASSERT_EQ(R.End.Skip, "");
    EXPECT_TRUE(R.End.Exited);
    EXPECT_EQ(R.Out, "");
    std::vector<std::string> Left;
    for (const auto& Entry : std::filesystem::directory_iterator("."))
      Left.push_back(Entry.path().filename().string());
    std::sort(Left.begin(), Left.end());
    if (Case.Error == 0) {
      EXPECT_EQ(R.End.Status, 0);
      EXPECT_EQ(R.Err, "");
      EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status("000.bmp")));
      EXPECT_EQ(ReadFileBytes("000.bmp").size(), 54 + Image.Rows.size());
      EXPECT_EQ(Left, (std::vector<std::string>{"000.BMP", "000.bmp", "a.sti", "names.txt"}));
      continue;
    }
    EXPECT_EQ(R.End.Status, 1);
    EXPECT_EQ(R.Err, "kelpix: cannot write '000.bmp': " + std::string(std::strerror(Case.Error)) + "\n");
    EXPECT_FALSE(PathExists("000.BMP"));
    if (Case.Kept) {
      EXPECT_EQ(ReadFileBytes("000.bmp"), Before);
    }
    const bool Dir = std::filesystem::is_directory("000.bmp");
    EXPECT_EQ(Left, (Case.Kept || Dir ? std::vector<std::string>{"000.bmp", "a.sti", "names.txt"}
                                      : std::vector<std::string>{"a.sti", "names.txt"}));
  }
}
#endif

TEST_F(TScratchDir, ExtractNameListRules) {
  const struct {
    const char* What;
    std::vector<std::string> Names;  // argument 3 onwards, or nothing
    const char* List;                // contents of names.txt, used when Names is {"@names.txt"}
    int Status;
    std::map<std::string, size_t> Files;
    std::vector<std::string> Missing;  // told on standard error, one line each
  } Cases[] = {
      {"one name", {"000.bmp"}, "", 0, {{"000.bmp", 78}}, {}},
      {"no argument 3", {}, "", 0, {}, {}},
      {"empty list file", {"@names.txt"}, "", 0, {}, {}},
      {"found, then missing", {"@names.txt"}, "000.bmp\nzzz", 15, {{"000.bmp", 78}}, {"zzz"}},
      // Every page found is written; the status is 0 only when every name was extracted.
      {"missing, then found", {"@names.txt"}, "zzz\r\n001.bmp", 15, {{"001.bmp", 66}}, {"zzz"}},
      {"two missing among found", {"@names.txt"}, "009.bmp\n000.bmp\nyyy\n001.bmp", 15,
       {{"000.bmp", 78}, {"001.bmp", 66}}, {"009.bmp", "yyy"}},
      {"letter case kept in the file name", {"000.BMP"}, "", 0, {{"000.BMP", 78}}, {}},
      {"same name twice", {"@names.txt"}, "001.bmp\n001.bmp", 0, {{"001.bmp", 66}}, {}},
      {"empty line is an empty name", {"@names.txt"}, "000.bmp\n\n", 15, {{"000.bmp", 78}}, {""}},
      {"directory part", {"sub\\000.bmp"}, "", 15, {}, {"sub\\000.bmp"}},
      {"only a missing name", {"zzz"}, "", 15, {}, {"zzz"}},
  };
  WriteFileBytes("a.sti", FivePages());
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    for (const auto& Entry : Written())
      std::filesystem::remove(Entry.first);
    WriteFileBytes("names.txt", TBytes(Case.List, Case.List + std::strlen(Case.List)));
    std::vector<std::string> Arguments = {"e", "a.sti"};
    Arguments.insert(Arguments.end(), Case.Names.begin(), Case.Names.end());
    const TRunOutcome R = RunTool(Arguments);
    EXPECT_EQ(R.Status, Case.Status);
    EXPECT_EQ(R.Out, "");
    std::string Err;
    for (const std::string& Name : Case.Missing)
      Err += "kelpix: '" + Name + "': no page has that name\n";
    EXPECT_EQ(R.Err, Err);
    EXPECT_EQ(Written(), Case.Files);
  }
  EXPECT_EQ(ReadFileBytes("a.sti"), FivePages());
}

TEST_F(TScratchDir, ExtractWritesBottomUpPaddedRows) {
  WriteFileBytes("a.sti", FivePages());
  WriteFileBytes("000.bmp", TBytes(200, 0xEE));  // replaced, not appended to
  const std::string List = "000.bmp\n001.bmp\n002.bmp\n003.bmp\n004.bmp";
  WriteFileBytes("names.txt", TBytes(List.begin(), List.end()));
  const TRunOutcome R = RunTool({"e", "a.sti", "@names.txt"});
  ASSERT_EQ(R.Status, 0);

  const TBytes Pad = {0, 0, 0};
  const TBytes Three = ReadFileBytes("000.bmp");
  ASSERT_EQ(Three.size(), 78u);
  ExpectHeaders(Three, 3, 2, 12);
  // Rows of 9 pixel bytes and 3 of padding; the bottom row comes first.
  const TBytes ThreeRows = Concat({Bgr(4), Bgr(0), Bgr(5), Pad, Bgr(1), Bgr(2), Bgr(3), Pad});
  EXPECT_EQ(TBytes(Three.begin() + 54, Three.end()), ThreeRows);

  const TBytes Four = ReadFileBytes("001.bmp");
  ASSERT_EQ(Four.size(), 66u);
  ExpectHeaders(Four, 4, 1, 12);
  EXPECT_EQ(TBytes(Four.begin() + 54, Four.end()), Concat({Bgr(6), Bgr(7), Bgr(8), Bgr(9)}));

  // Pages without pixels: 0 wide, 0 high, negative width.
  for (const char* Empty : {"002.bmp", "003.bmp", "004.bmp"}) {
    SCOPED_TRACE(Empty);
    EXPECT_TRUE(PathExists(Empty));
    EXPECT_EQ(ReadFileBytes(Empty).size(), 0u);
  }
}

TEST_F(TScratchDir, ExtractOfRgbImage) {
  std::vector<uint16_t> Words(100 * 50, 0);
  Words[0] = 0xF800;        // top left: red
  Words[99] = 0x07E0;       // top right: green
  Words[49 * 100] = 0x001F;  // bottom left: blue
  WriteFileBytes("a.sti", MakeSti16(100, 50, Words));
  const TRunOutcome R = RunTool({"e", "a.sti", "000.BMP"});
  ASSERT_EQ(R.Status, 0);
  const TBytes File = ReadFileBytes("000.BMP");
  ASSERT_EQ(File.size(), 15054u);
  ExpectHeaders(File, 100, 50, 300);
  const size_t Top = 54 + 49 * 300;
  EXPECT_EQ(TBytes(File.begin() + 54, File.begin() + 57), (TBytes{248, 0, 0}));
  EXPECT_EQ(TBytes(File.begin() + Top, File.begin() + Top + 3), (TBytes{0, 0, 248}));
  EXPECT_EQ(TBytes(File.begin() + Top + 297, File.begin() + Top + 300), (TBytes{0, 248, 0}));
}

TEST_F(TScratchDir, ExtractStopsWhenABmpCannotBeCreated) {
  WriteFileBytes("a.sti", FivePages());
  std::filesystem::create_directory("001.bmp");  // cannot be opened as a file, even by root
#ifdef _WIN32
  const std::string After = "004.bmp";  // names that differ only in case are one file here
#else
  const std::string After = "000.BMP";
#endif
  const std::string List = "000.bmp\n001.bmp\n" + After;
  WriteFileBytes("names.txt", TBytes(List.begin(), List.end()));
  const TRunOutcome R = RunTool({"e", "a.sti", "@names.txt"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err.rfind("kelpix: cannot write '001.bmp': ", 0), 0u) << R.Err;
  EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1);
  EXPECT_EQ(R.Err.back(), '\n');
  EXPECT_EQ(ReadFileBytes("000.bmp").size(), 78u);  // written before the failure, kept
  EXPECT_FALSE(PathExists(After));                 // after the failure, not processed
}

TEST_F(TScratchDir, PictureWithoutPixelsWritesAnEmptyFile) {
  const struct {
    int Width, Height;
  } Cases[] = {{0, 0}, {0, 2}, {2, 0}};
  for (const auto& Case : Cases) {
    WriteFileBytes("x.bmp", TBytes(10, 0xEE));
    TPicture Picture;
    Picture.SetSize(Case.Width, Case.Height);
    WriteBmpFile("x.bmp", Picture);
    EXPECT_TRUE(PathExists("x.bmp"));
    EXPECT_EQ(ReadFileBytes("x.bmp").size(), 0u);
  }
}
