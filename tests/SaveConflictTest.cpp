// Saves that meet other programs: a save never replaces a file that changed since it was read (it
// gives 16 and writes nothing), runs of the real program started at once on one file never lose a
// change that reported success, and a save removes the temporary files that killed saves left
// beside the file, and nothing else.
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "io/StiFile.h"
#include "io/Files.h"

#ifndef _WIN32

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char ImageName[] = "img.sti";

TBytes ThreePageImage() {
  return MakeSti8({DistinctPage(1, 30), DistinctPage(2, 20), DistinctPage(3, 10)});
}

std::vector<std::string> Listing() {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator("."))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Moves the file's modification time Seconds away from what it is.
void ShiftModified(const std::string& Path, time_t Seconds) {
  struct stat Info;
  ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
  struct timespec Times[2] = {Info.st_atim, Info.st_mtim};
  Times[1].tv_sec += Seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
}

}  // namespace

TEST_F(TScratchDir, SaveOfAFileChangedSinceItWasReadGives16) {
  const TBytes Source = ThreePageImage();
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  const TCase Cases[] = {
      {"replaced by a copy of itself",
       [&] {
         WriteFileBytes("copy", Source);
         ASSERT_EQ(::rename("copy", ImageName), 0);
       }},
      {"grown in place by one byte",
       [&] {
         TBytes Longer = Source;
         Longer.push_back(0);
         WriteFileBytes(ImageName, Longer);
       }},
      {"rewritten in place at the same size",
       [&] {
         TBytes Other = Source;
         Other.back() ^= 0xFF;
         WriteFileBytes(ImageName, Other);
         ShiftModified(ImageName, 5);  // a change within the clock's tick would not show otherwise
       }},
      {"only its modification time changed", [&] { ShiftModified(ImageName, -5); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteFileBytes(ImageName, Source);
    TStiFile ImageFile;
    TSti& Image = ImageFile.Image();
    ASSERT_EQ(ImageFile.Open(ImageName, 0), 0);
    ASSERT_EQ(Image.DeletePage("001.bmp"), 0);
    Case.Change();
    const TBytes Before = ReadFileBytes(ImageName);
    EXPECT_EQ(ImageFile.Save(""), 16);
    EXPECT_EQ(ReadFileBytes(ImageName), Before);
    EXPECT_EQ(Listing(), std::vector<std::string>{ImageName});
  }
}

// Two images read from one file: the first save wins, the second gives 16 and touches nothing (not
// even a leftover temporary file, which only a save that passed its checks may remove). Each image
// knows the file it last wrote, so it goes on saving; saving under another name is not checked.
TEST_F(TScratchDir, OfTwoSavesOfOneReadFileOnlyTheFirstWrites) {
  WriteFileBytes(ImageName, ThreePageImage());
  TStiFile FirstFile;
  TSti& First = FirstFile.Image();
  TStiFile SecondFile;
  TSti& Second = SecondFile.Image();
  ASSERT_EQ(FirstFile.Open(ImageName, 0), 0);
  ASSERT_EQ(SecondFile.Open(ImageName, 0), 0);
  ASSERT_EQ(First.DeletePage("000.bmp"), 0);
  ASSERT_EQ(Second.DeletePage("002.bmp"), 0);

  ASSERT_EQ(FirstFile.Save(""), 0);
  const TBytes Saved = ReadFileBytes(ImageName);
  const std::string Leftover = std::string(".") + ImageName + ".kelpix-Left01";
  WriteFileBytes(Leftover, {1, 2, 3});
  EXPECT_EQ(SecondFile.Save(""), 16);
  EXPECT_EQ(ReadFileBytes(ImageName), Saved);
  EXPECT_TRUE(PathExists(Leftover));

  ASSERT_EQ(First.DeletePage("001.bmp"), 0);
  EXPECT_EQ(FirstFile.Save(""), 0);
  const std::vector<TSavedPage> Pages = SavedPages(ReadFileBytes(ImageName));
  ASSERT_EQ(Pages.size(), 1u);
  ExpectSamePage(Pages[0], DistinctPage(3, 10), "the page left");
  EXPECT_FALSE(PathExists(Leftover));

  WriteFileBytes("other.sti", {0});
  EXPECT_EQ(SecondFile.Save("other.sti"), 0);
  EXPECT_EQ(SavedPages(ReadFileBytes("other.sti")).size(), 2u);
}

// Runs of the real program, each adding its own page to one file, started at the same instant, over
// many trials. A run that reports success has its page in the file; every other run says that it
// failed (14: the file was being read or written by another run; 16: it changed since this run
// read it) and its page is not there.
TEST_F(TScratchDir, ConcurrentAddsNeverLoseAPageThatReportedSuccess) {
  constexpr int Runs = 4;
  constexpr int Trials = 25;
  const TBytes Source = MakeSti8({DistinctPage(0, 12)});  // 3 pixels wide
  std::vector<std::string> Bitmaps;
  for (int Run = 0; Run < Runs; ++Run) {
    Bitmaps.push_back("p" + std::to_string(Run) + ".bmp");
    WriteBmp(Bitmaps.back(), PatternPicture(4 + Run, 2));  // the page of run R is 4 + R pixels wide
  }
  std::map<int, int> Tally;
  for (int Trial = 0; Trial < Trials; ++Trial) {
    SCOPED_TRACE("trial " + std::to_string(Trial));
    WriteFileBytes(ImageName, Source);
    int Gate[2];
    ASSERT_EQ(::pipe(Gate), 0);
    std::vector<pid_t> Children;
    std::fflush(nullptr);
    for (int Run = 0; Run < Runs; ++Run) {
      // Every child waits at the gate until the parent opens it for all at once.
      const pid_t Child = StartKelpix({"aa", ImageName, Bitmaps[static_cast<size_t>(Run)]}, Gate);
      ASSERT_GT(Child, 0);
      Children.push_back(Child);
    }
    ::close(Gate[0]);
    ::close(Gate[1]);
    std::vector<int> Status;
    for (const pid_t Child : Children) {
      const TChildEnd End = ReapChild(Child);
      EXPECT_TRUE(End.Exited);
      Status.push_back(End.Exited ? End.Status : -1);
      ++Tally[Status.back()];
    }

    const std::vector<TSavedPage> Pages = SavedPages(ReadFileBytes(ImageName));
    int Succeeded = 0;
    for (int Run = 0; Run < Runs; ++Run) {
      const int Code = Status[static_cast<size_t>(Run)];
      const auto Found = std::count_if(Pages.begin(), Pages.end(), [&](const TSavedPage& Page) {
        return Page.Width == 4 + Run;
      });
      if (Code == 0) {
        ++Succeeded;
        EXPECT_EQ(Found, 1) << "run " << Run << " exited 0 but its page is not in the file";
      } else {
        EXPECT_TRUE(Code == 14 || Code == 16) << "run " << Run << " exited " << Code;
        EXPECT_EQ(Found, 0) << "run " << Run << " exited " << Code << " but its page is in the file";
      }
    }
    // Someone always gets through: a run fails only because another one holds or changed the file.
    EXPECT_GE(Succeeded, 1);
    EXPECT_EQ(Pages.size(), static_cast<size_t>(1 + Succeeded));
    std::vector<std::string> Expected = Bitmaps;
    Expected.push_back(ImageName);
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Listing(), Expected);
  }
  std::string Summary;
  for (const auto& [Status, Count] : Tally)
    Summary += " exit " + std::to_string(Status) + ": " + std::to_string(Count) + ";";
  RecordProperty("exit statuses", Summary);
}

// The temporary files that killed saves left are removed by the next save of the same file; what
// merely resembles one, or is not a plain file of ours with a single name, stays. A save that
// cannot take the lock on the file removes nothing.
// Runs that only read share the file: several of them started at the same instant on a file of
// some megabytes, together with a run that saves it, all succeed. The readers read the file before
// or after the save, and the save waits for the readers that hold it.
TEST_F(TScratchDir, ReadersNeverExcludeEachOtherAndASaveWaitsForThem) {
  constexpr int Readers = 4;
  constexpr int Trials = 6;
  const TBytes Source = MakeSti8({DistinctPage(1, size_t{6} << 20), DistinctPage(2, 100)});
  for (int Trial = 0; Trial < Trials; ++Trial) {
    SCOPED_TRACE("trial " + std::to_string(Trial));
    WriteFileBytes(ImageName, Source);
    int Gate[2];
    ASSERT_EQ(::pipe(Gate), 0);
    std::vector<pid_t> Children;
    std::fflush(nullptr);
    for (int Run = 0; Run <= Readers; ++Run) {
      // The saver starts among the readers, at the same instant.
      const std::vector<std::string> Arguments =
          Run == Readers / 2 ? std::vector<std::string>{"d", ImageName, "001.bmp"}
                             : std::vector<std::string>{Run % 2 ? "l" : "e", ImageName, "001.bmp"};
      const pid_t Child = StartKelpix(Arguments, Gate);
      ASSERT_GT(Child, 0);
      Children.push_back(Child);
    }
    ::close(Gate[0]);
    ::close(Gate[1]);
    for (size_t Run = 0; Run < Children.size(); ++Run) {
      const TChildEnd End = ReapChild(Children[Run]);
      EXPECT_TRUE(End.Exited);
      // An extract that came after the save finds no page 001.bmp any more: 15, told apart.
      const bool Extract = Run != Readers / 2 && Run % 2 == 0;
      if (Extract)
        EXPECT_TRUE(End.Status == 0 || End.Status == 15) << "run " << Run << " exited " << End.Status;
      else
        EXPECT_EQ(End.Status, 0) << "run " << Run;
    }
    EXPECT_EQ(SavedPages(ReadFileBytes(ImageName)).size(), 1u);
  }
}

// A reader waits for a save in progress up to a second: it succeeds when the save lets go in
// time, and gives 14, naming the file, when it does not.
TEST_F(TScratchDir, ReaderWaitsForASaveInProgress) {
  WriteFileBytes(ImageName, ThreePageImage());
  {
    // Another reader does not keep it waiting at all.
    const THandle Other = FileOpenRead(ImageName);
    ASSERT_NE(Other, InvalidHandle);
    EXPECT_EQ(RunTool({"l", ImageName}).Status, 0);
    FileClose(Other);
  }
  {
    auto Hold = std::make_unique<TSaveHold>(ImageName);
    ASSERT_TRUE(Hold->Held());
    TRunOutcome Outcome;
    std::thread Reader([&] { Outcome = RunTool({"l", ImageName}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Hold.reset();
    Reader.join();
    EXPECT_EQ(Outcome.Status, 0) << Outcome.Err;
    EXPECT_NE(Outcome.Out.find("002.bmp"), std::string::npos);
  }
  TSaveHold Hold(ImageName);
  ASSERT_TRUE(Hold.Held());
  const TRunOutcome Late = RunTool({"l", ImageName});
  EXPECT_EQ(Late.Status, 14);
  EXPECT_EQ(Late.Out, "");
  EXPECT_NE(Late.Err.find(ImageName), std::string::npos) << Late.Err;
}

TEST_F(TScratchDir, SaveRemovesLeftoverTemporaryFilesAndNothingElse) {
  const std::string Base = std::string(".") + ImageName + ".kelpix-";
  WriteFileBytes(ImageName, ThreePageImage());
  WriteFileBytes("victim", {9, 9});
  const std::vector<std::string> Leftovers = {Base + "Ab3xY9", Base + "000000", Base + "zzzzzz"};
  for (const std::string& Name : Leftovers)
    WriteFileBytes(Name, {1});
  const std::vector<std::string> LookAlikes = {Base + "abcde",         Base + "abcdefg",   Base + "abc.ef",
                                               Base + "abc-ef",        Base + "abcdef.bak", Base,
                                               ".other.sti.kelpix-abcdef", "img.sti.kelpix-abcdef",
                                               ".img.sti.kelpixabcdef",   ".IMG.STI.kelpix-abcdef", "notes.txt"};
  for (const std::string& Name : LookAlikes)
    WriteFileBytes(Name, {2});
  std::vector<std::string> Special = {Base + "dir001", Base + "lnk001", Base + "lnk002", Base + "hard01"};
  fs::create_directory(Base + "dir001");
  WriteFileBytes(Base + "dir001/inside", {3});
  ASSERT_EQ(::symlink("victim", (Base + "lnk001").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (Base + "lnk002").c_str()), 0);
  ASSERT_EQ(::link("victim", (Base + "hard01").c_str()), 0);
  if (::geteuid() == 0) {
    // Another user's file of the very pattern, as in a folder that others may write.
    WriteFileBytes(Base + "nobody", {4});
    ASSERT_EQ(::chown((Base + "nobody").c_str(), 65534, 65534), 0);
    Special.push_back(Base + "nobody");
  }
  std::vector<std::string> Kept = LookAlikes;
  Kept.insert(Kept.end(), Special.begin(), Special.end());
  Kept.push_back(ImageName);
  Kept.push_back("victim");
  std::sort(Kept.begin(), Kept.end());
  std::vector<std::string> All = Kept;
  All.insert(All.end(), Leftovers.begin(), Leftovers.end());
  std::sort(All.begin(), All.end());

  TStiFile ImageFile;
  TSti& Image = ImageFile.Image();
  ASSERT_EQ(ImageFile.Open(ImageName, 0), 0);
  ASSERT_EQ(Image.DeletePage("001.bmp"), 0);
  const THandle Held = FileOpenRead(ImageName);
  ASSERT_NE(Held, InvalidHandle);
  EXPECT_EQ(ImageFile.Save(""), 16);
  FileClose(Held);
  EXPECT_EQ(Listing(), All);

  ASSERT_EQ(ImageFile.Save(""), 0);
  EXPECT_EQ(SavedPages(ReadFileBytes(ImageName)).size(), 2u);
  EXPECT_EQ(Listing(), Kept);
  EXPECT_EQ(ReadFileBytes("victim"), (TBytes{9, 9}));
  EXPECT_EQ(ReadFileBytes(Base + "dir001/inside"), TBytes{3});
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Base + "lnk001")));
}

#endif  // !_WIN32
