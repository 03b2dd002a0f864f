#include "io/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// Paths go to the system as the bytes the user gave, through the functions that take texts in the
// ANSI code page.

namespace {

HANDLE Native(THandle Handle) {
  return reinterpret_cast<HANDLE>(Handle);
}

// Opens Path with the given access and sharing. A directory is refused like a missing file, since
// only files are ever opened.
THandle OpenShared(const std::string& Path, DWORD Access, DWORD Share, DWORD Disposition) {
  const HANDLE File = ::CreateFileA(Path.c_str(), Access, Share, nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE)
    return InvalidHandle;
  BY_HANDLE_FILE_INFORMATION Info;
  const bool Known = ::GetFileInformationByHandle(File, &Info) != 0;
  if (!Known || (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const DWORD Saved = Known ? ERROR_ACCESS_DENIED : ::GetLastError();
    ::CloseHandle(File);
    ::SetLastError(Saved);
    return InvalidHandle;
  }
  // INVALID_HANDLE_VALUE, the system's mark of a failed open, is the same value as InvalidHandle.
  return reinterpret_cast<THandle>(File);
}

}  // namespace

THandle FileOpenRead(const std::string& Path) {
  // A save holds the file open for writing, unshared, until it has replaced it; the reader waits
  // for it a while, as a save waits for readers.
  DWORD Waited = 0;
  DWORD Step = 1;
  for (;;) {
    const THandle Handle = OpenShared(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (Handle != InvalidHandle)
      return Handle;
    const DWORD Error = ::GetLastError();
    if ((Error != ERROR_SHARING_VIOLATION && Error != ERROR_LOCK_VIOLATION) ||
        Waited >= static_cast<DWORD>(LockWaitMilliseconds)) {
      ::SetLastError(Error);
      return InvalidHandle;
    }
    ::Sleep(Step);
    Waited += Step;
    Step = std::min<DWORD>(Step * 2, 16);
  }
}

THandle FileCreate(const std::string& Path) {
  return OpenShared(Path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
}

int64_t FileSeek(THandle Handle, int64_t Position) {
  LARGE_INTEGER To;
  To.QuadPart = Position;
  LARGE_INTEGER At;
  if (Position < 0 || !::SetFilePointerEx(Native(Handle), To, &At, FILE_BEGIN))
    return -1;
  return static_cast<int64_t>(At.QuadPart);
}

int64_t FileLength(THandle Handle) {
  LARGE_INTEGER Size;
  if (!::GetFileSizeEx(Native(Handle), &Size))
    return -1;
  return static_cast<int64_t>(Size.QuadPart);
}

int64_t FileRead(THandle Handle, void* Buffer, size_t Count) {
  size_t Done = 0;
  while (Done < Count) {
    const DWORD Ask = static_cast<DWORD>(Count - Done > 0x40000000u ? 0x40000000u : Count - Done);
    DWORD Got = 0;
    if (!::ReadFile(Native(Handle), static_cast<char*>(Buffer) + Done, Ask, &Got, nullptr))
      return -1;
    if (Got == 0)
      break;
    Done += Got;
  }
  return static_cast<int64_t>(Done);
}

void FileClose(THandle Handle) {
  if (Handle != InvalidHandle)
    ::CloseHandle(Native(Handle));
}

TFileIdentity FileIdentityOf(THandle Handle) {
  TFileIdentity Identity;
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(Native(Handle), &Info))
    return Identity;
  Identity.Known = true;
  Identity.Volume = Info.dwVolumeSerialNumber;
  Identity.Index = (static_cast<uint64_t>(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow;
  Identity.Size = static_cast<int64_t>((static_cast<uint64_t>(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow);
  Identity.Modified = static_cast<int64_t>((static_cast<uint64_t>(Info.ftLastWriteTime.dwHighDateTime) << 32) |
                                           Info.ftLastWriteTime.dwLowDateTime);
  return Identity;
}

bool FileExists(const std::string& Path) {
  const DWORD Attributes = ::GetFileAttributesA(Path.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFileOf(const std::string& Path, const TFileIdentity& Identity) {
  // Opened without access to the contents, which works whoever else has the file open.
  const THandle Handle =
      OpenShared(Path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (Handle == InvalidHandle)
    return false;
  const TFileIdentity Found = FileIdentityOf(Handle);
  FileClose(Handle);
  return Identity.Known && Found.Known && Found.Volume == Identity.Volume && Found.Index == Identity.Index;
}

std::string LastErrorText() {
  const DWORD Code = ::GetLastError();
  char* Text = nullptr;
  const DWORD Length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code,
      0, reinterpret_cast<char*>(&Text), 0, nullptr);
  std::string Message;
  if (Length != 0 && Text != nullptr)
    Message.assign(Text, Length);
  if (Text != nullptr)
    ::LocalFree(Text);
  // The system's texts end with a full stop and a line end; the messages carry neither.
  while (!Message.empty() && (Message.back() == '\n' || Message.back() == '\r' || Message.back() == ' '))
    Message.pop_back();
  if (!Message.empty() && Message.back() == '.')
    Message.pop_back();
  if (Message.empty())
    Message = "system error " + std::to_string(Code);
  return Message;
}

THandle FileOpenSharedRead(const std::string& Path) {
  return FileOpenRead(Path);
}

bool FileMissing(const std::string& Path) {
  // A missing folder gives ERROR_PATH_NOT_FOUND instead.
  return ::GetFileAttributesA(Path.c_str()) == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

int64_t FileKnownLength(THandle Handle) {
  return ::GetFileType(Native(Handle)) == FILE_TYPE_DISK ? FileLength(Handle) : -1;
}

#else  // !_WIN32

bool LockWaiting(int Fd, int Lock) {
  long WaitedMicroseconds = 0;
  long Step = 500;
  for (;;) {
    if (::flock(Fd, Lock | LOCK_NB) == 0)
      return true;
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK || WaitedMicroseconds >= LockWaitMilliseconds * 1000L) {
      if (errno == EWOULDBLOCK)
        errno = EBUSY;
      return false;
    }
    const struct timespec Pause = {0, Step * 1000};
    ::nanosleep(&Pause, nullptr);
    WaitedMicroseconds += Step;
    Step = std::min(Step * 2, 16000L);
  }
}

namespace {

// Opens Path and takes an advisory lock of the given kind, waiting a while for a conflicting one.
// Other programs that lock the file the same way are kept out as the lock says while it is open.
THandle OpenLocked(const std::string& Path, int Flags, int Lock) {
  const int Fd = ::open(Path.c_str(), Flags | O_CLOEXEC, 0666);
  if (Fd < 0)
    return InvalidHandle;
  struct stat Info;
  const bool Stated = ::fstat(Fd, &Info) == 0;
  if (!Stated || S_ISDIR(Info.st_mode)) {
    const int Saved = Stated ? EISDIR : errno;
    ::close(Fd);
    errno = Saved;
    return InvalidHandle;
  }
  if (!LockWaiting(Fd, Lock)) {
    const int Saved = errno;
    ::close(Fd);
    errno = Saved;
    return InvalidHandle;
  }
  return Fd;
}

}  // namespace

THandle FileOpenRead(const std::string& Path) {
  return OpenLocked(Path, O_RDONLY, LOCK_SH);
}

THandle FileCreate(const std::string& Path) {
  return OpenLocked(Path, O_RDWR | O_CREAT | O_TRUNC, LOCK_EX);
}

int64_t FileSeek(THandle Handle, int64_t Position) {
  const off_t At = ::lseek(static_cast<int>(Handle), static_cast<off_t>(Position), SEEK_SET);
  return At < 0 ? -1 : static_cast<int64_t>(At);
}

int64_t FileLength(THandle Handle) {
  struct stat Info;
  if (::fstat(static_cast<int>(Handle), &Info) != 0)
    return -1;
  return static_cast<int64_t>(Info.st_size);
}

int64_t FileRead(THandle Handle, void* Buffer, size_t Count) {
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::read(static_cast<int>(Handle), static_cast<char*>(Buffer) + Done, Count - Done);
    if (N < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (N == 0)
      break;
    Done += static_cast<size_t>(N);
  }
  return static_cast<int64_t>(Done);
}

void FileClose(THandle Handle) {
  if (Handle != InvalidHandle)
    ::close(static_cast<int>(Handle));
}

TFileIdentity FileIdentityOf(THandle Handle) {
  TFileIdentity Identity;
  struct stat Info;
  if (::fstat(static_cast<int>(Handle), &Info) != 0)
    return Identity;
  Identity.Known = true;
  Identity.Volume = static_cast<uint64_t>(Info.st_dev);
  Identity.Index = static_cast<uint64_t>(Info.st_ino);
  Identity.Size = static_cast<int64_t>(Info.st_size);
  Identity.Modified = static_cast<int64_t>(Info.st_mtim.tv_sec);
  Identity.ModifiedFraction = static_cast<int64_t>(Info.st_mtim.tv_nsec);
  return Identity;
}

bool FileExists(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

bool IsFileOf(const std::string& Path, const TFileIdentity& Identity) {
  // Looked up without opening, which for a named pipe would wait for a writer.
  struct stat Info;
  return Identity.Known && ::stat(Path.c_str(), &Info) == 0 && static_cast<uint64_t>(Info.st_dev) == Identity.Volume &&
         static_cast<uint64_t>(Info.st_ino) == Identity.Index;
}

std::string LastErrorText() {
  return std::strerror(errno);
}

THandle FileOpenSharedRead(const std::string& Path) {
  return FileOpenRead(Path);
}

bool FileMissing(const std::string& Path) {
  struct stat Info;
  if (::lstat(Path.c_str(), &Info) == 0 || errno != ENOENT)
    return false;
  const size_t Slash = Path.rfind('/');
  const std::string Folder = Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash + 1);
  return ::stat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

int64_t FileKnownLength(THandle Handle) {
  struct stat Info;
  if (::fstat(static_cast<int>(Handle), &Info) != 0 || !S_ISREG(Info.st_mode))
    return -1;
  return static_cast<int64_t>(Info.st_size);
}

#endif  // !_WIN32

bool SameVersion(const TFileIdentity& A, const TFileIdentity& B) {
  return A.Known && B.Known && A.Volume == B.Volume && A.Index == B.Index && A.Size == B.Size &&
         A.Modified == B.Modified && A.ModifiedFraction == B.ModifiedFraction;
}

TResult ReadTextFile(const std::string& Path, std::string& Text) {
  Text.clear();
  const THandle Handle = FileOpenSharedRead(Path);
  if (Handle == InvalidHandle)
    return TResult(TResultCode::OpenFailed, Path, LastErrorText());
  // Room for a file of known length at once, so that the text is not copied over and over as it
  // grows; the reads below still stop at the end, at a byte 0 or past the limit, whatever the
  // length said.
  const int64_t Expected = FileKnownLength(Handle);
  if (Expected > 0)
    Text.reserve(static_cast<size_t>(std::min<int64_t>(Expected, MaxTextFileSize + 1)));
  char Piece[65536];
  TResult Outcome;
  for (;;) {
    // At most one byte past the limit is read: enough to tell that the text is too long.
    const size_t Ask = std::min(sizeof Piece, MaxTextFileSize + 1 - Text.size());
    const int64_t Got = FileRead(Handle, Piece, Ask);
    if (Got < 0) {
      Outcome = TResult(TResultCode::ReadFailed, Path, LastErrorText());
      break;
    }
    const size_t Count = static_cast<size_t>(Got);
    const void* Nul = std::memchr(Piece, 0, Count);
    Text.append(Piece, Nul != nullptr ? static_cast<size_t>(static_cast<const char*>(Nul) - Piece) : Count);
    if (Nul != nullptr || Count < Ask)
      break;
    if (Text.size() > MaxTextFileSize) {
      Outcome = TResult(TResultCode::TextTooLong, Path,
                        "longer than " + std::to_string(MaxTextFileSize >> 20) + " MiB of text");
      break;
    }
  }
  FileClose(Handle);
  if (!Outcome.Ok())
    Text.clear();
  return Outcome;
}
