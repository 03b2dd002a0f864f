// Reading and writing BMP files: the file step around the codec. A file is read from its start
// as the headers direct, so a pipe or a device works and nothing past the rows is read; a file
// of a kind not read is not read past its headers.
#include "io/BmpFile.h"

#include "io/Files.h"
#include "formats/Png.h"
#include "io/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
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

namespace {

// Reads the rest of a file whose first Got bytes are at Head, whole, into Bytes.
TResult ReadRest(TReadFile& File, const uint8_t* Head, size_t Got, std::vector<uint8_t>& Bytes) {
  Bytes.assign(Head, Head + Got);
  const int64_t Length = File.KnownLength();
  size_t Piece = Length > static_cast<int64_t>(Got) ? static_cast<size_t>(Length) - Got + 1 : size_t{1} << 16;
  for (;;) {
    const size_t Start = Bytes.size();
    Bytes.resize(Start + Piece);
    const size_t Read = File.Read(Bytes.data() + Start, Piece);
    Bytes.resize(Start + Read);
    if (Read < Piece)
      break;
    Piece = std::max<size_t>(Piece, size_t{1} << 16);
  }
  return File.Outcome();
}

TResult ReadImageFile(const std::string& Path, int MaxSide, TPicture& Picture, std::vector<uint8_t>* Png,
                      TChannelOrder Order) {
  Picture.Clear();
  if (Png != nullptr)
    Png->clear();
  TReadFile File(Path);
  if (!File.Outcome().Ok())
    return File.Outcome();

  // The headers: the size of the information header first, then the fields, then the rest of a
  // longer information header, which is passed over.
  uint8_t Head[BmpFieldsSize];
  size_t Got = File.Read(Head, BmpProbeSize);
  uint64_t Reached = Got;
  if (Png != nullptr && IsPng(Head, Got))
    return ReadRest(File, Head, Got, *Png);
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
  TBmpHeader Header = DecodeBmpHeader(Head, Got, Reached, MaxSide);
  if (Header.Result.Code() == TResultCode::Ok) {
    // The masks or the colour table right after the headers: at most 1 KiB.
    std::vector<uint8_t> Tables(static_cast<size_t>(Header.TablesSize));
    const size_t Taken = Tables.empty() ? 0 : File.Read(Tables.data(), Tables.size());
    Reached += Taken;
    if (!File.Outcome().Ok())
      return File.Outcome();
    DecodeBmpTables(Header, Tables.data(), Taken);
  }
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
    DecodeBmpRows(Header, 0, nullptr, 0, Picture, Order);
    return {};
  }
  // Rows that a Bgr picture holds byte for byte as the file stores them (24 bits, no padding) are
  // read straight into their places: no copy at all. Top-down rows lie back to back as the
  // picture's do and are read at once, bottom-up ones one at a time.
  const uint64_t Height = static_cast<uint64_t>(Header.Height);
  if (Order == TChannelOrder::Bgr && Header.Bits == 24 && Header.Stride == static_cast<uint64_t>(Header.Width) * 3) {
    DecodeBmpRows(Header, 0, nullptr, 0, Picture, Order);
    const size_t RowBytes = Picture.RowBytes();
    const uint64_t Rows = Header.TopDown ? 1 : Height;
    const size_t Want = Header.TopDown ? Picture.Size() : RowBytes;
    for (uint64_t Stored = 0; Stored < Rows; ++Stored) {
      uint8_t* To = Header.TopDown ? Picture.Pixels() : Picture.Row(static_cast<int>(Height - 1 - Stored));
      if (File.Read(To, Want) != Want) {
        Picture.Clear();
        return File.Outcome().Ok() ? CutShort : File.Outcome();
      }
    }
    return {};
  }
  // In pieces of whole rows, about BmpReadPiece bytes each, through one buffer that stays in the
  // cache while its rows are converted into the picture.
  const uint64_t PieceRows = std::max<uint64_t>(1, BmpReadPiece / Header.Stride);
  std::vector<uint8_t> Piece(static_cast<size_t>(std::min(PieceRows, Height) * Header.Stride));
  for (uint64_t Stored = 0; Stored < Height; Stored += PieceRows) {
    const size_t Want = static_cast<size_t>(std::min(PieceRows, Height - Stored) * Header.Stride);
    if (File.Read(Piece.data(), Want) != Want) {
      Picture.Clear();
      return File.Outcome().Ok() ? CutShort : File.Outcome();
    }
    DecodeBmpRows(Header, Stored, Piece.data(), Want, Picture, Order);
  }
  return {};
}

}  // namespace

TResult ReadBmpFile(const std::string& Path, int MaxSide, TPicture& Picture, TChannelOrder Order) {
  return ReadImageFile(Path, MaxSide, Picture, nullptr, Order);
}

TResult ReadPageFile(const std::string& Path, int MaxSide, TPicture& Picture, std::vector<uint8_t>& Png,
                     TChannelOrder Order) {
  return ReadImageFile(Path, MaxSide, Picture, &Png, Order);
}

TResult WriteBytesFile(const std::string& Path, const uint8_t* Bytes, size_t Size) {
  TReplacingWriter File(Path);
  File.Write(Bytes, Size);
  return File.Commit();
}

namespace {

// Writes the BMP file of a picture of Width × Height pixels whose stored rows (blue, green, red,
// unpadded) PutRow puts at Stored, bottom row first, a band of them at a time; a failure of PutRow
// ends the writing with its result. The band keeps room for the headers before its rows, so the
// first write carries them too; its padding bytes are zeroed once and never written by PutRow.
template <typename TPutRow>
TResult WriteBands(const std::string& Path, int Width, int Height, TPutRow&& PutRow) {
  uint8_t Headers[BmpWrittenHeadersSize];
  const TResult Encoded = EncodeBmpHeaders(Width, Height, Headers);
  if (Encoded.Code() != TResultCode::Ok)
    return TResult(TResultCode::WriteFailed, Path, Encoded.Text());
  if (Width <= 0 || Height <= 0) {
    TReplacingWriter File(Path);
    return File.Commit();
  }
  const size_t Stride = BmpStride(Width);
  const size_t BandRows = std::min<size_t>(std::max<size_t>(1, BmpWriteBand / Stride), static_cast<size_t>(Height));
  // Not cleared as a whole: PutRow fills each row, and only the padding behind the rows is zeroed.
  const std::unique_ptr<uint8_t[]> Band(new uint8_t[BmpWrittenHeadersSize + BandRows * Stride]);
  std::memcpy(Band.get(), Headers, BmpWrittenHeadersSize);
  uint8_t* const Rows = Band.get() + BmpWrittenHeadersSize;
  const size_t RowBytes = static_cast<size_t>(Width) * 3;
  if (Stride != RowBytes)
    for (size_t I = 0; I < BandRows; ++I)
      std::memset(Rows + I * Stride + RowBytes, 0, Stride - RowBytes);

  TReplacingWriter File(Path);
  if (!File.Outcome().Ok())
    return File.Outcome();
  const uint8_t* From = Band.get();
  for (int Bottom = Height - 1; Bottom >= 0;) {
    const int Count = static_cast<int>(std::min<size_t>(BandRows, static_cast<size_t>(Bottom) + 1));
    for (int I = 0; I < Count; ++I) {
      const TResult Filled = PutRow(Bottom - I, Rows + static_cast<size_t>(I) * Stride);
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

}  // namespace

TResult WriteBmpFile(const std::string& Path, const TPicture& Picture) {
  const size_t Width = static_cast<size_t>(Picture.Width());
  const bool AsStored = Picture.Order() == TChannelOrder::Bgr;
  return WriteBands(Path, Picture.Width(), Picture.Height(), [&](int Row, uint8_t* Stored) {
    if (AsStored)
      std::memcpy(Stored, Picture.Row(Row), Picture.RowBytes());
    else
      ConvertBmpRow(Picture.Row(Row), Width, Stored);
    return TResult();
  });
}

TResult WriteBmpFileInPlace(const std::string& Path, int Width, int Height,
                            const std::function<TResult(const TPixelRows& Rows)>& Paint) {
  uint8_t Headers[BmpWrittenHeadersSize];
  const TResult Encoded = EncodeBmpHeaders(Width, Height, Headers);
  if (Encoded.Code() != TResultCode::Ok)
    return TResult(TResultCode::WriteFailed, Path, Encoded.Text());
  if (Width <= 0 || Height <= 0) {
    TReplacingWriter File(Path);
    return File.Commit();
  }
  // Zeroed: the pixels start black and the rows' padding stays 0.
  const size_t Stride = BmpStride(Width);
  const size_t Size = BmpWrittenHeadersSize + Stride * static_cast<size_t>(Height);
  const std::unique_ptr<uint8_t[]> Bytes(new uint8_t[Size]());
  std::memcpy(Bytes.get(), Headers, BmpWrittenHeadersSize);
  uint8_t* const Bottom = Bytes.get() + BmpWrittenHeadersSize;
  const TResult Painted = Paint(TPixelRows{Bottom + Stride * static_cast<size_t>(Height - 1),
                                           -static_cast<ptrdiff_t>(Stride), TChannelOrder::Bgr});
  if (!Painted.Ok())
    return Painted;
  TReplacingWriter File(Path);
  if (!File.Write(Bytes.get(), Size))
    return File.Outcome();
  return File.Commit();
}

TResult WriteBmpFileRows(const std::string& Path, int Width, int Height,
                         const std::function<TResult(int Row, uint8_t* Line)>& FillRow) {
  // Each row is filled as the file stores it straight into its place in the band.
  return WriteBands(Path, Width, Height, FillRow);
}
