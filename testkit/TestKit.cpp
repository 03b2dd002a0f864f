/*
 * Gives each GoogleTest fixture test a fresh temporary directory as the process's current
 * directory. It also turns ReadSavedPages faults into test failures, compares saved pages with
 * written ones, and holds a file open the way a save does. TearDown changes the current directory
 * back before it removes the scratch directory.
 */
#include "testkit/TestKit.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

void TScratchDir::SetUp() {
  namespace fs = std::filesystem;
  Previous = fs::current_path().string();
  const ::testing::TestInfo* Info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Slashes in parameterised test names would make nested paths, so they become underscores.
  std::string Name = std::string(Info->test_suite_name()) + "." + Info->name();
  for (char& C : Name)
    if (C == '/' || C == '\\')
      C = '_';
  // Counts SetUp calls in this process, so repeated runs of one test get separate directories; the
  // process id keeps concurrent test processes apart.
  static int Serial = 0;
#ifdef _WIN32
  const long Process = static_cast<long>(GetCurrentProcessId());
#else
  const long Process = static_cast<long>(getpid());
#endif
  fs::path Path = fs::temp_directory_path() /
                  ("kelpix-test-" + Name + "-" + std::to_string(Process) + "-" + std::to_string(++Serial));
  // Clears anything left by an earlier process that had the same id.
  fs::remove_all(Path);
  fs::create_directories(Path);
  // This changes the current directory of the whole process, so relative paths in the test and in
  // the in-process tool resolve here.
  fs::current_path(Path);
  Dir = Path.string();
}

void TScratchDir::TearDown() {
  namespace fs = std::filesystem;
  fs::current_path(Previous);
  std::error_code Ignored;
  // Restores owner permissions that a test may have removed, so the directory can be listed and
  // removed; entries below it keep their own bits. Errors are ignored so TearDown does not throw.
  fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, Ignored);
  fs::remove_all(Dir, Ignored);
}

std::vector<TSavedPage> SavedPages(const TBytes& File) {
  std::vector<std::string> Faults;
  std::vector<TSavedPage> Pages = ReadSavedPages(File, Faults);
  // These failures are nonfatal, so the pages read so far are still returned for further checks.
  for (const std::string& Fault : Faults)
    ADD_FAILURE() << Fault;
  return Pages;
}

// DataOffset is not compared, since a test page may hold -1 there.
void ExpectSamePage(const TSavedPage& Saved, const TTestPage& Page, const std::string& What) {
  EXPECT_EQ(Saved.OffsetX, Page.OffsetX) << What;
  EXPECT_EQ(Saved.OffsetY, Page.OffsetY) << What;
  EXPECT_EQ(Saved.Height, Page.Height) << What;
  EXPECT_EQ(Saved.Width, Page.Width) << What;
  EXPECT_EQ(Saved.Data, Page.Data) << What;
}

#ifdef _WIN32
TSaveHold::TSaveHold(const std::string& Path) {
  // Share mode 0 makes other opens of the file fail while this handle is open; with OPEN_EXISTING
  // a missing file leaves Handle at -1.
  const HANDLE File =
      CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File != INVALID_HANDLE_VALUE)
    Handle = reinterpret_cast<intptr_t>(File);
}
TSaveHold::~TSaveHold() {
  if (Handle != -1)
    CloseHandle(reinterpret_cast<HANDLE>(Handle));
}
#else
TSaveHold::TSaveHold(const std::string& Path) {
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started by exec.
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  // With LOCK_NB a lock held elsewhere fails at once; the descriptor is then closed and Held()
  // stays false.
  if (Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) != 0)
    ::close(Fd);
  else if (Fd >= 0)
    Handle = Fd;
}
// Closing the descriptor also releases the lock.
TSaveHold::~TSaveHold() {
  if (Handle != -1)
    ::close(static_cast<int>(Handle));
}
#endif
