// Open and Save of an STI image as file steps, and the rows of a 16-bit picture read from its file.
#include "io/StiFile.h"

#include "core/Bitmap.h"
#include "core/ByteOrder.h"
#include "core/StiRgb.h"
#include "io/SafeFile.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

namespace {

// Reads Count bytes at the handle's current position into Target.
bool ReadExactly(THandle Handle, uint8_t* Target, size_t Count) {
  return Count == 0 || FileRead(Handle, Target, Count) == static_cast<int64_t>(Count);
}

}  // namespace

TResult TStiFile::Open(const std::string& FileName, int32_t At, bool LeaveRgbPicture) {
  // Whatever follows, the image is empty until the file's bytes load.
  Sti.LoadFromBuffer(nullptr, 0, 0);
  Name = FileName;
  Position = At;
  Identity = TFileIdentity();
  PictureInFile = 0;
  New = false;
  const THandle Handle = FileOpenRead(Name);
  if (Handle == InvalidHandle)
    return TResult(TResultCode::CannotOpen, Name, LastErrorText());
  // Taken before reading, from the handle read with, so that a change during the read shows too.
  Identity = FileIdentityOf(Handle);

  // The image is the file from Position on, read in two calls: the header and palette first, so
  // that a file that is no image is not read further, then the rest behind them into the same
  // buffer. Nothing is ever read past the bytes that the file holds.
  TResult Code(TResultCode::CannotOpen, Name);
  const int64_t Length = FileLength(Handle);
  if (Length >= 0 && static_cast<uint64_t>(Length) <= SIZE_MAX) {
    const size_t Size = Position >= 0 && Position < Length ? static_cast<size_t>(Length - Position) : 0;
    const size_t HeadSize = std::min(Size, PageTableOffset);
    uint8_t Head[PageTableOffset];
    if (Size == 0 || (FileSeek(Handle, Position) == Position && ReadExactly(Handle, Head, HeadSize))) {
      const bool Image = HeadSize >= sizeof StiMagic && std::memcmp(Head, StiMagic, sizeof StiMagic) == 0;
      const bool Leave = LeaveRgbPicture && Image && HeadSize >= HeaderSize && Head[FlagsOffset] == RgbFlag;
      const size_t Taken = Image && !Leave ? Size : HeadSize;
      // A large buffer, so that a big file costs few page faults; the pages share its ownership.
      const auto Owner = std::make_shared<TLargeBuffer>(Taken);
      uint8_t* Bytes = Owner->Data();
      if (HeadSize != 0)
        std::memcpy(Bytes, Head, HeadSize);
      if (ReadExactly(Handle, Bytes + HeadSize, Taken - HeadSize))
        Code = Sti.LoadFromBuffer(std::shared_ptr<const uint8_t[]>(Owner, Bytes), Taken, Size);
    }
  }
  if (Code == TResultCode::CannotOpen)
    Code = TResult(TResultCode::CannotOpen, Name, LastErrorText());
  FileClose(Handle);
  // A picture that the buffer does not hold is read from the file when it is wanted.
  if (Code == TResultCode::Ok && Sti.Is16Bit() && Sti.PageCount() > 0) {
    const TPageSize Picture = Sti.RgbSize();
    const uint64_t Bytes = static_cast<uint64_t>(Picture.Width) * static_cast<uint64_t>(Picture.Height) * 2;
    if (Sti.Record(0).Data.size() < Bytes)
      PictureInFile = Bytes;
  }
  return Code;
}

void TStiFile::Create(const std::string& FileName) {
  Sti.Create();
  Name = FileName;
  Position = 0;
  Identity = TFileIdentity();
  PictureInFile = 0;
  New = true;
}

TResult TStiFile::Save(const std::string& Target) {
  if (Position != 0)
    return TResultCode::NotAtStart;
  const std::string& Path = Target.empty() ? Name : Target;
  if (Sti.Is16Bit())
    return TResultCode::Is16BitImage;
  TSavedImage Layout;
  const TResult Laid = Sti.SaveToPieces(Layout);
  if (New && Path == Name) {
    if (!Laid.Ok())
      return Laid;
    const TResult Created = SafeCreateFile(Path, Layout.Pieces.data(), Layout.Pieces.size(), &Identity);
    if (Created.Ok())
      New = false;
    return Created;
  }
  // A missing file is reported before an image that cannot be laid out.
  if (!FileExists(Path))
    return TResult(TResultCode::SaveMissing, Path);
  if (Laid != TResultCode::Ok)
    return Laid;
  // Saved back to the file it was read from, the file must still be the one read.
  TFileIdentity* Read = Path == Name ? &Identity : nullptr;
  return SafeReplaceFile(Path, Layout.Pieces.data(), Layout.Pieces.size(), Read);
}

TResult TStiFile::DecodeRgbPage(TBitmap& Bitmap) const {
  const TPageSize Size = Sti.RgbSize();
  TRgbRowReader Rows(*this, true);
  TResult Outcome = Rows.Start();
  if (!Outcome.Ok())
    return Outcome;
  Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  Bitmap.SetHeight(Size.Height);
  Bitmap.SetWidth(Size.Width);
  for (int Row = 0; Row < Size.Height && Outcome.Ok(); ++Row)
    Outcome = Rows.Row(Row, Bitmap.ScanLine(Row));
  return Outcome;
}

TRgbRowReader::TRgbRowReader(const TStiFile& File, bool Whole)
    : File(File), Size(File.Image().RgbSize()), WholeRead(Whole) {}

TResult TRgbRowReader::Start() {
  if (File.RgbPictureInFile() == 0 || Size.Width == 0 || Size.Height == 0)
    return TResultCode::Ok;
  const size_t RowBytes = static_cast<size_t>(Size.Width) * 2;
  BandRows = WholeRead ? static_cast<size_t>(Size.Height)
                       : std::min<size_t>(std::max<size_t>(1, RgbReadBand / RowBytes), static_cast<size_t>(Size.Height));
  Band = TLargeBuffer(BandRows * RowBytes);
  const std::string& Name = File.FileName();
  Handle = FileOpenSharedRead(Name);
  if (Handle == InvalidHandle)
    return TResult(TResultCode::OpenFailed, Name, LastErrorText());
  TResult Outcome;
  const TFileIdentity& Opened = File.OpenedIdentity();
  if (Opened.Known && !SameVersion(FileIdentityOf(Handle), Opened))
    Outcome = TResult(TResultCode::FileChanged, Name, "the file changed after it was opened");
  else if (WholeRead)
    Outcome = Fetch(Size.Height - 1);
  if (WholeRead || !Outcome.Ok())
    Close();
  return Outcome;
}

TRgbRowReader::~TRgbRowReader() {
  Close();
}

void TRgbRowReader::Close() {
  FileClose(Handle);
  Handle = InvalidHandle;
}

TResult TRgbRowReader::Row(int Row, uint8_t* Out) {
  assert(Row >= 0 && Row < Size.Height);
  if (Band.Empty()) {
    File.Image().DecodeRgbRow(Row, Out);
    return TResultCode::Ok;
  }
  if (Row < First || Row >= First + Count) {
    const TResult Fetched = Fetch(Row);
    if (!Fetched.Ok())
      return Fetched;
  }
  const size_t RowBytes = static_cast<size_t>(Size.Width) * 2;
  const uint8_t* In = FieldsAt(Band.Data(), Band.Size(), static_cast<size_t>(Row - First) * RowBytes, 2,
                               static_cast<size_t>(Size.Width));
  assert(In != nullptr);
  ConvertRgbWords(In, static_cast<size_t>(Size.Width), Out);
  return TResultCode::Ok;
}

TResult TRgbRowReader::Fetch(int Row) {
  // The band ends at Row, or starts there when the rows are asked for from the top down.
  const int Rows = static_cast<int>(BandRows);
  First = Count != 0 && Row == First + Count ? Row : std::max(0, Row - Rows + 1);
  Count = std::min(Rows, Size.Height - First);
  const uint64_t RowBytes = static_cast<uint64_t>(Size.Width) * 2;
  const uint64_t Offset = static_cast<uint64_t>(First) * RowBytes;
  const uint64_t Wanted = static_cast<uint64_t>(Count) * RowBytes;
  // Never more than the picture's bytes, whatever the file holds behind them.
  const uint64_t Picture = File.RgbPictureInFile();
  const size_t Ask = static_cast<size_t>(Offset < Picture ? std::min(Wanted, Picture - Offset) : 0);
  const int64_t At =
      static_cast<int64_t>(File.FilePosition()) + static_cast<int64_t>(HeaderSize) + static_cast<int64_t>(Offset);
  int64_t Got = 0;
  if (Ask != 0) {
    if (FileSeek(Handle, At) != At || (Got = FileRead(Handle, Band.Data(), Ask)) < 0) {
      Count = 0;
      return TResult(TResultCode::ReadFailed, File.FileName(), LastErrorText());
    }
  }
  // Words that the file no longer holds are black.
  std::memset(Band.Data() + Got, 0, static_cast<size_t>(Wanted) - static_cast<size_t>(Got));
  return TResultCode::Ok;
}
