// File functions of the io room. The handle functions report failure through their return values
// and leave the reason in the system's last error (LastErrorText), for the callers in this room to
// put into a result.
#pragma once

#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

using THandle = intptr_t;
constexpr THandle InvalidHandle = -1;

// Opens an existing file (not a directory) for reading only, under a shared lock: others may go on
// reading it, but a save (which takes the lock exclusively) waits until it is closed. A save in
// progress is waited for up to LockWaitMilliseconds (as a save waits for readers); InvalidHandle
// when the file cannot be opened or the save goes on longer.
THandle FileOpenRead(const std::string& Path);
// The same; the name that readers of other files than images use.
THandle FileOpenSharedRead(const std::string& Path);
// How long a reader or a save waits for a lock that another holds.
constexpr int LockWaitMilliseconds = 1000;
#ifndef _WIN32
// Takes an advisory lock (flock's LOCK_SH or LOCK_EX) on the open file Fd, waiting up to
// LockWaitMilliseconds for a holder of a conflicting one to let go; false with errno EBUSY when it
// stays taken.
bool LockWaiting(int Fd, int Lock);
#endif
// Creates a file anew (an existing one is emptied) for reading and writing, unshared.
THandle FileCreate(const std::string& Path);
// Moves to an absolute position; returns it, or -1.
int64_t FileSeek(THandle Handle, int64_t Position);
// The length of the open file in bytes, or -1.
int64_t FileLength(THandle Handle);
// The length of a file whose length is known before it is read (a file on a disk), or -1 for a
// pipe, a device and the like.
int64_t FileKnownLength(THandle Handle);
// Reads up to Count bytes; returns the number read (less only at the end of the file), or -1.
int64_t FileRead(THandle Handle, void* Buffer, size_t Count);
void FileClose(THandle Handle);

// What tells one version of a file from another: the file itself (device and inode on POSIX,
// volume serial number and file index on Windows), its size and the time it was last modified, to
// the full precision the system keeps.
struct TFileIdentity {
  bool Known = false;
  uint64_t Volume = 0;
  uint64_t Index = 0;
  int64_t Size = 0;
  int64_t Modified = 0;          // seconds (POSIX) or 100-nanosecond ticks (Windows)
  int64_t ModifiedFraction = 0;  // nanoseconds within the second (POSIX); 0 on Windows
};
// The identity of the open file; Known is false when the system cannot tell it.
TFileIdentity FileIdentityOf(THandle Handle);
// True when both are known and describe the same file, unchanged.
bool SameVersion(const TFileIdentity& A, const TFileIdentity& B);
// True when a file of that name exists and is not a directory.
bool FileExists(const std::string& Path);
// True when nothing of that name exists (not even a dangling link) in a folder that does exist:
// the name is free for a new file.
bool FileMissing(const std::string& Path);
// True when Path names the file that Identity describes (the same file, whatever its version).
bool IsFileOf(const std::string& Path, const TFileIdentity& Identity);

// The longest text ReadTextFile takes: no real list of names comes near it.
constexpr size_t MaxTextFileSize = size_t{64} << 20;

// Reads a text file (a pipe or device too) up to its first byte 0 or its end, in pieces, and
// nothing after a byte 0, into Text. It is opened with FileOpenSharedRead. OpenFailed, ReadFailed
// or TextTooLong (the text runs on past MaxTextFileSize bytes), naming the file and the reason.
TResult ReadTextFile(const std::string& Path, std::string& Text);

// The text of the system's last error, for messages.
std::string LastErrorText();
