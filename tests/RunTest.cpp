#include "testkit/TestKit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
#define KELPIX_PROGRAM "kelpix.exe"
#else
#define KELPIX_PROGRAM "kelpix"
#endif

const char Usage[] =
    "Usage: " KELPIX_PROGRAM " options stifile < file | @list > [ dispX dispY [ R G B ] ]\n"
    "l          view STI file\n"
    "e          extract pages in current dir\n"
    "d          delete pages\n"
    "a[a]       add pages\n"
    "m[a]       refresh pages\n"
    " [a]       adapt palette for added pages\n";

const char Header[] = "Name                                    Size     Width Height DispX DispY\n";
const char Rule[] = "-------------------------------------------------------------------------------\n";

TTestPage Page(int16_t Width, int16_t Height, int16_t X, int16_t Y) {
  TTestPage P;
  P.Width = Width;
  P.Height = Height;
  P.OffsetX = X;
  P.OffsetY = Y;
  return P;
}

}  // namespace

using RunTest = TScratchDir;

TEST_F(RunTest, UsageWithTooFewArguments) {
  WriteFileBytes("x.sti", MakeSti8({}));
  for (const std::vector<std::string>& Arguments : {std::vector<std::string>{}, {"l"}}) {
    const TRunOutcome R = RunTool(Arguments);
    EXPECT_EQ(R.Status, 100);
    const size_t Banner = R.Out.find('\n');
    ASSERT_NE(Banner, std::string::npos);
    EXPECT_GT(Banner, 0u) << "a one-line banner comes first";
    EXPECT_EQ(R.Out.substr(Banner + 1), Usage);
    EXPECT_TRUE(R.Err.empty());
  }
}

TEST_F(RunTest, ListReportColumnsAndSignedFields) {
  WriteFileBytes("p.sti", MakeSti8({Page(10, 5, -3, 7), Page(-1, 1, 0, 0), Page(-20, 1, 32767, -32768),
                                    Page(300, 200, 12345, -1)}));
  const TRunOutcome R = RunTool({"l", "p.sti"});
  EXPECT_EQ(R.Status, 0);
  const std::string Expected = std::string(Header) + Rule +
                               "000.bmp" + std::string(33, ' ') + "204       10    5     -3    7     \n" +
                               "001.bmp" + std::string(33, ' ') + "51        -1    1     0     0     \n" +
                               "002.bmp" + std::string(33, ' ') + "4294967290-20   1     32767 -32768\n" +
                               "003.bmp" + std::string(33, ' ') + "180054    300   200   12345 -1    \n" + Rule;
  EXPECT_EQ(R.Out, Expected);
}

TEST_F(RunTest, ListReportOfManyPagesComesOutWhole) {
  // Far more rows than one piece of output holds, each page of its own size and offsets.
  std::vector<TTestPage> Pages;
  std::string Expected = std::string(Header) + Rule;
  for (int I = 0; I < 1500; ++I) {
    const int16_t Width = static_cast<int16_t>(1 + I % 97), Height = static_cast<int16_t>(1 + I / 97);
    const int16_t X = static_cast<int16_t>(I * 37 - 20000), Y = static_cast<int16_t>(-I);
    Pages.push_back(Page(Width, Height, X, Y));
    char Name[16], Row[128];
    std::snprintf(Name, sizeof Name, "%03d.bmp", I);
    const int Length = std::snprintf(Row, sizeof Row, "%-40s%-10u%-6d%-6d%-6d%-6d\n", Name,
                                     static_cast<unsigned>(Width * Height * 3 + 54), Width, Height, X, Y);
    Expected.append(Row, static_cast<size_t>(Length));
  }
  Expected += Rule;
  WriteFileBytes("p.sti", MakeSti8(Pages));
  const TRunOutcome R = RunTool({"l", "p.sti"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out, Expected);
}

TEST_F(RunTest, ListOfImageWithoutPagesAndOfSixteenBitImage) {
  WriteFileBytes("empty.sti", MakeSti8({}));
  EXPECT_EQ(RunTool({"L", "empty.sti"}).Out, std::string(Header) + Rule + Rule);

  WriteFileBytes("rgb.sti", MakeSti16(100, 50, std::vector<uint16_t>(5000, 0x1234)));
  const TRunOutcome R = RunTool({"list", "rgb.sti"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out, std::string(Header) + Rule + "000.bmp" + std::string(33, ' ') +
                       "15054     100   50    0     0     \n" + Rule);
}

TEST_F(RunTest, CommandLettersAndOpenFailures) {
  WriteFileBytes("ok.sti", MakeSti8({Page(1, 1, 0, 0)}));
  WriteFileBytes("text.sti", {'n', 'o', 't', ' ', 's', 't', 'i'});
  const struct {
    std::vector<std::string> Arguments;
    int Status;
    bool Report;
  } Cases[] = {
      {{"x", "ok.sti"}, 0, false},         {{"-l", "ok.sti"}, 0, false},
      {{"/l", "ok.sti"}, 0, false},        {{"", "ok.sti"}, 0, false},
      {{"x", "missing.sti"}, 14, false},   {{"x", "text.sti"}, 7, false},
      {{"l", "missing.sti"}, 14, false},   {{"l", "text.sti"}, 7, false},
      {{"l", "."}, 14, false},             {{"l", "ok.sti", "x", "5", "6", "7", "8"}, 0, true},
      {{"l", "ok.sti", "x", "abc"}, 100, false},
      {{"l", "ok.sti", "x", "1", "2", "3", "4", "oops"}, 100, false},
      {{"l", "ok.sti", "x", "1", "2", "3", "oops"}, 0, true},  // 6 and 7 without 8 are not parsed
      {{"l", "ok.sti", "x", "1", "oops"}, 100, false},
      {{"l", "missing.sti", "x", "abc"}, 100, false},  // the numbers are read even after a failed open
      {{"l", "ok.sti", "x", "1", "2", "3", "4", "5", "junk", "junk"}, 0, true},
  };
  for (const auto& Case : Cases) {
    const TRunOutcome R = RunTool(Case.Arguments);
    std::string Text;
    for (const std::string& A : Case.Arguments)
      Text += "'" + A + "' ";
    EXPECT_EQ(R.Status, Case.Status) << Text;
    EXPECT_EQ(!R.Out.empty(), Case.Report) << Text;
    // A failure is told in one line; a success says nothing there.
    EXPECT_EQ(R.Err.empty(), Case.Status == 0) << Text << R.Err;
    if (Case.Status != 0) {
      EXPECT_EQ(R.Err.rfind("kelpix: ", 0), 0u) << R.Err;
      EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
    }
  }
}

TEST_F(RunTest, ListFileIsReadForEveryCommand) {
  WriteFileBytes("ok.sti", MakeSti8({}));
  WriteFileBytes("names.txt", {'0', '0', '0', '.', 'b', 'm', 'p', '\n'});
  EXPECT_EQ(RunTool({"l", "ok.sti", "@names.txt"}).Status, 0);

  // A list file that cannot be read is a failure of the platform: one line on standard error, status 1.
  for (const std::string& Names : {std::string("@missing.txt"), std::string("@")}) {
    for (const char* Options : {"l", "x"}) {
      const TRunOutcome R = RunTool({Options, "ok.sti", Names});
      EXPECT_EQ(R.Status, 1) << Names;
      EXPECT_TRUE(R.Out.empty()) << Names;
      ASSERT_FALSE(R.Err.empty()) << Names;
      EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << "one line: " << R.Err;
      EXPECT_NE(R.Err.find("'" + Names.substr(1) + "'"), std::string::npos) << R.Err;
    }
  }
}

TEST_F(RunTest, BinaryReportsTheExitStatus) {
  WriteFileBytes("ok.sti", MakeSti8({}));
  WriteFileBytes("text.sti", {'t', 'e', 'x', 't'});
  EXPECT_EQ(RunBinary(""), 100);
  EXPECT_EQ(RunBinary("l ok.sti"), 0);
  EXPECT_EQ(RunBinary("l text.sti"), 7);
  EXPECT_EQ(RunBinary("l missing.sti"), 14);
  EXPECT_EQ(RunBinary("l ok.sti @missing.txt"), 1);
  EXPECT_EQ(RunBinary("l ok.sti x 1.5"), 100);
}

namespace {

// One line on standard error: "kelpix: ", then each of Parts somewhere in it.
void ExpectOneLineNaming(const std::string& Err, const std::vector<std::string>& Parts, const std::string& What) {
  EXPECT_EQ(Err.rfind("kelpix: ", 0), 0u) << What << ": " << Err;
  EXPECT_EQ(Err.find('\n'), Err.size() - 1) << What << ": " << Err;
  for (const std::string& Part : Parts)
    EXPECT_NE(Err.find(Part), std::string::npos) << What << ": '" << Part << "' not in " << Err;
}

}  // namespace

// Every status other than 0 comes with one line that names the file or name concerned and says why.
TEST_F(RunTest, EveryFailureIsNamedOnStandardError) {
  WriteFileBytes("ok.sti", MakeSti8({Page(1, 1, 0, 0)}));
  WriteFileBytes("text.sti", {'n', 'o', 't', ' ', 's', 't', 'i'});
  WriteFileBytes("rgb.sti", MakeSti16(2, 1, {0xF800, 0x07E0}));
  TBmpLayout Sixteen;
  Sixteen.Bits = 16;
  WriteBmp("sixteen.bmp", PatternPicture(2, 2), Sixteen);
  const struct {
    std::vector<std::string> Arguments;
    int Status;
    std::vector<std::string> Parts;
  } Cases[] = {
      {{"l", "text.sti"}, 7, {"'text.sti'", "not an STI image"}},
      // The reason of a failure of the system is the system's own text, after the name.
      {{"l", "missing.sti"}, 14, {"cannot open 'missing.sti': "}},
      {{"d", "ok.sti", "009.bmp"}, 15, {"'009.bmp'", "no page has that name"}},
      {{"e", "ok.sti", "009.bmp"}, 15, {"'009.bmp'", "no page has that name"}},
      {{"d", "rgb.sti", "000.bmp"}, 17, {"'rgb.sti'", "16-bit image"}},
      {{"l", "ok.sti", "x", "abc"}, 100, {"'abc'", "argument 4 (dispX) is not a number"}},
      {{"a", "ok.sti", "x.bmp", "1", "2", "3", "4", "0x"}, 100, {"'0x'", "argument 8 (B) is not a number"}},
      {{"a", "ok.sti", "sixteen.bmp"}, 101, {"'sixteen.bmp'", "a bitmap of a depth kelpix does not read"}},
      {{"l", "ok.sti", "@missing.txt"}, 1, {"cannot open 'missing.txt': "}},
      {{"a", "ok.sti", "missing.bmp"}, 1, {"cannot open 'missing.bmp': "}},
  };
  for (const auto& Case : Cases) {
    const std::string What = Case.Arguments[0] + " " + Case.Arguments[1] + " " +
                             (Case.Arguments.size() > 2 ? Case.Arguments[2] : "");
    const TRunOutcome R = RunTool(Case.Arguments);
    EXPECT_EQ(R.Status, Case.Status) << What;
    EXPECT_EQ(R.Out, "") << What;
    ExpectOneLineNaming(R.Err, Case.Parts, What);
  }

#ifndef _WIN32
  // 16 and 18: the file is held by another program's save, or gone, when it is to be saved. The
  // run reads its bitmap from a named pipe; the file is taken or removed before the bitmap arrives.
  ASSERT_EQ(::mkfifo("pipe.bmp", 0600), 0);
  WriteBmp("x.bmp", PictureOfColors(2, {{0, 255, 0}, {7, 248, 49}}));  // colours of the palette
  const TBytes Bitmap = ReadFileBytes("x.bmp");
  const auto AddMeanwhile = [&](const std::function<void()>& Meanwhile) {
    TRunOutcome Outcome;
    std::thread Runner([&] { Outcome = RunTool({"a", "ok.sti", "pipe.bmp"}); });
    std::FILE* Pipe = std::fopen("pipe.bmp", "wb");  // opens once the run opens its end
    Meanwhile();
    if (Pipe != nullptr) {
      std::fwrite(Bitmap.data(), 1, Bitmap.size(), Pipe);
      std::fclose(Pipe);
    }
    Runner.join();
    return Outcome;
  };
  std::unique_ptr<TSaveHold> Hold;
  const TRunOutcome Held = AddMeanwhile([&] { Hold = std::make_unique<TSaveHold>("ok.sti"); });
  ASSERT_TRUE(Hold->Held());
  Hold.reset();
  EXPECT_EQ(Held.Status, 16);
  ExpectOneLineNaming(Held.Err, {"cannot save 'ok.sti'"}, "held");
  const TRunOutcome Gone = AddMeanwhile([] { std::filesystem::remove("ok.sti"); });
  EXPECT_EQ(Gone.Status, 18);
  ExpectOneLineNaming(Gone.Err, {"cannot save 'ok.sti'", "missing"}, "gone");
#endif
}

TEST_F(RunTest, HelpAndVersion) {
  for (const char* Help : {"--help", "-h"}) {
    const TRunOutcome R = RunTool({Help});
    EXPECT_EQ(R.Status, 0) << Help;
    EXPECT_EQ(R.Out.substr(R.Out.find('\n') + 1), Usage) << Help;
    EXPECT_EQ(R.Err, "");
  }
  const TRunOutcome Version = RunTool({"--version"});
  EXPECT_EQ(Version.Status, 0);
  EXPECT_EQ(Version.Out, std::string("kelpix ") + KELPIX_VERSION + "\n");
  // Only as the one argument; anything else of one argument is a usage error as before.
  for (const char* Other : {"--HELP", "-help", "--versions"}) {
    const TRunOutcome R = RunTool({Other});
    EXPECT_EQ(R.Status, 100) << Other;
    EXPECT_EQ(R.Out.substr(R.Out.find('\n') + 1), Usage) << Other;
  }
}

// Adding to a file that is not there starts a new image; only adding does.
TEST_F(RunTest, AddingStartsANewFile) {
  WriteBmp("ship.bmp", PictureOfColors(3, {{255, 0, 255}, {10, 20, 30}, {10, 20, 30}, {40, 50, 60}, {255, 0, 255}, {1, 2, 3}}));
  for (const char* Options : {"a", "aa", "m", "ma"}) {
    const std::string Name = std::string("new-") + Options + ".sti";
    const TRunOutcome R = RunTool({Options, Name, "ship.bmp", "0", "0", "255", "0", "255"});
    ASSERT_EQ(R.Status, 0) << Options << R.Err;
    EXPECT_EQ(R.Err, "") << Options;
    const TRunOutcome Listed = RunTool({"l", Name});
    EXPECT_EQ(Listed.Status, 0);
    EXPECT_NE(Listed.Out.find("000.bmp"), std::string::npos) << Listed.Out;
    // The page comes back as it went in: the colour given first is entry 0, transparent.
    if (std::string(Options) == "a") {
      ASSERT_EQ(RunTool({"e", Name, "000.bmp"}).Status, 0);
      const TBytes Back = ReadFileBytes("000.bmp");
      ASSERT_EQ(Back.size(), 54u + 2 * 12);
      const TBytes Bottom = {60, 50, 40, 255, 0, 255, 3, 2, 1};  // the bottom row comes first
      EXPECT_TRUE(std::equal(Bottom.begin(), Bottom.end(), Back.begin() + 54));
    }
  }
  // Every other command on a missing file gives 14 and makes none; so does a missing folder.
  for (const std::vector<std::string>& Arguments :
       {std::vector<std::string>{"l", "none.sti"}, {"e", "none.sti", "000.bmp"}, {"d", "none.sti"}, {"x", "none.sti"},
        {"a", "no-folder/new.sti", "ship.bmp"}}) {
    const TRunOutcome R = RunTool(Arguments);
    EXPECT_EQ(R.Status, 14) << Arguments[0];
    EXPECT_FALSE(std::filesystem::exists("none.sti"));
  }
  // A new file is not made when the run fails.
  TBmpLayout Sixteen;
  Sixteen.Bits = 16;
  WriteBmp("sixteen.bmp", PatternPicture(2, 2), Sixteen);
  EXPECT_EQ(RunTool({"a", "never.sti", "sixteen.bmp"}).Status, 101);
  EXPECT_FALSE(std::filesystem::exists("never.sti"));
}

// Exact matching makes pixels of colours outside the palette transparent; each bitmap that loses
// some is told, with the count, and the file is stored as it always was.
TEST_F(RunTest, PixelsLostByExactMatchingAreTold) {
  // Entry I of the test palette is (I, 255 - I, 7 I): (1, 1, 1) and (9, 9, 9) are in no entry.
  const TRgb Out1{1, 1, 1}, Out2{9, 9, 9};
  const TRgb In0{0, 255, 0}, In7{7, 248, 49};
  WriteBmp("lost.bmp", PictureOfColors(6, {In0, In7, Out1, Out1, Out1, Out2, In7, Out1, Out1, In0, In0, In7}));
  WriteBmp("000.bmp", PictureOfColors(6, {In0, In7, Out1, Out1, Out1, Out2}));
  WriteBmp("fits.bmp", PictureOfColors(2, {In0, In7}));
  std::vector<TRgb> Many;
  for (int I = 0; I < 300; ++I)
    Many.push_back({static_cast<uint8_t>(I), static_cast<uint8_t>(I / 2), 77});
  WriteBmp("many.bmp", PictureOfColors(300, Many));
  const struct {
    std::vector<std::string> Arguments;
    std::string Counted;  // "" when nothing is told
  } Cases[] = {
      {{"a", "img.sti", "lost.bmp"}, "6 pixels"},
      {{"aa", "img.sti", "lost.bmp"}, ""},
      {{"m", "img.sti", "000.bmp"}, "4 pixels"},  // replacing a page, its indices as hints
      {{"ma", "img.sti", "000.bmp"}, ""},
      {{"a", "img.sti", "fits.bmp"}, ""},
      {{"a", "new.sti", "many.bmp"}, "44 pixels"},  // a new palette fills up after 256 colours
  };
  for (const auto& Case : Cases) {
    const std::string What = Case.Arguments[0] + " " + Case.Arguments[2];
    WriteFileBytes("img.sti", MakeSti8({Page(3, 1, 0, 0)}));
    std::filesystem::remove("new.sti");
    const TRunOutcome R = RunTool(Case.Arguments);
    EXPECT_EQ(R.Status, 0) << What;
    if (Case.Counted.empty()) {
      EXPECT_EQ(R.Err, "") << What;
      continue;
    }
    EXPECT_EQ(R.Err.rfind("kelpix: warning: '" + Case.Arguments[2] + "': " + Case.Counted + " ", 0), 0u)
        << What << ": " << R.Err;
    EXPECT_NE(R.Err.find("aa or ma"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
  }
}
