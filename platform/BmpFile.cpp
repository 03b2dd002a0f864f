// Reading and writing BMP files: the file step around the codec. A file is read from its start
// as the headers direct, so a pipe or a device works and nothing past the rows is read; a file
// that is not 24-bit is not read past its headers.
#include "platform/Bmp.h"

#include "platform/Errors.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif
#include <vector>

namespace {

// An open file that is read from its start and closed when done.
class TReadFile {
public:
  explicit TReadFile(const std::string& Path) : Path(Path), Handle(FileOpenSharedRead(Path)) {
    if (Handle == InvalidHandle)
      throw EFileError("cannot open '" + Path + "': " + LastErrorText());
  }
  ~TReadFile() { FileClose(Handle); }
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // Reads up to Count bytes; fewer only at the end of the file.
  size_t Read(void* Buffer, size_t Count) {
    const int64_t Got = FileRead(Handle, Buffer, Count);
    if (Got < 0)
      throw EFileError("cannot read '" + Path + "': " + LastErrorText());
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
};

}  // namespace

TBmpResult ReadBmpFile(const std::string& Path, int MaxSide, TBitmap& Bitmap) {
  Bitmap.Clear();
  TReadFile File(Path);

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
  const TBmpHeader Header = DecodeBmpHeader(Head, Got, Reached, MaxSide);
  if (Header.Result.Outcome != TBmpOutcome::Ok)
    return Header.Result;

  // The rows: after the gap up to their offset, exactly as many bytes as they take. A file whose
  // length is known beforehand and that cannot hold them is refused before anything is allocated.
  const TBmpResult CutShort{TBmpOutcome::Broken, "BMP pixel rows cut short"};
  if (Reached < Header.RowsStart)
    Reached += File.Skip(Header.RowsStart - Reached);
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
        return CutShort;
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
      return CutShort;
    }
    DecodeBmpRows(Header, Stored, Piece.data(), Want, Bitmap);
  }
  return {};
}

void WriteBmpFile(const std::string& Path, const TBitmap& Bitmap) {
  auto Failed = [&](const std::string& Reason) { return EFileError("cannot write '" + Path + "': " + Reason); };
  // The bitmap's memory holds the rows as the file stores them, behind room for the headers.
  uint8_t Headers[TBitmap::HeaderRoom];
  const TBmpResult Encoded = EncodeBmpHeaders(Bitmap, Headers);
  if (Encoded.Outcome != TBmpOutcome::Ok)
    throw Failed(Encoded.Reason);
  Bitmap.PutHeaders(Headers);
  const uint8_t* Bytes = Bitmap.FileBytes();
  const size_t Size = Bitmap.FileSize();

  // Opening for writing creates the file or empties an existing one. The bytes go to the system
  // in one write, with no copy through a buffer of a stream's own; on POSIX systems straight
  // through the file descriptor, which for many small files saves the stream's own work.
#ifndef _WIN32
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0)
    throw Failed(LastErrorText());
  size_t Done = 0;
  while (Done < Size) {
    const ssize_t N = ::write(Fd, Bytes + Done, Size - Done);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      const std::string Reason = N < 0 ? LastErrorText() : "nothing written";
      ::close(Fd);
      throw Failed(Reason);
    }
    Done += static_cast<size_t>(N);
  }
  if (::close(Fd) != 0)
    throw Failed(LastErrorText());
#else
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr)
    throw Failed(LastErrorText());
  std::setvbuf(File, nullptr, _IONBF, 0);
  if (Size != 0 && std::fwrite(Bytes, 1, Size, File) != Size) {
    const std::string Reason = LastErrorText();
    std::fclose(File);
    throw Failed(Reason);
  }
  if (std::fclose(File) != 0)
    throw Failed(LastErrorText());
#endif
}
