// Saving through the image object that fails: a full disk, a failing flush or rename, a file open
// elsewhere. Each time the original must stay byte for byte as it was and no temporary file may
// remain. (A read-only file, a directory without write access and a file-size limit are met by
// every saving command in FaultTest.) Also what a successful save keeps of the file it replaces:
// its permission bits, owner and group, and a symbolic link.
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "io/StiFile.h"
#include "io/Files.h"
#include "io/SafeFile.h"

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<std::string> DirectoryEntries(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Dir))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Four pages whose data lie out of order, so that any save changes the file; a few kilobytes, so
// that a write limit can stop it partway.
TBytes FourPageImage() {
  std::vector<TTestPage> Pages = {DistinctPage(1, 1500), DistinctPage(2, 700), DistinctPage(3, 0),
                                  DistinctPage(4, 2100)};
  Pages[0].DataOffset = 2900;
  Pages[1].DataOffset = 2100;
  Pages[2].DataOffset = 0;
  Pages[3].DataOffset = 0;
  return MakeSti8(Pages);
}

// Disarms the write seam when a test ends, however it ends.
struct TFaultGuard {
  ~TFaultGuard() { SafeFileFault = TSafeFileFault(); }
};


}  // namespace

TEST_F(TScratchDir, FailedSaveLeavesTheOriginalAndNoTemporaryFile) {
  struct TCase {
    const char* What;
    TSafeFileFault Fault;
  };
  const TCase Cases[] = {
      {"disk full before the first byte", {0, false, false}},
      {"disk full partway", {1000, false, false}},
      {"disk full one byte short", {832 + 3 * 16 + 1500 + 700 + 2100 - 1, false, false}},
      {"flush fails", {-1, true, false}},
      {"rename fails", {-1, false, true}},
  };
  const TBytes Source = FourPageImage();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TFaultGuard Guard;
    WriteFileBytes("img.sti", Source);
    TStiFile ImageFile;
    TSti& Image = ImageFile.Image();
    ASSERT_EQ(ImageFile.Open("img.sti", 0), 0);
    ASSERT_EQ(Image.DeletePage("002.bmp"), 0);
    SafeFileFault = Case.Fault;
    EXPECT_EQ(ImageFile.Save(""), 16);
    EXPECT_EQ(ReadFileBytes("img.sti"), Source);
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"img.sti"});

    // The image in memory is unharmed and saves once the fault is gone.
    SafeFileFault = TSafeFileFault();
    ASSERT_EQ(ImageFile.Save(""), 0);
    EXPECT_EQ(SavedPages(ReadFileBytes("img.sti")).size(), 3u);
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"img.sti"});
  }
}

// New contents given as pieces: small ones are gathered before writing, large ones are written
// from where they lie; the file must hold them in order, whatever their mix, and a full disk
// anywhere among them must leave the original whole.
TEST_F(TScratchDir, PiecesAreWrittenInOrderAndAFullDiskLeavesTheOriginal) {
  const size_t Mega = size_t{1} << 20;
  TBytes Pool(3 * Mega + 5000);
  for (size_t I = 0; I < Pool.size(); ++I)
    Pool[I] = static_cast<uint8_t>(I * 131 + I / 251);
  // Pieces as (start in Pool, size).
  using TLayout = std::vector<std::pair<size_t, size_t>>;
  std::vector<TLayout> Layouts = {
      {},
      {{0, 0}, {5, 0}},
      {{0, 1}},
      {{10, Mega}},                               // one piece just large enough to go direct
      {{10, Mega - 1}, {3, 2}},                   // the second piece overflows the gathered bytes
      {{7, 100}, {200, 2 * Mega + 3}, {9, 50}},   // small, large, small
      {{1, Mega / 2}, {2, Mega / 2}, {3, Mega / 2}, {0, 0}, {4, 17}},
  };
  TLayout Many;  // thousands of small pieces, as the pages of an image
  for (size_t I = 0; I < 9000; ++I)
    Many.push_back({(I * 7919) % (Pool.size() - 400), 1 + I % 397});
  Layouts.push_back(Many);

  const TBytes Original(100, 0x42);
  for (size_t L = 0; L < Layouts.size(); ++L) {
    SCOPED_TRACE("layout " + std::to_string(L));
    std::vector<TBytePiece> Pieces;
    TBytes Expected;
    for (const auto& [Start, Size] : Layouts[L]) {
      Pieces.push_back({Pool.data() + Start, Size});
      Expected.insert(Expected.end(), Pool.begin() + static_cast<long>(Start),
                      Pool.begin() + static_cast<long>(Start + Size));
    }
    // A full disk before the first byte, in the middle and one byte short of the end.
    for (const int64_t Limit : {int64_t{0}, static_cast<int64_t>(Expected.size() / 2),
                                static_cast<int64_t>(Expected.size()) - 1}) {
      if (Limit < 0 || static_cast<size_t>(Limit) >= Expected.size())
        continue;
      SCOPED_TRACE("write limit " + std::to_string(Limit));
      TFaultGuard Guard;
      WriteFileBytes("out.bin", Original);
      SafeFileFault.WriteLimit = Limit;
      EXPECT_EQ(SafeReplaceFile("out.bin", Pieces.data(), Pieces.size()), TResultCode::SaveFailed);
      EXPECT_EQ(ReadFileBytes("out.bin"), Original);
      EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"out.bin"});
    }
    WriteFileBytes("out.bin", Original);
    ASSERT_EQ(SafeReplaceFile("out.bin", Pieces.data(), Pieces.size()), TResultCode::Ok);
    EXPECT_TRUE(ReadFileBytes("out.bin") == Expected);
  }
}

// A new file is made only where no file of that name exists, and a failure on the way leaves no
// file at all: neither the new one nor a temporary one.
TEST_F(TScratchDir, CreatingAFileNeverReplacesOneAndFailuresLeaveNothing) {
  const TBytes Data(5000, 0x5A);
  const TBytePiece Pieces[] = {{Data.data(), 3000}, {Data.data() + 3000, 2000}};
  TFileIdentity Identity;
  ASSERT_EQ(SafeCreateFile("new.bin", Pieces, 2, &Identity), TResultCode::Ok);
  EXPECT_EQ(ReadFileBytes("new.bin"), Data);
  const THandle Handle = FileOpenRead("new.bin");
  ASSERT_NE(Handle, InvalidHandle);
  EXPECT_TRUE(SameVersion(Identity, FileIdentityOf(Handle)));
  FileClose(Handle);

  // The name is taken now: nothing is written over it.
  const TBytes Other(10, 1);
  const TBytePiece OtherPiece{Other.data(), Other.size()};
  const TResult Taken = SafeCreateFile("new.bin", &OtherPiece, 1);
  EXPECT_EQ(Taken, TResultCode::FileChanged);
  EXPECT_EQ(Taken.Subject(), "new.bin");
  EXPECT_EQ(ReadFileBytes("new.bin"), Data);
  EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"new.bin"});

  const TSafeFileFault Faults[] = {{0, false, false}, {2500, false, false}, {-1, true, false}, {-1, false, true}};
  for (const TSafeFileFault& Fault : Faults) {
    TFaultGuard Guard;
    SafeFileFault = Fault;
    EXPECT_EQ(SafeCreateFile("other.bin", Pieces, 2), TResultCode::SaveFailed);
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"new.bin"});
  }
  EXPECT_EQ(SafeCreateFile("no-such-dir/x.bin", Pieces, 2), TResultCode::CannotSave);
}

// An image started afresh is saved as a new file, once; a file that took its name in the meantime
// stays as it is.
TEST_F(TScratchDir, NewImageIsSavedAsANewFileUnlessOneAppeared) {
  TStiFile Fresh;
  Fresh.Create("fresh.sti");
  EXPECT_TRUE(Fresh.IsNew());
  ASSERT_EQ(Fresh.Save(""), 0);
  EXPECT_FALSE(Fresh.IsNew());
  const TBytes Saved = ReadFileBytes("fresh.sti");
  ASSERT_GE(Saved.size(), 4u);
  EXPECT_EQ(std::string(Saved.begin(), Saved.begin() + 4), "STCI");
  // Saved again, it replaces its own file as any opened image does.
  EXPECT_EQ(Fresh.Save(""), 0);

  TStiFile Late;
  Late.Create("taken.sti");
  WriteFileBytes("taken.sti", {'m', 'i', 'n', 'e'});
  EXPECT_EQ(Late.Save(""), 16);
  EXPECT_EQ(ReadFileBytes("taken.sti"), (TBytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(DirectoryEntries("."), (std::vector<std::string>{"fresh.sti", "taken.sti"}));
}

TEST_F(TScratchDir, SaveOfAFileOpenElsewhereGives16) {
  const TBytes Source = FourPageImage();
  WriteFileBytes("busy.sti", Source);
  TStiFile ImageFile;
  ASSERT_EQ(ImageFile.Open("busy.sti", 0), 0);
  const THandle Other = FileOpenRead("busy.sti");
  ASSERT_NE(Other, InvalidHandle);
  EXPECT_EQ(ImageFile.Save(""), 16);
  FileClose(Other);
  EXPECT_EQ(ReadFileBytes("busy.sti"), Source);
  EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"busy.sti"});
}

#ifndef _WIN32

namespace {

mode_t ModeOf(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 ? (Info.st_mode & 07777) : 0;
}

}  // namespace

TEST_F(TScratchDir, SaveKeepsPermissionBitsOwnerAndGroup) {
  const bool Root = ::geteuid() == 0;
  for (const mode_t Mode : {mode_t(0640), mode_t(0604), mode_t(0751)}) {
    SCOPED_TRACE("mode " + std::to_string(Mode));
    WriteFileBytes("kept.sti", FourPageImage());
    ASSERT_EQ(::chmod("kept.sti", Mode), 0);
    if (Root) {
      ASSERT_EQ(::chown("kept.sti", 65534, 65534), 0);
    }
    TStiFile ImageFile;
    TSti& Image = ImageFile.Image();
    ASSERT_EQ(ImageFile.Open("kept.sti", 0), 0);
    ASSERT_EQ(Image.DeletePage("000.bmp"), 0);
    ASSERT_EQ(ImageFile.Save(""), 0);
    ASSERT_EQ(SavedPages(ReadFileBytes("kept.sti")).size(), 3u);
    struct stat Info;
    ASSERT_EQ(::stat("kept.sti", &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, Mode);
    if (Root) {
      EXPECT_EQ(Info.st_uid, 65534u);
      EXPECT_EQ(Info.st_gid, 65534u);
    }
  }
}

TEST_F(TScratchDir, SaveThroughASymbolicLinkReplacesTheFileItPointsTo) {
  fs::create_directory("real");
  WriteFileBytes("real/target.sti", FourPageImage());
  ASSERT_EQ(::chmod("real/target.sti", 0640), 0);
  ASSERT_EQ(::symlink("real/target.sti", "link.sti"), 0);

  const TRunOutcome R = RunTool({"d", "link.sti", "001.bmp"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("link.sti")));
  EXPECT_EQ(fs::read_symlink("link.sti").string(), "real/target.sti");
  const std::vector<TSavedPage> Back = SavedPages(ReadFileBytes("real/target.sti"));
  ASSERT_EQ(Back.size(), 3u);
  ExpectSamePage(Back[0], DistinctPage(1, 1500), "page 000.bmp");
  ExpectSamePage(Back[1], DistinctPage(3, 0), "page 002.bmp");
  ExpectSamePage(Back[2], DistinctPage(4, 2100), "page 003.bmp");
  EXPECT_EQ(ModeOf("real/target.sti"), 0640u);
  EXPECT_EQ(DirectoryEntries("."), (std::vector<std::string>{"link.sti", "real"}));
  EXPECT_EQ(DirectoryEntries("real"), std::vector<std::string>{"target.sti"});
}

#endif  // !_WIN32
