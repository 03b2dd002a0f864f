// The delete command, run whole: which pages go, and that a failing name writes nothing.
#include "testkit/TestKit.h"

#include <algorithm>
#include <filesystem>

namespace {

// Pages whose data lie out of order in the file, so that a save always changes it.
std::vector<TTestPage> ScatteredPages(int Count) {
  std::vector<TTestPage> Pages;
  uint32_t Offset = 0;
  // Walking the pages from last to first gives the last page offset 0; with a Count of 4, pages 3,
  // 2, 1 and 0 (of 14, 11, 8 and 5 bytes) land at offsets 0, 16, 29 and 39.
  for (int I = Count - 1; I >= 0; --I) {
    TTestPage Page = DistinctPage(I + 1, static_cast<size_t>(5 + 3 * I));
    Page.DataOffset = Offset;
    Offset += static_cast<uint32_t>(Page.Data.size()) + 2;  // with a gap after each
    // Inserting at the front keeps the vector in page order while the offsets fall.
    Pages.insert(Pages.begin(), Page);
  }
  return Pages;
}

}  // namespace

TEST_F(TScratchDir, DeleteRemovesTheNamedPagesAndSaves) {
  struct TCase {
    const char* What;
    std::vector<std::string> Arguments;  // after "d four.sti"
    std::string NamesFile;               // the contents of names.txt
    std::vector<int> Kept;               // the pages of the source left, in order
  };
  // The first case keeps 0 and 3 because both names refer to the pages as opened; if 002.bmp meant
  // a page renumbered after 001.bmp went, source page 3 would go instead.
  const TCase Cases[] = {
      {"names keep meaning the pages opened under them", {"@names.txt"}, "001.bmp\r\n002.bmp", {0, 3}},
      {"list given in reverse order", {"@names.txt"}, "002.bmp\n001.bmp\n", {0, 3}},
      {"letter case ignored", {"001.BMP"}, "", {0, 2, 3}},
      {"every page", {"@names.txt"}, "003.bmp\n000.bmp\n002.bmp\n001.bmp", {}},
      {"empty name list still saves", {"@names.txt"}, "", {0, 1, 2, 3}},
      {"no name argument still saves", {}, "", {0, 1, 2, 3}},
  };
  const std::vector<TTestPage> Pages = ScatteredPages(4);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The source is rewritten each case, since the previous run saved over it.
    WriteFileBytes("four.sti", MakeSti8(Pages));
    WriteFileBytes("names.txt", TBytes(Case.NamesFile.begin(), Case.NamesFile.end()));
    std::vector<std::string> Arguments = {"d", "four.sti"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());

    const TRunOutcome R = RunTool(Arguments);
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "");
    const TBytes Saved = ReadFileBytes("four.sti");
    // Each saved page is compared with the source page that Kept lists at the same position.
    const std::vector<TSavedPage> Back = SavedPages(Saved);
    ASSERT_EQ(Back.size(), Case.Kept.size());
    for (size_t I = 0; I < Back.size(); ++I)
      ExpectSamePage(Back[I], Pages[static_cast<size_t>(Case.Kept[I])], "saved page " + std::to_string(I));
    if (Case.Kept.empty()) {
      // An image with every page deleted is still saved, at a fixed 832 bytes.
      EXPECT_EQ(Saved.size(), 832u);
    }
  }
}

TEST_F(TScratchDir, DeleteWritesNothingWhenANameFails) {
  struct TCase {
    const char* What;
    TBytes Image;
    std::string Names;  // the lines of names.txt
    int Status;
    std::string Named;  // what the message names
  };
  const TBytes Rgb = MakeSti16(3, 2, {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x0001});
  // With five pages, no page is named 007.bmp or 009.bmp. The repeated 001.bmp fails on its second
  // line. Status 17 is given even for an empty list.
  const TCase Cases[] = {
      {"second name matches no page", MakeSti8(ScatteredPages(5)), "001.bmp\n009.bmp", 15, "009.bmp"},
      {"name given twice", MakeSti8(ScatteredPages(5)), "001.bmp\n001.bmp", 15, "001.bmp"},
      {"failure stops before later names", MakeSti8(ScatteredPages(5)), "007.bmp\n000.bmp", 15, "007.bmp"},
      {"page of a 16-bit image", Rgb, "000.bmp", 17, "img.sti"},
      {"16-bit image with an empty name list", Rgb, "", 17, "img.sti"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteFileBytes("img.sti", Case.Image);
    WriteFileBytes("names.txt", TBytes(Case.Names.begin(), Case.Names.end()));
    const TRunOutcome R = RunTool({"d", "img.sti", "@names.txt"});
    EXPECT_EQ(R.Status, Case.Status);
    EXPECT_EQ(R.Out, "");
    // The expected reason is picked from the case's status: 15 for a name, 17 for the image.
    const std::string Reason = Case.Status == 15 ? "no page has that name" : "a 16-bit image cannot be changed";
    EXPECT_EQ(R.Err, "kelpix: '" + Case.Named + "': " + Reason + "\n");
    EXPECT_EQ(ReadFileBytes("img.sti"), Case.Image);
    // Only the two inputs may remain, so a failed run leaves no output or temporary file behind.
    std::vector<std::string> Entries;
    for (const auto& Entry : std::filesystem::directory_iterator("."))
      Entries.push_back(Entry.path().filename().string());
    std::sort(Entries.begin(), Entries.end());
    EXPECT_EQ(Entries, (std::vector<std::string>{"img.sti", "names.txt"}));
  }
}

TEST_F(TScratchDir, DeleteExitStatusReachesTheSystem) {
  WriteFileBytes("four.sti", MakeSti8(ScatteredPages(4)));
  // The real process is run here, so the status is checked as the system sees it.
  EXPECT_EQ(RunBinary("d four.sti 002.bmp"), 0);
  EXPECT_EQ(SavedPages(ReadFileBytes("four.sti")).size(), 3u);
  // After the previous run, the file holds three pages, named 000 to 002, so 003.bmp now fails
  // with 15; the upper-case D is also accepted.
  EXPECT_EQ(RunBinary("D four.sti 003.bmp"), 15);
}
