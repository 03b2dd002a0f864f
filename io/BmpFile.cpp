// Reading and writing BMP files: the file step around the codec. A file is read from its start
// as the headers direct, so a pipe or a device works and nothing past the rows is read; a file
// that is not 24-bit is not read past its headers.
#include "io/BmpFile.h"

#include "io/Files.h"
#include "io/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <vector>

namespace {

// An open file that is read from its start and closed when done. A failure is kept: after it,
// reads give nothing and Outcome names the file and the reason.
class TReadFile {
public:
  explicit TReadFile(const std::string& Path) : Path(Path), Handle(FileOpenSharedRead(Path)) {
    if (Handle == InvalidHandle)
      Failure = TResult(TResultCode::OpenFailed, Path, LastErrorText());
  }
  ~TReadFile() { FileClose(Handle); }
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  const TResult& Outcome() const { return Failure; }
  // Reads up to Count bytes; fewer only at the end of the file or after a failure.
  size_t Read(void* Buffer, size_t Count) {
    if (!Failure.Ok())
      return 0;
    const int64_t Got = FileRead(Handle, Buffer, Count);
    if (Got < 0) {
      Failure = TResult(TResultCode::ReadFailed, Path, LastErrorText());
      return 0;
    }
    return static_cast<size_t>(Got);
  }
  // Reads and drops up to Count bytes; returns how many there were.
  uint64_t Skip(uint64_t Count) {
    uint8_t Scrap[65536];
    uint64_t Done = 0;
    while (Done < Count) {
      const size_t Ask = static_cast<size_t>(std::min<uint64_t>(sizeof Scrap, Count - Done));
      const size_t Got = Read(Scrap, Ask);
      Done += Got;
      if (Got < Ask)
        break;
    }
    return Done;
  }
  int64_t KnownLength() const { return FileKnownLength(Handle); }

private:
  std::string Path;
  THandle Handle;
  TResult Failure;
};

}  // namespace

TResult ReadBmpFile(const std::string& Path, int MaxSide, TBitmap& Bitmap) {
  Bitmap.Clear();
  TReadFile File(Path);
  if (!File.Outcome().Ok())
    return File.Outcome();

  // The headers: the size of the information header first, then the fields, then the rest of a
  // longer information header, which is passed over.
  uint8_t Head[BmpFieldsSize];
  size_t Got = File.Read(Head, BmpProbeSize);
  uint64_t Reached = Got;
  const uint64_t HeadersSize = BmpHeadersSize(Head, Got);
  if (HeadersSize > Got) {
    const size_t Fields = static_cast<size_t>(std::min<uint64_t>(HeadersSize, BmpFieldsSize));
    Got += File.Read(Head + Got, Fields - Got);
    Reached = Got;
    if (Got == Fields && HeadersSize > Got)
      Reached += File.Skip(HeadersSize - Got);
  }
  if (!File.Outcome().Ok())
    return File.Outcome();
  const TBmpHeader Header = DecodeBmpHeader(Head, Got, Reached, MaxSide);
  if (Header.Result.Code() != TResultCode::Ok)
    return Header.Result.Code() == TResultCode::NotBmp ? TResult(TResultCode::NotBmp, Path, Header.Result.Reason())
                                                         : Header.Result;

  // The rows: after the gap up to their offset, exactly as many bytes as they take. A file whose
  // length is known beforehand and that cannot hold them is refused before anything is allocated.
  const TResult CutShort(TResultCode::NotBmp, Path, "BMP pixel rows cut short");
  if (Reached < Header.RowsStart)
    Reached += File.Skip(Header.RowsStart - Reached);
  if (!File.Outcome().Ok())
    return File.Outcome();
  const int64_t Length = File.KnownLength();
  if (Reached < Header.RowsStart ||
      (Length >= 0 && Header.RowsSize() > static_cast<uint64_t>(Length) - std::min<uint64_t>(Length, Header.RowsStart)))
    return CutShort;
  if (Header.RowsSize() == 0) {
    DecodeBmpRows(Header, 0, nullptr, 0, Bitmap);
    return {};
  }
  // Rows stored bottom-up lie in the file as in the bitmap's memory: they are read straight there,
  // and the padding bytes that came with them are set to 0.
  if (!Header.TopDown) {
    DecodeBmpRows(Header, 0, nullptr, 0, Bitmap);
    if (Bitmap.Stride() == Header.Stride && Bitmap.FileSize() == TBitmap::HeaderRoom + Header.RowsSize()) {
      const size_t Size = static_cast<size_t>(Header.RowsSize());
      uint8_t* Rows = Bitmap.FileBytes() + TBitmap::HeaderRoom;
      if (File.Read(Rows, Size) != Size) {
        Bitmap.Clear();
        return File.Outcome().Ok() ? CutShort : File.Outcome();
      }
      const size_t RowLength = Bitmap.RowBytes();
      const size_t Stride = Bitmap.Stride();
      if (Stride != RowLength)
        for (size_t At = RowLength; At < Size; At += Stride)
          std::memset(Rows + At, 0, Stride - RowLength);
      return {};
    }
  }
  // Otherwise in pieces of whole rows, about 1 MiB each, through one buffer that stays in the cache.
  const uint64_t Height = static_cast<uint64_t>(Header.Height);
  const uint64_t PieceRows = std::max<uint64_t>(1, (uint64_t{1} << 20) / Header.Stride);
  std::vector<uint8_t> Piece(static_cast<size_t>(std::min(PieceRows, Height) * Header.Stride));
  for (uint64_t Stored = 0; Stored < Height; Stored += PieceRows) {
    const size_t Want = static_cast<size_t>(std::min(PieceRows, Height - Stored) * Header.Stride);
    if (File.Read(Piece.data(), Want) != Want) {
      Bitmap.Clear();
      return File.Outcome().Ok() ? CutShort : File.Outcome();
    }
    DecodeBmpRows(Header, Stored, Piece.data(), Want, Bitmap);
  }
  return {};
}

TResult WriteBmpFile(const std::string& Path, const TBitmap& Bitmap) {
  // The bitmap's memory holds the rows as the file stores them, behind room for the headers, so
  // the bytes go to the system in one write.
  uint8_t Headers[TBitmap::HeaderRoom];
  const TResult Encoded = EncodeBmpHeaders(Bitmap, Headers);
  if (Encoded.Code() != TResultCode::Ok)
    return TResult(TResultCode::WriteFailed, Path, Encoded.Text());
  Bitmap.PutHeaders(Headers);
  const uint8_t* Bytes = Bitmap.FileBytes();
  const size_t Size = Bitmap.FileSize();
  TReplacingWriter File(Path);
  File.Write(Bytes, Size);
  return File.Commit();
}

TResult WriteBmpFileRows(const std::string& Path, int Width, int Height,
                         const std::function<TResult(int Row, uint8_t* Line)>& FillRow) {
  uint8_t Headers[TBitmap::HeaderRoom];
  const TResult Encoded = EncodeBmpHeaders(Width, Height, Headers);
  if (Encoded.Code() != TResultCode::Ok)
    return TResult(TResultCode::WriteFailed, Path, Encoded.Text());
  if (Width <= 0 || Height <= 0) {
    TReplacingWriter File(Path);
    return File.Commit();
  }
  // The band keeps room for the headers before its rows, so the first write carries them too. Its
  // padding bytes are zeroed once and never written by FillRow.
  const size_t RowBytes = static_cast<size_t>(Width) * 3;
  const size_t Stride = (RowBytes + 3) / 4 * 4;
  const size_t BandRows = std::min<size_t>(std::max<size_t>(1, BmpWriteBand / Stride), static_cast<size_t>(Height));
  std::vector<uint8_t> Band(TBitmap::HeaderRoom + BandRows * Stride);
  std::memcpy(Band.data(), Headers, TBitmap::HeaderRoom);
  uint8_t* const Rows = Band.data() + TBitmap::HeaderRoom;

  TReplacingWriter File(Path);
  if (!File.Outcome().Ok())
    return File.Outcome();
  const uint8_t* From = Band.data();
  for (int Bottom = Height - 1; Bottom >= 0;) {
    const int Count = static_cast<int>(std::min<size_t>(BandRows, static_cast<size_t>(Bottom) + 1));
    for (int I = 0; I < Count; ++I) {
      const TResult Filled = FillRow(Bottom - I, Rows + static_cast<size_t>(I) * Stride);
      if (!Filled.Ok())
        return Filled;
    }
    const uint8_t* End = Rows + static_cast<size_t>(Count) * Stride;
    if (!File.Write(From, static_cast<size_t>(End - From)))
      return File.Outcome();
    From = Rows;
    Bottom -= Count;
  }
  return File.Commit();
}
