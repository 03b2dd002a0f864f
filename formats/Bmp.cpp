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
//   28  2  bits per pixel          1, 4, 8, 24 or 32 are read
//   30  4  compression             0 means none; 3 (bit fields) and 6 (bit fields with alpha) are
//                                  read for 32 bits
//   34  4  size of the pixel rows  written, not read
//   38  8  resolution              written as 0, not read
//   46  4  colours used            the colour table's entries; 0 means 2^bits
//   50  4  important colours       written as 0, not read
// Headers of 52 bytes or more go on with the red, green and blue masks at 54, 58 and 62, those of
// 56 bytes or more with the alpha mask at 66. A 40-byte header with bit fields is followed by its
// masks: red, green, blue, and alpha for compression 6.
// OS/2 core header, 12 bytes:
//   14  4  header size             12
//   18  2  width                   unsigned
//   20  2  height                  unsigned; rows always bottom-up
//   22  2  planes                  must be 1
//   24  2  bits per pixel
// Colour table (1, 4 and 8 bits): after the headers, blue, green, red and a byte that plays no
// part per entry (3 bytes without it under a core header). An index beyond the table is black.
// Pixel rows: 24 bits per pixel are blue, green, red; 32 bits are a little-endian word whose masks
// give red, green, blue and alpha (without bit fields: blue, green, red, unused); 1, 4 and 8 bits
// are indices into the colour table, the leftmost pixel in the highest bits. Each row is padded to
// a multiple of 4 bytes. They start at the given offset; one that points into the headers or the
// tables means straight after them.
//
// A picture (core/Picture.h) holds its rows from the top, red, green, blue, without padding: the
// rows are converted on the way in and out (ConvertBmpRow), a row at a time; a 24-bit file read
// for a reader that takes blue, green, red keeps its pixels as they are.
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
constexpr uint32_t BitFields = 3;
constexpr uint32_t AlphaBitFields = 6;
constexpr size_t MasksAt = 54;  // the red mask, in a header of 52 bytes or more or after a 40-byte one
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
  const bool Indexed = (Bits == 1 || Bits == 4 || Bits == 8) && Compression == NoCompression;
  const bool Fields = HeaderSize != CoreHeaderSize && (Compression == BitFields || Compression == AlphaBitFields);
  if (!Indexed && !(Bits == 24 && Compression == NoCompression) &&
      !(Bits == 32 && HeaderSize != CoreHeaderSize && (Compression == NoCompression || Fields)))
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
  Header.HeadersEnd = HeadersEnd;
  Header.Bits = static_cast<int>(Bits);
  Header.Stride = (static_cast<uint64_t>(Width) * Bits + 31) / 32 * 4;
  // The masks and the colour table: what lies in the headers is read now, what follows them is
  // counted into TablesSize for DecodeBmpTables.
  if (Bits == 32) {
    if (Fields && HeaderSize < 52) {
      Header.MasksInTables = 3;
    } else if (Fields) {
      for (int I = 0; I < 3; ++I)
        ReadLE(Data, Size, MasksAt + 4 * static_cast<size_t>(I), 4, Header.Masks[I]);
    }
    if (HeaderSize >= 56) {
      ReadLE(Data, Size, MasksAt + 12, 4, Header.Masks[3]);
    } else if (Compression == AlphaBitFields) {
      if (Header.MasksInTables == 0)
        Header.FirstMaskInTables = 3;
      ++Header.MasksInTables;
    }
    Header.TablesSize = 4 * static_cast<uint64_t>(Header.MasksInTables);
  } else if (Indexed) {
    Header.EntrySize = HeaderSize == CoreHeaderSize ? 3 : 4;
    uint32_t Used = 0;
    if (HeaderSize != CoreHeaderSize)
      ReadLE(Data, Size, 46, 4, Used);
    const uint32_t Most = 1u << Bits;
    uint64_t Count = Used == 0 || Used > Most ? Most : Used;
    // A table is never taken to reach into the rows: a file that gives its rows an offset holds no
    // more entries than fit before it.
    if (RowsOffset > HeadersEnd)
      Count = std::min<uint64_t>(Count, (RowsOffset - HeadersEnd) / Header.EntrySize);
    Header.PaletteCount = static_cast<int>(Count);
    Header.TablesSize = Count * Header.EntrySize;
  }
  Header.RowsStart = std::max<uint64_t>(RowsOffset, HeadersEnd + Header.TablesSize);
  return Header;
}

namespace {

// True for a mask of 8 bits in a row, whose shift is then set.
bool ByteMask(uint32_t Mask, int& Shift) {
  if (Mask == 0)
    return false;
  Shift = 0;
  while ((Mask & 1u) == 0) {
    Mask >>= 1;
    ++Shift;
  }
  return Mask == 0xFFu;
}

}  // namespace

void DecodeBmpTables(TBmpHeader& Header, const uint8_t* Data, size_t Size) {
  if (Header.Result.Code() != TResultCode::Ok)
    return;
  if (Size < Header.TablesSize) {
    Header.Result = TResult(TResultCode::NotBmp, std::string(),
                            Header.Bits == 32 ? "BMP bit fields cut short" : "BMP colour table cut short");
    return;
  }
  if (Header.Bits == 32) {
    for (int I = 0; I < Header.MasksInTables; ++I)
      ReadLE(Data, Size, 4 * static_cast<size_t>(I), 4, Header.Masks[Header.FirstMaskInTables + I]);
    // Colour masks of another width than 8 bits are a kind not read; no alpha mask, or one of
    // another width, means every pixel is opaque.
    for (int I = 0; I < 3; ++I)
      if (!ByteMask(Header.Masks[I], Header.Shifts[I])) {
        Header.Result = TResultCode::Not24Bit;
        return;
      }
    Header.HasAlpha = ByteMask(Header.Masks[3], Header.Shifts[3]);
    return;
  }
  for (int I = 0; I < Header.PaletteCount; ++I) {
    const uint8_t* Entry = Data + static_cast<size_t>(I) * Header.EntrySize;
    Header.Palette[3 * I] = Entry[2];
    Header.Palette[3 * I + 1] = Entry[1];
    Header.Palette[3 * I + 2] = Entry[0];
  }
}

namespace {

// A row of 1, 4 or 8 bits per pixel: each index's colour from the table, black beyond it.
void ConvertIndexedRow(const TBmpHeader& Header, const uint8_t* From, uint8_t* To) {
  const int Bits = Header.Bits;
  const unsigned Low = (1u << Bits) - 1;
  const size_t Width = static_cast<size_t>(Header.Width);
  for (size_t X = 0; X < Width; ++X, To += 3) {
    const size_t Bit = X * static_cast<size_t>(Bits);
    const unsigned Index = (From[Bit / 8] >> (8 - Bits - static_cast<int>(Bit % 8))) & Low;
    if (Index < static_cast<unsigned>(Header.PaletteCount)) {
      std::memcpy(To, Header.Palette + 3 * Index, 3);
    } else {
      To[0] = To[1] = To[2] = 0;
    }
  }
}

// A row of 32-bit words through the masks; the alpha, when there is a mask for it, goes to Alpha.
void ConvertWordRow(const TBmpHeader& Header, const uint8_t* From, uint8_t* To, uint8_t* Alpha) {
  const size_t Width = static_cast<size_t>(Header.Width);
  for (size_t X = 0; X < Width; ++X, From += 4, To += 3) {
    const uint32_t Word = static_cast<uint32_t>(From[0]) | static_cast<uint32_t>(From[1]) << 8 |
                          static_cast<uint32_t>(From[2]) << 16 | static_cast<uint32_t>(From[3]) << 24;
    To[0] = static_cast<uint8_t>(Word >> Header.Shifts[0]);
    To[1] = static_cast<uint8_t>(Word >> Header.Shifts[1]);
    To[2] = static_cast<uint8_t>(Word >> Header.Shifts[2]);
    if (Alpha)
      Alpha[X] = static_cast<uint8_t>(Word >> Header.Shifts[3]);
  }
}

// After the last row of a file with alpha: the plane holds the alphas, which become opacities;
// when every alpha is 0 the file does not use its alpha and every pixel is opaque.
void SettleOpacity(TPicture& Picture) {
  bool Used = false;
  for (int Y = 0; Y < Picture.Height() && !Used; ++Y) {
    const uint8_t* Row = Picture.OpacityRow(Y);
    for (int X = 0; X < Picture.Width() && !Used; ++X)
      Used = Row[X] != 0;
  }
  if (!Used) {
    Picture.DropOpacity();
    return;
  }
  for (int Y = 0; Y < Picture.Height(); ++Y) {
    uint8_t* Row = Picture.OpacityRow(Y);
    for (int X = 0; X < Picture.Width(); ++X)
      Row[X] = Row[X] >= OpaqueAlpha ? 1 : 0;
  }
}

}  // namespace

void DecodeBmpRows(const TBmpHeader& Header, uint64_t FirstStored, const uint8_t* Data, size_t Size,
                   TPicture& Picture, TChannelOrder Order) {
  if (FirstStored == 0) {
    Picture.SetSize(Header.Width, Header.Height);
    if (Header.HasAlpha)
      Picture.MakeOpacity();
    if (Header.Bits == 24)
      Picture.SetOrder(Order);
  }
  const uint64_t Height = static_cast<uint64_t>(Header.Height);
  if (Header.Stride == 0 || Picture.RowBytes() == 0 || FirstStored >= Height)
    return;
  const uint64_t Count = std::min<uint64_t>(Size / Header.Stride, Height - FirstStored);
  for (uint64_t I = 0; I < Count; ++I) {
    const uint64_t Stored = FirstStored + I;
    const int Row = static_cast<int>(Header.TopDown ? Stored : Height - 1 - Stored);
    const uint8_t* From = Data + Header.Stride * I;
    if (Header.Bits == 24 && Picture.Order() == TChannelOrder::Bgr)
      std::memcpy(Picture.Row(Row), From, Picture.RowBytes());
    else if (Header.Bits == 24)
      ConvertBmpRow(From, static_cast<size_t>(Header.Width), Picture.Row(Row));
    else if (Header.Bits == 32)
      ConvertWordRow(Header, From, Picture.Row(Row), Picture.HasOpacity() ? Picture.OpacityRow(Row) : nullptr);
    else
      ConvertIndexedRow(Header, From, Picture.Row(Row));
  }
  if (Picture.HasOpacity() && FirstStored + Count == Height)
    SettleOpacity(Picture);
}

namespace {

// DecodeBmp, or ViewBmp with View.
TResult DecodeWhole(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture, TChannelOrder Order, bool View) {
  Picture.Clear();
  TBmpHeader Header = DecodeBmpHeader(Data, Size, Size, MaxSide);
  if (Header.Result.Code() == TResultCode::Ok) {
    const size_t HeadersEnd = static_cast<size_t>(Header.HeadersEnd);
    DecodeBmpTables(Header, Data + HeadersEnd, Size - HeadersEnd);
  }
  if (Header.Result.Code() != TResultCode::Ok)
    return Header.Result;
  if (Header.RowsStart > Size || Header.RowsSize() > Size - Header.RowsStart)
    return TResult(TResultCode::NotBmp, std::string(), "BMP pixel rows cut short");
  const size_t Start = static_cast<size_t>(Header.RowsStart);
  if (View && Header.Bits == 24) {
    // Row Y of the picture is stored row Y of a top-down file, row Height - 1 - Y of a bottom-up one.
    const ptrdiff_t Stride = static_cast<ptrdiff_t>(Header.Stride);
    const uint8_t* Rows = Data + Start;
    Picture.View(Header.TopDown || Header.Height == 0 ? Rows : Rows + Stride * (Header.Height - 1),
                 Header.TopDown ? Stride : -Stride, Header.Width, Header.Height, TChannelOrder::Bgr);
    return {};
  }
  DecodeBmpRows(Header, 0, Data + Start, Size - Start, Picture, Order);
  return {};
}

}  // namespace

TResult DecodeBmp(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture) {
  return DecodeWhole(Data, Size, MaxSide, Picture, TChannelOrder::Rgb, false);
}

TResult ViewBmp(const uint8_t* Data, size_t Size, int MaxSide, TPicture& Picture) {
  return DecodeWhole(Data, Size, MaxSide, Picture, TChannelOrder::Bgr, true);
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
  const bool Stored = Picture.Order() == TChannelOrder::Bgr;
  for (int Y = Picture.Height() - 1; Y >= 0; --Y, At += Stride)
    if (Stored)
      std::memcpy(At, Picture.Row(Y), Picture.RowBytes());
    else
      ConvertBmpRow(Picture.Row(Y), static_cast<size_t>(Picture.Width()), At);
  return {};
}
