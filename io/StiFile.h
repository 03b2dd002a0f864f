// An STI image and the file it lives in: Open and Save as thin file steps over the image's loading
// from and saving to memory (core/Sti.h), and a reader of the rows of a 16-bit picture that Open
// left in the file.
#pragma once

#include "core/LargeBuffer.h"
#include "core/Sti.h"
#include "io/Files.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TStiFile {
public:
  // The image, as Open read it and as Save writes it.
  TSti& Image() { return Sti; }
  const TSti& Image() const { return Sti; }

  // Reads the image from the file Name from byte Position on into one buffer, which the loaded
  // pages view, and lets the file go. Ok, NotSti with an empty page table when the bytes are no
  // image or cannot back what the header describes, or CannotOpen (naming the file and the reason)
  // when the file cannot be opened or read. Name and Position are kept whatever the outcome.
  // With LeaveRgbPicture the picture of a 16-bit image is not read, only its length checked: its
  // page has no data, and TRgbRowReader and DecodeRgbPage read the picture from the file when it
  // is wanted, so that writing it out need not hold it whole. For a run that only extracts.
  TResult Open(const std::string& Name, int32_t Position, bool LeaveRgbPicture = false);

  // Starts a new empty 8-bit image (TSti::Create) that has no file yet and is to be saved as the
  // new file Name.
  void Create(const std::string& Name);
  // True while the image has no file: from Create until it was saved.
  bool IsNew() const { return New; }

  // Lays the 8-bit image out anew (TSti::SaveToPieces) and replaces the existing file Name
  // (FileName() when empty) with it in one step, only once it is complete (SafeFile.h); the pages'
  // data is written from where it lies. Saved back to the file it was read from, that file must
  // still be the version read. NotAtStart for an image that does not start its file, Is16BitImage,
  // SaveMissing when there is no such file, CannotLayOut when the image cannot be laid out, or a
  // failure of SafeReplaceFile (CannotSave, SaveFailed, FileChanged), naming the file.
  // An image that has no file yet (Create) is saved to its own name as a new file, only when no
  // file of that name has appeared meanwhile (SafeCreateFile: FileChanged when one has).
  TResult Save(const std::string& Name);

  // Where the image came from: its file and the position of its first byte there.
  const std::string& FileName() const { return Name; }
  int32_t FilePosition() const { return Position; }
  // The file as Open read it.
  const TFileIdentity& OpenedIdentity() const { return Identity; }
  // The bytes of a 16-bit picture that Open left in the file, behind the header; 0 when the
  // picture is in memory.
  uint64_t RgbPictureInFile() const { return PictureInFile; }

  // TSti::DecodeRgbPage, reading a picture left in the file from there: OpenFailed, ReadFailed or
  // FileChanged (the file is no longer the version Open read) when that fails.
  TResult DecodeRgbPage(TBitmap& Bitmap) const;

private:
  TSti Sti;
  std::string Name;
  int32_t Position = 0;
  // Save refuses to replace the file once it has become another (see SafeFile.h).
  TFileIdentity Identity;
  uint64_t PictureInFile = 0;
  bool New = false;
};

// The rows of the picture of a 16-bit image as TSti::DecodeRgbRow gives them, also for a picture
// that Open left in the file: that one is read from the file a band of rows at a time (ending at
// the row asked for, so bottom row first is the cheap order), through one buffer of about
// RgbReadBand bytes; with Whole, all at once when the reader is made, after which the file is let
// go (for writing over the image's own file). Words the file no longer holds are black. Start and
// Row give OpenFailed, ReadFailed or FileChanged (the file is no longer the version Open read) when
// the file fails them.
class TRgbRowReader {
public:
  static constexpr size_t RgbReadBand = size_t{128} << 10;

  TRgbRowReader(const TStiFile& File, bool Whole);
  ~TRgbRowReader();
  TRgbRowReader(const TRgbRowReader&) = delete;
  TRgbRowReader& operator=(const TRgbRowReader&) = delete;

  // Opens the file, and with Whole reads the picture and lets the file go; before any Row.
  TResult Start();
  bool Whole() const { return WholeRead; }
  // Row Row (0 is the top, below the picture's height) as Width × 3 bytes at Out.
  TResult Row(int Row, uint8_t* Out);

private:
  // Reads the band of rows that holds Row into Band.
  TResult Fetch(int Row);
  void Close();

  const TStiFile& File;
  const TPageSize Size;
  const bool WholeRead;
  THandle Handle = InvalidHandle;
  size_t BandRows = 0;
  TLargeBuffer Band;
  int First = 0;  // the rows in Band: First .. First + Count - 1
  int Count = 0;
};
