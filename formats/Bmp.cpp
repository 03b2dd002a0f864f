// The BMP codec, on bytes in memory.
//
// File header, 14 bytes:
//   0   2  signature "BM"
//   2   4  file size               not trusted, not read
//   6   4  reserved
//   10  4  offset of the pixel rows
// Windows information header, 40 bytes (longer successors append fields, which are skipped):
//   14  4  header size             40, 52, 56, 108, 124, ... (any size of 40 or more)
//   18  4  width                   signed; must not be negative
//   22  4  height                  signed; negative means the rows are stored top-down
//   26  2  planes                  must be 1
//   28  2  bits per pixel
//   30  4  compression             0 means none
//   34  4  size of the pixel rows  written, not read
//   38  8  resolution              written as 0, not read
//   46  8  colours used, important colours   written as 0, not read
// OS/2 core header, 12 bytes:
//   14  4  header size             12
//   18  2  width                   unsigned
//   20  2  height                  unsigned; rows always bottom-up
//   22  2  planes                  must be 1
//   24  2  bits per pixel
// Pixel rows (24 bits per pixel): blue, green, red per pixel, each row padded to a multiple of 4.
// They start at the given offset; one that points into the headers means straight after them.
//
// A picture (core/Picture.h) holds its rows from the top, red, green, blue, without padding: the
// rows are converted on the way in and out (ConvertBmpRow), a row at a time.
#include "formats/Bmp.h"

#include "core/ByteOrder.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t CoreHeaderSize = 12;
constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t NoCompression = 0;
constexpr size_t FileHeaderSize = 14;
constexpr size_t WrittenRowsOffset = FileHeaderSize + InfoHeaderSize;  // 54
static_assert(WrittenRowsOffset == BmpWrittenHeadersSize, "the headers written");

bool HasSignature(const uint8_t* Data, size_t Size) {
  return Size >= 1 && Data[0] == 'B' && (Size < 2 || Data[1] == 'M');
}

TBmpHeader Refused(const std::string& Reason) {
  TBmpHeader Header;
  Header.Result = TResult(TResultCode::NotBmp, std::string(), Reason);
  return Header;
}

TBmpHeader Outcome(TResultCode Value) {
  TBmpHeader Header;
  Header.Result = Value;
  return Header;
}

}  // namespace

namespace {

// The pixels from byte At of the row on, one byte at a time.
void ConvertBmpRowRest(const uint8_t* From, size_t At, size_t End, uint8_t* To) {
  for (; At + 3 <= End; At += 3) {
    const uint8_t First = From[At];
    To[At + 1] = From[At + 1];
    To[At] = From[At + 2];
    To[At + 2] = First;
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KELPIX_BMP_SHUFFLE 1
// Four pixels at a time with one byte shuffle: 16 bytes are loaded, the first 12 swapped, and all 16
// stored; the 4 bytes too many are overwritten by the next store. Sixteen pixels a round while the
// row is long enough, then four. Every load that a store could overwrite comes before that store,
// so that From and To may be the same row. Stops while 16 bytes remain.
__attribute__((target("ssse3"))) size_t ConvertBmpRowShuffled(const uint8_t* From, size_t End, uint8_t* To) {
  if (End < 28)
    return 0;
  const __m128i Order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From));
  size_t At = 0;
  for (; At + 64 <= End; At += 48) {
    const __m128i First = Next;
    const __m128i Second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At + 12));
    const __m128i Third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At + 24));
    const __m128i Fourth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At + 36));
    Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At), _mm_shuffle_epi8(First, Order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At + 12), _mm_shuffle_epi8(Second, Order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At + 24), _mm_shuffle_epi8(Third, Order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At + 36), _mm_shuffle_epi8(Fourth, Order));
  }
  for (; At + 28 <= End; At += 12) {
    const __m128i Here = Next;
    Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At), _mm_shuffle_epi8(Here, Order));
  }
  // The last loaded group, whose store does not reach past the row.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At), _mm_shuffle_epi8(Next, Order));
  return At + 12;
}

const bool HasShuffle = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void ConvertBmpRow(const uint8_t* From, size_t Count, uint8_t* To) {
  const size_t End = 3 * Count;
  size_t At = 0;
#ifdef KELPIX_BMP_SHUFFLE
  if (HasShuffle)
    At = ConvertBmpRowShuffled(From, End, To);
#endif
  ConvertBmpRowRest(From, At, End, To);
}

uint64_t BmpHeadersSize(const uint8_t* Data, size_t Size) {
  uint32_t HeaderSize = 0;
  if (!HasSignature(Data, Size) || !ReadLE(Data, Size, FileHeaderSize, 4, HeaderSize))
    return 0;
  if (HeaderSize != CoreHeaderSize && HeaderSize < InfoHeaderSize)
    return 0;
  return FileHeaderSize + static_cast<uint64_t>(HeaderSize);
}

TBmpHeader DecodeBmpHeader(const uint8_t* Data, size_t Size, uint64_t Reached, int MaxSide) {
  Reached = std::max<uint64_t>(Reached, Size);
  // An empty file is no picture at all.
  if (Size == 0)
    return Outcome(TResultCode::Not24Bit);
  if (!HasSignature(Data, Size))
    return Refused("not a BMP file (no BM signature)");

  TByteReader Reader(Data, Size);
  Reader.Skip(10);
  const uint32_t RowsOffset = Reader.U32();
  const uint32_t HeaderSize = Reader.U32();
  if (!Reader.Good())
    return Refused("BMP headers cut short");

  int64_t Width = 0;
  int64_t Height = 0;
  uint32_t Planes = 0;
  uint32_t Bits = 0;
  uint32_t Compression = NoCompression;
  if (HeaderSize == CoreHeaderSize) {
    Width = Reader.U16();
    Height = Reader.U16();
    Planes = Reader.U16();
    Bits = Reader.U16();
  } else if (HeaderSize >= InfoHeaderSize) {
    Width = Reader.S32();
    Height = Reader.S32();
    Planes = Reader.U16();
    Bits = Reader.U16();
    Compression = Reader.U32();
  } else {
    return Refused("unsupported BMP information header size " + std::to_string(HeaderSize));
  }
  // The fields of longer headers (resolution, colour counts, masks, colour space) play no part,
  // but the file must hold them.
  const uint64_t HeadersEnd = FileHeaderSize + static_cast<uint64_t>(HeaderSize);
  if (!Reader.Good() || Reached < HeadersEnd)
    return Refused("BMP headers cut short");
  if (Planes != 1)
    return Refused("BMP planes count is " + std::to_string(Planes) + ", not 1");
  if (Bits != 24 || Compression != NoCompression)
    return Outcome(TResultCode::Not24Bit);
  if (Width < 0)
    return Refused("negative BMP width " + std::to_string(Width));
  const bool TopDown = Height < 0;
  if (TopDown)
    Height = -Height;
  // Decided from the headers alone: nothing of the rows is looked at or allocated.
  if (Width > MaxSide || Height > MaxSide)
    return Outcome(TResultCode::PageTooLarge);

  TBmpHeader Header;
  Header.Width = static_cast<int>(Width);
  Header.Height = static_cast<int>(Height);
  Header.TopDown = TopDown;
  Header.RowsStart = std::max<uint64_t>(RowsOffset, HeadersEnd);
  Header.Stride = (static_cast<uint64_t>(Width) * 3 + 3) / 4 * 4;
  return Header;
}

void DecodeBmpRows(const TBmpHeader& Header, uint64_t FirstStored, const uint8_t* Data, size_t Size,
                   TPicture& Picture) {
  if (FirstStored == 0)
    Picture.SetSize(Header.Width, Header.Height);
  const uint64_t Height = static_cast<uint64_t>(Header.Height);
  if (Header.Stride == 0 || Picture.RowBytes() == 0 || FirstStored >= Height)
    return;
  const uint64_t Count = std::min<uint64_t>(Size / Header.Stride, Height - FirstStored);
  for (uint64_t I = 0; I < Count; ++I) {
    const uint64_t Stored = FirstStored + I;
    const uint64_t Row = Header.TopDown ? Stored : Height - 1 - Stored;
    ConvertBmpRow(Data + Header.Stride * I, static_cast<size_t>(Header.Width), Picture.Row(static_cast<int>(Row)));
  }
}

TResult DecodeBmp(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture) {
  Picture.Clear();
  const TBmpHeader Header = DecodeBmpHeader(Data, Size, Size, MaxSide);
  if (Header.Result.Code() != TResultCode::Ok)
    return Header.Result;
  if (Header.RowsStart > Size || Header.RowsSize() > Size - Header.RowsStart)
    return TResult(TResultCode::NotBmp, std::string(), "BMP pixel rows cut short");
  const size_t Start = static_cast<size_t>(Header.RowsStart);
  DecodeBmpRows(Header, 0, Data + Start, Size - Start, Picture);
  return {};
}

TResult EncodeBmpHeaders(int PixelWidth, int PixelHeight, uint8_t* Bytes) {
  if (PixelWidth <= 0 || PixelHeight <= 0)
    return {};
  const uint64_t Width = static_cast<uint64_t>(PixelWidth);
  const uint64_t Height = static_cast<uint64_t>(PixelHeight);
  const uint64_t Stride = (Width * 3 + 3) / 4 * 4;
  const uint64_t RowsSize = Stride * Height;
  const uint64_t Total = WrittenRowsOffset + RowsSize;
  if (Total > UINT32_MAX || Total > SIZE_MAX)
    return TResult(TResultCode::BmpTooLarge, std::string(), "picture too large for a BMP file");

  const size_t Size = WrittenRowsOffset;
  Bytes[0] = 'B';
  Bytes[1] = 'M';
  WriteLE(Bytes, Size, 2, 4, static_cast<uint32_t>(Total));
  WriteLE(Bytes, Size, 6, 2, 0);
  WriteLE(Bytes, Size, 8, 2, 0);
  WriteLE(Bytes, Size, 10, 4, WrittenRowsOffset);
  WriteLE(Bytes, Size, 14, 4, InfoHeaderSize);
  WriteLE(Bytes, Size, 18, 4, static_cast<uint32_t>(Width));
  WriteLE(Bytes, Size, 22, 4, static_cast<uint32_t>(Height));  // positive: rows stored bottom-up
  WriteLE(Bytes, Size, 26, 2, 1);                                // planes
  WriteLE(Bytes, Size, 28, 2, 24);                               // bits per pixel
  WriteLE(Bytes, Size, 30, 4, NoCompression);
  WriteLE(Bytes, Size, 34, 4, static_cast<uint32_t>(RowsSize));
  WriteLE(Bytes, Size, 38, 4, 0);  // horizontal resolution
  WriteLE(Bytes, Size, 42, 4, 0);  // vertical resolution
  WriteLE(Bytes, Size, 46, 4, 0);  // colours used
  WriteLE(Bytes, Size, 50, 4, 0);  // important colours
  return {};
}

TResult EncodeBmp(const TPicture& Picture, TLargeBuffer& Out) {
  Out = TLargeBuffer();
  uint8_t Headers[WrittenRowsOffset];
  const TResult Result = EncodeBmpHeaders(Picture.Width(), Picture.Height(), Headers);
  if (Result.Code() != TResultCode::Ok || Picture.Size() == 0)
    return Result;
  // Rows bottom-up; the padding bytes stay 0.
  const size_t Stride = BmpStride(Picture.Width());
  Out = TLargeBuffer(WrittenRowsOffset + Stride * static_cast<size_t>(Picture.Height()));
  std::memcpy(Out.Data(), Headers, WrittenRowsOffset);
  uint8_t* At = Out.Data() + WrittenRowsOffset;
  for (int Y = Picture.Height() - 1; Y >= 0; --Y, At += Stride)
    ConvertBmpRow(Picture.Row(Y), static_cast<size_t>(Picture.Width()), At);
  return {};
}
