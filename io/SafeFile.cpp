#include "io/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetFinalPathNameByHandleA
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <stdio.h>  // renameat2 and RENAME_NOREPLACE on Linux
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

TSafeFileFault SafeFileFault;

namespace {

constexpr size_t MaxNamePart = 200;

// A temporary name beside the file: hidden, recognisable, and short enough for any file system.
std::string TemporaryBase(const std::string& Directory, const std::string& Name) {
  return Directory + "." + Name.substr(0, MaxNamePart) + ".kelpix-";
}

// Whether the temporary files named after Name belong to that file alone. A longer name is cut
// short in them and may share them with another file, whose save could be running.
bool OwnsTemporaryNames(const std::string& Name) {
  return Name.size() <= MaxNamePart;
}

// The folder part of a path as given, with its last separator ("" for none), and the name after it.
void SplitPath(const std::string& Path, std::string& Directory, std::string& Name) {
#ifdef _WIN32
  const size_t Separator = Path.find_last_of("\\/:");
#else
  const size_t Separator = Path.rfind('/');
#endif
  Directory = Separator == std::string::npos ? std::string() : Path.substr(0, Separator + 1);
  Name = Separator == std::string::npos ? Path : Path.substr(Separator + 1);
}

// Six letters or digits that differ from call to call and from process to process, for a
// temporary name that is then created exclusively (a clash only costs another try).
std::string UniqueSuffix(uint64_t ProcessId) {
  static std::atomic<uint64_t> Counter{0};
  static const char Alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t Mixed = (Counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull ^ ProcessId * 0xC2B2AE3D27D4EB4Full ^
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&Counter));
  Mixed ^= Mixed >> 29;
  std::string Suffix(6, 'a');
  for (char& C : Suffix) {
    C = Alphabet[Mixed % 62];
    Mixed /= 62;
  }
  return Suffix;
}

// How many of the Count bytes still to go the armed write limit lets through, given that Written
// bytes were written already; 0 means the write must fail.
size_t WriteWindow(uint64_t Written, size_t Count) {
  if (SafeFileFault.WriteLimit < 0)
    return Count;
  const uint64_t Limit = static_cast<uint64_t>(SafeFileFault.WriteLimit);
  const uint64_t Left = Written >= Limit ? 0 : Limit - Written;
  return Left < Count ? static_cast<size_t>(Left) : Count;
}

// Writes the pieces in order through Write(Data, Size, Before), Before being the number of bytes
// written ahead of them. Small pieces are gathered into a buffer of StageSize bytes first, so that
// thousands of them (the pages of an image) cost a few large writes; a piece of StageSize or more
// is written from where it lies.
constexpr size_t StageSize = size_t{1} << 20;
template <typename TWrite>
bool WritePieces(const TBytePiece* Pieces, size_t Count, TWrite&& Write) {
  std::unique_ptr<uint8_t[]> Stage;
  size_t Staged = 0;
  uint64_t Before = 0;
  const auto Flush = [&] {
    const bool Ok = Staged == 0 || Write(Stage.get(), Staged, Before);
    Before += Staged;
    Staged = 0;
    return Ok;
  };
  for (size_t I = 0; I < Count; ++I) {
    const uint8_t* Data = static_cast<const uint8_t*>(Pieces[I].Data);
    const size_t Size = Pieces[I].Size;
    if (Size >= StageSize) {
      if (!Flush() || !Write(Data, Size, Before))
        return false;
      Before += Size;
      continue;
    }
    if (Size > StageSize - Staged && !Flush())
      return false;
    if (!Stage)
      Stage.reset(new uint8_t[StageSize]);
    if (Size != 0)
      std::memcpy(Stage.get() + Staged, Data, Size);
    Staged += Size;
  }
  return Flush();
}

// How a replacement ended; the reason of a failure is left in the system's last error.
enum class TReplaceResult { Replaced, Missing, NotWritable, Failed, Changed };

TReplaceResult ReplaceFile(const std::string& Path, const TBytePiece* Pieces, size_t Count, TFileIdentity* Identity);

}  // namespace

TResult SafeReplaceFile(const std::string& Path, const TBytePiece* Pieces, size_t Count, TFileIdentity* Identity) {
  switch (ReplaceFile(Path, Pieces, Count, Identity)) {
    case TReplaceResult::Replaced:
      return TResultCode::Ok;
    case TReplaceResult::Missing:
      return TResult(TResultCode::SaveMissing, Path, LastErrorText());
    case TReplaceResult::NotWritable:
      return TResult(TResultCode::CannotSave, Path, LastErrorText());
    case TReplaceResult::Failed:
      return TResult(TResultCode::SaveFailed, Path, LastErrorText());
    case TReplaceResult::Changed:
      break;
  }
  return TResult(TResultCode::FileChanged, Path);
}

TResult SafeReplaceFile(const std::string& Path, const void* Data, size_t Size, TFileIdentity* Identity) {
  const TBytePiece Whole{Data, Size};
  return SafeReplaceFile(Path, &Whole, 1, Identity);
}

#ifndef _WIN32

namespace {

// Writes all Count bytes, retrying short writes, Before bytes having been written to the file
// already; false with errno set when a write fails.
bool WriteAll(int Fd, const void* Data, size_t Count, uint64_t Before) {
  const char* Bytes = static_cast<const char*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    const size_t Chunk = WriteWindow(Before + Done, Count - Done);
    if (Chunk == 0) {
      errno = ENOSPC;
      return false;
    }
    const ssize_t N = ::write(Fd, Bytes + Done, Chunk);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (N == 0) {
      errno = EIO;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Gives the new file the original's owner and group where the system allows it (a user may keep
// the group of a file only when he belongs to it), then its permission bits. Ownership goes first
// because changing it may clear the set-user-ID and set-group-ID bits.
bool CopyOwnerAndMode(int Fd, const struct stat& Original) {
  if (::fchown(Fd, Original.st_uid, Original.st_gid) != 0) {
    if (errno != EPERM)
      return false;
    if (::fchown(Fd, static_cast<uid_t>(-1), Original.st_gid) != 0 && errno != EPERM)
      return false;
  }
  return ::fchmod(Fd, Original.st_mode & 07777) == 0;
}

// Best effort: makes the rename itself durable. Some file systems cannot flush a directory; the
// file is in place by now either way, so a failure here is not reported.
void SyncDirectory(const std::string& Directory) {
  const int Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0)
    return;
  ::fsync(Fd);
  ::close(Fd);
}

bool IsAsciiLetterOrDigit(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}

// A name that mkstemp made from the template Base + "XXXXXX": the base, then six letters or digits.
bool IsTemporaryName(const std::string& Entry, const std::string& Base) {
  return Entry.size() == Base.size() + 6 && Entry.compare(0, Base.size(), Base) == 0 &&
         std::all_of(Entry.begin() + static_cast<std::ptrdiff_t>(Base.size()), Entry.end(), IsAsciiLetterOrDigit);
}

// Removes the temporary files of Name that earlier saves left in Directory. Runs under the lock on
// the file, before this save makes its own. Entries are examined without following links, through
// the directory's descriptor, so a name swapped for a link or a directory is not followed; only a
// regular file of ours with a single link goes. Failures are ignored: a leftover is harmless.
void RemoveLeftovers(const std::string& Directory, const std::string& Name) {
  if (!OwnsTemporaryNames(Name))
    return;
  const int Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0)
    return;
  DIR* Listing = ::fdopendir(Fd);
  if (Listing == nullptr) {
    ::close(Fd);
    return;
  }
  const std::string Base = TemporaryBase(std::string(), Name);
  std::vector<std::string> Found;
  while (const struct dirent* Entry = ::readdir(Listing)) {
    if (IsTemporaryName(Entry->d_name, Base))
      Found.emplace_back(Entry->d_name);
  }
  const uid_t User = ::geteuid();
  for (const std::string& Entry : Found) {
    struct stat Info;
    if (::fstatat(Fd, Entry.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(Info.st_mode) &&
        Info.st_uid == User && Info.st_nlink == 1)
      ::unlinkat(Fd, Entry.c_str(), 0);
  }
  ::closedir(Listing);  // closes Fd too
}

// Ends a save that writes nothing: releases the original and leaves Error in errno.
// Writes the pieces to the new temporary file Temp, flushes them to the disk and closes Temp, which
// is then ready to be renamed into place. 0 on success, with the identity of the complete file in
// Written; else the errno of the step that failed (Temp is closed either way).
int FillTemporary(int Temp, const TBytePiece* Pieces, size_t Count, TFileIdentity& Written) {
  bool Ok = WritePieces(Pieces, Count, [Temp](const void* Data, size_t Size, uint64_t Before) {
    return WriteAll(Temp, Data, Size, Before);
  });
  if (Ok && SafeFileFault.FailFlush) {
    errno = EIO;
    Ok = false;
  }
  Ok = Ok && ::fsync(Temp) == 0;
  int Error = Ok ? 0 : errno;
  if (Ok)
    Written = FileIdentityOf(Temp);
  // close may report a write that the file system deferred.
  if (::close(Temp) != 0 && Ok)
    Error = errno;
  if (Error == 0 && SafeFileFault.FailRename)
    Error = EIO;
  return Error;
}

TReplaceResult Refuse(int Original, int Error, TReplaceResult Result) {
  ::close(Original);
  errno = Error;
  return Result;
}

TReplaceResult ReplaceFile(const std::string& Path, const TBytePiece* Pieces, size_t Count, TFileIdentity* Identity) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0 || S_ISDIR(Info.st_mode))
    return TReplaceResult::Missing;

  // Through a symbolic link the file it points to is replaced, so the temporary file goes beside
  // that file and the link itself stays as it is.
  char* Resolved = ::realpath(Path.c_str(), nullptr);
  if (Resolved == nullptr)
    return errno == ENOENT ? TReplaceResult::Missing : TReplaceResult::NotWritable;
  const std::string Target = Resolved;
  std::free(Resolved);
  const size_t Slash = Target.rfind('/');
  const std::string Directory = Target.substr(0, Slash + 1);  // realpath gives an absolute path
  const std::string Name = Target.substr(Slash + 1);

  // The original must be writable by us, a regular file, and not open elsewhere: the same test
  // that creating it anew would make. It stays open and locked until it has been replaced.
  const int Original = ::open(Target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Original < 0)
    return errno == ENOENT ? TReplaceResult::Missing : TReplaceResult::NotWritable;
  if (::fstat(Original, &Info) != 0 || !S_ISREG(Info.st_mode) || !LockWaiting(Original, LOCK_EX))
    return Refuse(Original, errno, TReplaceResult::NotWritable);

  // Under the lock: the path must still name the locked file (a save that held the lock before us
  // may have put a new file in its place), and that file must be the one that was read. Only the
  // holder of the lock on the file that the path names gets past here, and it renames before it
  // lets go, so no two saves can both pass for the same file.
  struct stat Named;
  if (::stat(Target.c_str(), &Named) != 0)
    return Refuse(Original, errno, errno == ENOENT ? TReplaceResult::Missing : TReplaceResult::NotWritable);
  const TFileIdentity Locked = FileIdentityOf(Original);
  if (Named.st_dev != Info.st_dev || Named.st_ino != Info.st_ino || !Locked.Known ||
      (Identity != nullptr && Identity->Known && !SameVersion(*Identity, Locked)))
    return Refuse(Original, ESTALE, TReplaceResult::Changed);

  RemoveLeftovers(Directory, Name);

  std::string Template = TemporaryBase(Directory, Name) + "XXXXXX";
  std::vector<char> TempName(Template.begin(), Template.end());
  TempName.push_back('\0');
  const int Temp = ::mkstemp(TempName.data());
  if (Temp < 0)
    return Refuse(Original, errno, TReplaceResult::NotWritable);
  ::fcntl(Temp, F_SETFD, FD_CLOEXEC);

  TFileIdentity Written;
  int Error = 0;
  if (CopyOwnerAndMode(Temp, Info)) {
    Error = FillTemporary(Temp, Pieces, Count, Written);
  } else {
    Error = errno;
    ::close(Temp);
  }
  bool Ok = Error == 0;
  if (Ok && ::rename(TempName.data(), Target.c_str()) != 0) {
    Error = errno;
    Ok = false;
  }
  if (!Ok) {
    ::unlink(TempName.data());
    return Refuse(Original, Error, TReplaceResult::Failed);
  }
  SyncDirectory(Directory);
  ::close(Original);
  if (Identity != nullptr)
    *Identity = Written;
  return TReplaceResult::Replaced;
}


// Creates a new temporary file beside Path (Directory and Name as SplitPath gives them), readable
// and writable as the user's file mask allows a new file; its name goes to TempPath. -1 with errno
// set when it cannot be made.
int CreateTemporary(const std::string& Directory, const std::string& Name, std::string& TempPath) {
  const std::string Base = TemporaryBase(Directory, Name);
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    TempPath = Base + UniqueSuffix(static_cast<uint64_t>(::getpid()));
    const int Fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd >= 0 || errno != EEXIST)
      return Fd;
  }
  return -1;
}

// Puts the complete file Temp in place as Path unless a file of that name exists: a rename that
// refuses to replace where the system has one, else a hard link and the removal of the temporary
// name. False with errno set (EEXIST: the name is taken); the temporary file is then still there.
bool PlaceWithoutReplacing(const std::string& Temp, const std::string& Path) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, Temp.c_str(), AT_FDCWD, Path.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Not every file system can rename so; those fall back on the link below.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
    return false;
#endif
  if (::link(Temp.c_str(), Path.c_str()) != 0)
    return false;
  ::unlink(Temp.c_str());
  return true;
}

}  // namespace

TResult SafeCreateFile(const std::string& Path, const TBytePiece* Pieces, size_t Count, TFileIdentity* Identity) {
  std::string Directory, Name, TempPath;
  SplitPath(Path, Directory, Name);
  const int Temp = CreateTemporary(Directory, Name, TempPath);
  if (Temp < 0)
    return TResult(TResultCode::CannotSave, Path, LastErrorText());
  TFileIdentity Written;
  int Error = FillTemporary(Temp, Pieces, Count, Written);
  bool Ok = Error == 0;
  if (Ok && !PlaceWithoutReplacing(TempPath, Path)) {
    Error = errno;
    Ok = false;
  }
  if (!Ok) {
    ::unlink(TempPath.c_str());
    if (Error == EEXIST)
      return TResult(TResultCode::FileChanged, Path, "a file of that name was made meanwhile; nothing was written");
    errno = Error;
    return TResult(TResultCode::SaveFailed, Path, LastErrorText());
  }
  SyncDirectory(Directory.empty() ? std::string(".") : Directory);
  if (Identity != nullptr)
    *Identity = Written;
  return TResultCode::Ok;
}

namespace {

// Whether an unnamed file can be given a name later: through its /proc/self/fd link, which
// needs no privilege (unlike AT_EMPTY_PATH).
bool CanLinkUnnamed() {
#ifdef O_TMPFILE
  static const bool Can = ::access("/proc/self/fd", X_OK) == 0;
  return Can;
#else
  return false;
#endif
}

}  // namespace

TReplacingWriter::TReplacingWriter(const std::string& Path) : Path(Path) {
  std::string Directory, Name;
  SplitPath(Path, Directory, Name);
#ifdef O_TMPFILE
  // Where the system has them, the file is written unnamed in its folder; Commit gives it its
  // name, which costs one entry of the folder instead of a temporary one and a rename.
  if (CanLinkUnnamed()) {
    const int Fd = ::open(Directory.empty() ? "." : Directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (Fd >= 0) {
      Handle = Fd;
      Unnamed = true;
      return;
    }
    // Not every file system makes unnamed files; those take a named temporary file.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail(LastErrorText());
      return;
    }
  }
#endif
  Handle = CreateTemporary(Directory, Name, TempPath);
  if (Handle < 0) {
    TempPath.clear();
    Fail(LastErrorText());
  }
}

TReplacingWriter::~TReplacingWriter() {
  if (Handle >= 0)
    ::close(static_cast<int>(Handle));
  if (!TempPath.empty())
    ::unlink(TempPath.c_str());
}

bool TReplacingWriter::Write(const void* Data, size_t Size) {
  if (!Failure.Ok())
    return false;
  if (!WriteAll(static_cast<int>(Handle), Data, Size, Written))
    return Fail(LastErrorText());
  Written += Size;
  return true;
}

// Gives the complete unnamed file its name where the name is free; where a file has it, gives it a
// temporary name (TempPath), to be renamed over that file. False, with the failure kept, when
// neither works.
bool TReplacingWriter::NameUnnamed() {
  const std::string Link = "/proc/self/fd/" + std::to_string(Handle);
  if (SafeFileFault.FailRename) {
    errno = EIO;
    return Fail(LastErrorText());
  }
  // Through the descriptor itself where the system lets this user (it needs a privilege on older
  // systems), else through its /proc link.
  static std::atomic<bool> EmptyPathWorks{true};
  bool Linked = EmptyPathWorks && ::linkat(static_cast<int>(Handle), "", AT_FDCWD, Path.c_str(), AT_EMPTY_PATH) == 0;
  if (!Linked && EmptyPathWorks && (errno == ENOENT || errno == EPERM || errno == EINVAL)) {
    EmptyPathWorks = false;
    Linked = ::linkat(AT_FDCWD, Link.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else if (!Linked && !EmptyPathWorks) {
    Linked = ::linkat(AT_FDCWD, Link.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  if (Linked) {
    // Named: closing it is all that is left, and the rename below is not needed.
    const int Closed = ::close(static_cast<int>(std::exchange(Handle, -1)));
    Unnamed = false;
    if (Closed != 0)
      return Fail(LastErrorText());
    Named = true;
    return true;
  }
  if (errno != EEXIST)
    return Fail(LastErrorText());
  std::string Directory, Name;
  SplitPath(Path, Directory, Name);
  const std::string Base = TemporaryBase(Directory, Name);
  for (int Attempt = 0; Attempt < 100 && TempPath.empty(); ++Attempt) {
    const std::string Candidate = Base + UniqueSuffix(static_cast<uint64_t>(::getpid()));
    if (::linkat(AT_FDCWD, Link.c_str(), AT_FDCWD, Candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
      TempPath = Candidate;
    else if (errno != EEXIST)
      break;
  }
  return !TempPath.empty() || Fail(LastErrorText());
}

const TResult& TReplacingWriter::Commit() {
  if (!Failure.Ok())
    return Failure;
  if (Unnamed && !NameUnnamed())
    return Failure;
  if (Named)
    return Failure;
  const int Closed = ::close(static_cast<int>(Handle));
  Handle = -1;
  if (Closed == 0 && SafeFileFault.FailRename)
    errno = EIO;
  if (Closed != 0 || SafeFileFault.FailRename || ::rename(TempPath.c_str(), Path.c_str()) != 0)
    return Failure = TResult(TResultCode::WriteFailed, Path, LastErrorText());
  TempPath.clear();
  return Failure;
}

bool TReplacingWriter::Fail(const std::string& Reason) {
  Failure = TResult(TResultCode::WriteFailed, Path, Reason);
  return false;
}


#else  // _WIN32

namespace {

// Writes all Count bytes in pieces a DWORD can count, Before bytes having been written to the file
// already; false with the last error set on failure.
bool WriteAll(HANDLE File, const void* Data, size_t Count, uint64_t Before) {
  const char* Bytes = static_cast<const char*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    size_t Chunk = WriteWindow(Before + Done, Count - Done);
    if (Chunk == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    if (Chunk > 0x40000000)
      Chunk = 0x40000000;
    DWORD Written = 0;
    if (!WriteFile(File, Bytes + Done, static_cast<DWORD>(Chunk), &Written, nullptr))
      return false;
    if (Written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    Done += Written;
  }
  return true;
}

// The path of the file an open handle reaches, with symbolic links resolved; empty on failure.
std::string FinalPath(HANDLE File) {
  const DWORD Flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD Needed = GetFinalPathNameByHandleA(File, nullptr, 0, Flags);
  if (Needed == 0)
    return std::string();
  std::vector<char> Buffer(static_cast<size_t>(Needed) + 1);
  const DWORD Length = GetFinalPathNameByHandleA(File, Buffer.data(), static_cast<DWORD>(Buffer.size()), Flags);
  if (Length == 0 || Length >= Buffer.size())
    return std::string();
  std::string Path(Buffer.data(), Length);
  // Strip the extended-length prefix that the call adds: \\?\C:\… or \\?\UNC\server\….
  if (Path.compare(0, 8, "\\\\?\\UNC\\") == 0)
    Path = "\\\\" + Path.substr(8);
  else if (Path.compare(0, 4, "\\\\?\\") == 0)
    Path = Path.substr(4);
  return Path;
}

// Opens the original for writing, unshared, waiting a while for another opener to let go: the
// reader of another run holds it only while it reads.
HANDLE OpenWaiting(const std::string& Path) {
  DWORD Waited = 0;
  DWORD Step = 1;
  for (;;) {
    const HANDLE File =
        CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File != INVALID_HANDLE_VALUE)
      return File;
    const DWORD Error = GetLastError();
    if ((Error != ERROR_SHARING_VIOLATION && Error != ERROR_LOCK_VIOLATION) ||
        Waited >= static_cast<DWORD>(LockWaitMilliseconds)) {
      SetLastError(Error);
      return INVALID_HANDLE_VALUE;
    }
    Sleep(Step);
    Waited += Step;
    Step = std::min<DWORD>(Step * 2, 16);
  }
}

bool IsAsciiDigits(const std::string& Text, size_t From, size_t To) {
  return From < To && std::all_of(Text.begin() + static_cast<std::ptrdiff_t>(From),
                                  Text.begin() + static_cast<std::ptrdiff_t>(To),
                                  [](char C) { return C >= '0' && C <= '9'; });
}

// A name that an earlier save gave its temporary file: Base, the process number, '-', the attempt.
bool IsTemporaryName(const std::string& Entry, const std::string& Base) {
  if (Entry.size() <= Base.size() || Entry.compare(0, Base.size(), Base) != 0)
    return false;
  const size_t Dash = Entry.find('-', Base.size());
  return Dash != std::string::npos && IsAsciiDigits(Entry, Base.size(), Dash) &&
         IsAsciiDigits(Entry, Dash + 1, Entry.size());
}

// Removes the temporary files of Name that earlier saves left in Directory; runs while the original
// is held open unshared, before this save makes its own. A live save holds its temporary file open
// unshared, so deleting it fails. Only plain files go: no directory, no link or other reparse point.
void RemoveLeftovers(const std::string& Directory, const std::string& Name) {
  if (!OwnsTemporaryNames(Name))
    return;
  const std::string Base = TemporaryBase(std::string(), Name);
  WIN32_FIND_DATAA Found;
  const HANDLE Search = FindFirstFileA((Directory + Base + "*").c_str(), &Found);
  if (Search == INVALID_HANDLE_VALUE)
    return;
  std::vector<std::string> Names;
  do {
    if ((Found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        IsTemporaryName(Found.cFileName, Base))
      Names.emplace_back(Found.cFileName);
  } while (FindNextFileA(Search, &Found));
  FindClose(Search);
  for (const std::string& Entry : Names)
    DeleteFileA((Directory + Entry).c_str());
}

// Ends a save that writes nothing: releases the original and leaves Error as the last error.
// Writes the pieces to the new temporary file Temp, flushes them to the disk and closes Temp, which
// is then ready to be moved into place. 0 on success, else the error of the step that failed (Temp
// is closed either way).
DWORD FillTemporary(HANDLE Temp, const TBytePiece* Pieces, size_t Count) {
  bool Ok = WritePieces(Pieces, Count, [Temp](const void* Data, size_t Size, uint64_t Before) {
    return WriteAll(Temp, Data, Size, Before);
  });
  if (Ok && SafeFileFault.FailFlush) {
    SetLastError(ERROR_WRITE_FAULT);
    Ok = false;
  }
  Ok = Ok && FlushFileBuffers(Temp) != 0;
  DWORD Error = Ok ? 0 : GetLastError();
  if (!CloseHandle(Temp) && Ok)
    Error = GetLastError();
  if (Error == 0 && SafeFileFault.FailRename)
    Error = ERROR_WRITE_FAULT;
  return Error;
}

// The identity of the file that Path names, now that it is in place; reading its attributes
// shares everything.
TFileIdentity PlacedIdentity(const std::string& Path) {
  const HANDLE Placed = CreateFileA(Path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Placed == INVALID_HANDLE_VALUE)
    return TFileIdentity();
  const TFileIdentity Identity = FileIdentityOf(reinterpret_cast<THandle>(Placed));
  CloseHandle(Placed);
  return Identity;
}

TReplaceResult Refuse(HANDLE Original, DWORD Error, TReplaceResult Result) {
  CloseHandle(Original);
  SetLastError(Error);
  return Result;
}

TReplaceResult ReplaceFile(const std::string& Path, const TBytePiece* Pieces, size_t Count, TFileIdentity* Identity) {
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return TReplaceResult::Missing;

  // Opening for writing, unshared, is the test that creating the file anew would make; opening
  // follows a symbolic link, and the path of the file it reaches is the one replaced. The handle
  // is held while the new contents are written, and closed just before the move, since a file that
  // is open cannot be replaced. While it is held nobody can open, rename or replace the file.
  HANDLE Original = OpenWaiting(Path);
  if (Original == INVALID_HANDLE_VALUE) {
    const DWORD Error = GetLastError();
    return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND ? TReplaceResult::Missing
                                                                           : TReplaceResult::NotWritable;
  }
  const std::string Target = FinalPath(Original);
  if (Target.empty())
    return Refuse(Original, GetLastError(), TReplaceResult::NotWritable);
  const size_t Separator = Target.find_last_of("\\/");
  const std::string Directory = Separator == std::string::npos ? std::string() : Target.substr(0, Separator + 1);
  const std::string Name = Separator == std::string::npos ? Target : Target.substr(Separator + 1);

  // The file held must be the one that was read.
  const TFileIdentity Held = FileIdentityOf(reinterpret_cast<THandle>(Original));
  if (!Held.Known)
    return Refuse(Original, GetLastError(), TReplaceResult::NotWritable);
  if (Identity != nullptr && Identity->Known && !SameVersion(*Identity, Held))
    return Refuse(Original, ERROR_FILE_INVALID, TReplaceResult::Changed);

  RemoveLeftovers(Directory, Name);

  std::string TempName;
  HANDLE Temp = INVALID_HANDLE_VALUE;
  const std::string Base = TemporaryBase(Directory, Name) + std::to_string(GetCurrentProcessId()) + "-";
  for (int Attempt = 0; Attempt < 100 && Temp == INVALID_HANDLE_VALUE; ++Attempt) {
    TempName = Base + std::to_string(Attempt);
    Temp = CreateFileA(TempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Temp == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (Temp == INVALID_HANDLE_VALUE)
    return Refuse(Original, GetLastError(), TReplaceResult::NotWritable);

  DWORD Error = FillTemporary(Temp, Pieces, Count);
  bool Ok = Error == 0;
  // Keep the attributes of the original that describe the file rather than its state.
  const DWORD Kept = Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (Ok && Kept != 0)
    SetFileAttributesA(TempName.c_str(), Kept);
  CloseHandle(Original);
  if (Ok && !MoveFileExA(TempName.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error = GetLastError();
    Ok = false;
  }
  if (!Ok) {
    DeleteFileA(TempName.c_str());
    SetLastError(Error);
    return TReplaceResult::Failed;
  }
  if (Identity != nullptr)
    *Identity = PlacedIdentity(Target);
  return TReplaceResult::Replaced;
}


// Creates a new temporary file beside Path for writing, unshared; its name goes to TempPath.
HANDLE CreateTemporary(const std::string& Directory, const std::string& Name, std::string& TempPath) {
  const std::string Base = TemporaryBase(Directory, Name);
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    TempPath = Base + UniqueSuffix(GetCurrentProcessId());
    const HANDLE File =
        CreateFileA(TempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File != INVALID_HANDLE_VALUE || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS))
      return File;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

TResult SafeCreateFile(const std::string& Path, const TBytePiece* Pieces, size_t Count, TFileIdentity* Identity) {
  std::string Directory, Name, TempPath;
  SplitPath(Path, Directory, Name);
  const HANDLE Temp = CreateTemporary(Directory, Name, TempPath);
  if (Temp == INVALID_HANDLE_VALUE)
    return TResult(TResultCode::CannotSave, Path, LastErrorText());
  DWORD Error = FillTemporary(Temp, Pieces, Count);
  bool Ok = Error == 0;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (Ok && !MoveFileExA(TempPath.c_str(), Path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    Error = GetLastError();
    Ok = false;
  }
  if (!Ok) {
    DeleteFileA(TempPath.c_str());
    if (Error == ERROR_ALREADY_EXISTS || Error == ERROR_FILE_EXISTS)
      return TResult(TResultCode::FileChanged, Path, "a file of that name was made meanwhile; nothing was written");
    SetLastError(Error);
    return TResult(TResultCode::SaveFailed, Path, LastErrorText());
  }
  if (Identity != nullptr)
    *Identity = PlacedIdentity(Path);
  return TResultCode::Ok;
}

TReplacingWriter::TReplacingWriter(const std::string& Path) : Path(Path) {
  std::string Directory, Name;
  SplitPath(Path, Directory, Name);
  const HANDLE File = CreateTemporary(Directory, Name, TempPath);
  if (File == INVALID_HANDLE_VALUE) {
    TempPath.clear();
    Fail(LastErrorText());
    return;
  }
  Handle = reinterpret_cast<intptr_t>(File);
}

TReplacingWriter::~TReplacingWriter() {
  if (Handle != -1)
    CloseHandle(reinterpret_cast<HANDLE>(Handle));
  if (!TempPath.empty())
    DeleteFileA(TempPath.c_str());
}

bool TReplacingWriter::Write(const void* Data, size_t Size) {
  if (!Failure.Ok())
    return false;
  if (!WriteAll(reinterpret_cast<HANDLE>(Handle), Data, Size, Written))
    return Fail(LastErrorText());
  Written += Size;
  return true;
}

const TResult& TReplacingWriter::Commit() {
  if (!Failure.Ok())
    return Failure;
  const BOOL Closed = CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = -1;
  if (Closed && SafeFileFault.FailRename)
    SetLastError(ERROR_WRITE_FAULT);
  if (!Closed || SafeFileFault.FailRename ||
      !MoveFileExA(TempPath.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return Failure = TResult(TResultCode::WriteFailed, Path, LastErrorText());
  TempPath.clear();
  return Failure;
}

bool TReplacingWriter::Fail(const std::string& Reason) {
  Failure = TResult(TResultCode::WriteFailed, Path, Reason);
  return false;
}

#endif  // _WIN32
