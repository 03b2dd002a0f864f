// Replacing the contents of an existing file so that no failure can leave it half written.
//
// The new bytes go to a new temporary file beside the file to be replaced; every write is checked,
// the temporary file is flushed to the disk, and only then is it renamed over the original in one
// step (on Windows a replacing, write-through move). Until that rename the original is untouched;
// after it the name holds the complete new contents. Any failure on the way removes the temporary
// file and leaves the original byte for byte as it was.
//
// A save never overwrites a change it did not read. The save holds the original locked from before
// its checks until after the rename (on POSIX an exclusive advisory lock, the one the image reader
// takes too; on Windows the original open unshared), and under that lock it checks that the path
// still names the locked file and, when given the identity of the file that was read, that the
// file is still that one; if not, nothing is written. Every save renames only over the file that
// it holds locked and has checked, so of two saves that read the same file only the first
// succeeds: the second finds the path naming the first one's new file.
//
// Temporary files that a killed save left behind are removed by the next save of the same file,
// under that lock, before it writes anything: only regular files of the running user whose names
// follow this writer's pattern for that file exactly. No live save can own one of them, since a
// save creates its temporary file only while it holds the lock on the file that the path names.
//
// What a rename cannot keep: the replaced file is a new file, so other hard links to the original
// go on naming the old contents, and extended attributes or access control lists of the original
// are not carried over. Permission bits are kept, and owner and group where the system allows it.
// A symbolic link is followed: the file it points to is replaced and the link stays a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Result.h"
#include "core/StiPageData.h"
#include "io/Files.h"

// Replaces the contents of the existing file Path with the Size bytes at Data. The original is
// held open for writing, unshared, while the new contents are written (on Windows it is closed
// just before the replacing move, since a file open there cannot be replaced). A lock held by
// another opener is waited for up to LockWaitMilliseconds. When Identity is given and known, the
// file must still be the one it describes, else the result is Changed; after a successful
// replacement a given Identity describes the new file, so that a later save of the same image
// passes. Raises nothing. The result is Ok (the file now holds the new bytes), or names Path and
// the system's reason with one of: SaveMissing (no file of that name exists; a directory does not
// count as one), CannotSave (the file exists but cannot be opened for writing, is not a regular
// file, or is open elsewhere), SaveFailed (the new contents could not be written, flushed or put
// in place), FileChanged (the file is no longer the one that was read: another program changed or
// replaced it; nothing was written).
TResult SafeReplaceFile(const std::string& Path, const void* Data, size_t Size, TFileIdentity* Identity = nullptr);

// The same, with the new contents given as the Count pieces in order, so that a caller whose
// bytes lie in many places need not copy them into one buffer first.
TResult SafeReplaceFile(const std::string& Path, const TBytePiece* Pieces, size_t Count,
                        TFileIdentity* Identity = nullptr);

// Creates the file Path with the Size bytes at Data, only when no file of that name exists: the
// bytes go to a temporary file beside it, which is flushed to the disk and then put in place in a
// step that never replaces anything (a hard link, or a rename that refuses to replace; on Windows
// a move without REPLACE_EXISTING). So a file of that name that appeared meanwhile is never
// overwritten, and a failure leaves no file behind. The new file has the permissions that the
// user's file mask gives a new file. After success a given Identity describes the new file. The
// result is Ok, or names Path and the reason with one of: FileChanged (a file of that name exists
// by now; nothing was written), CannotSave (the temporary file cannot be created: no such
// directory, no permission), SaveFailed (the bytes could not be written, flushed or put in place).
TResult SafeCreateFile(const std::string& Path, const TBytePiece* Pieces, size_t Count,
                       TFileIdentity* Identity = nullptr);

// A file written under a temporary name beside its own (on Linux an unnamed file in that folder)
// and put in its place only once complete, so that a failure leaves the file that was there, or
// none. For files that need no lock and no
// flush to the disk (extracted pictures); the STI file's saves use the functions above. Failures
// are kept: after one, writes do nothing and Outcome names the file (WriteFailed and the reason).
class TReplacingWriter {
public:
  // Creates the temporary file.
  explicit TReplacingWriter(const std::string& Path);
  // Removes the temporary file unless Commit put it in place.
  ~TReplacingWriter();
  TReplacingWriter(const TReplacingWriter&) = delete;
  TReplacingWriter& operator=(const TReplacingWriter&) = delete;

  const TResult& Outcome() const { return Failure; }
  bool Write(const void* Data, size_t Size);
  // Closes the temporary file and renames it over Path (replacing a file of that name); the
  // outcome of the whole writing.
  const TResult& Commit();

private:
  bool Fail(const std::string& Reason);
  bool NameUnnamed();

  std::string Path;
  std::string TempPath;
  TResult Failure;
  intptr_t Handle = -1;  // a descriptor, or a HANDLE on Windows
  bool Unnamed = false;  // an unnamed file in the folder (Linux's O_TMPFILE) until Commit names it
  bool Named = false;    // Commit gave the unnamed file its own name
  uint64_t Written = 0;
};

// Testing seam: faults that the safe writer meets on purpose, so that tests can drive each of its
// failure paths against real files. Programs never arm it; everything is disarmed by default, and
// a test that arms it disarms it again when done.
struct TSafeFileFault {
  // When 0 or more: the writes of the temporary file stop with a "no space left" error once this
  // many bytes of it were written, as on a full disk (the bytes before the limit are written).
  int64_t WriteLimit = -1;
  // The flush of the temporary file to the disk fails.
  bool FailFlush = false;
  // The rename of the temporary file over the original fails.
  bool FailRename = false;
};
extern TSafeFileFault SafeFileFault;
