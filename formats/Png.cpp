// The PNG codec, on bytes in memory, over libspng (which parses and checks every chunk; nothing
// here reads a field of the file itself).
#include "formats/Png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t Signature[PngSignatureSize] = {137, 80, 78, 71, 13, 10, 26, 10};

// Deflate turns one bit pair into at most 258 bytes, so a stream expands at most 1032 times.
constexpr uint64_t DeflateMaxRatio = 1032;
// Limits on the ancillary chunks the decoder keeps (text, profiles, ...): each chunk, and all.
constexpr size_t ChunkLimit = size_t{1} << 20;
constexpr size_t ChunkCacheLimit = size_t{4} << 20;
// The memory level of the encoder's hash table for the largest window (see EncodeRows).
constexpr int LargestMemLevel = 7;

struct TContextFree {
  void operator()(spng_ctx* Context) const { spng_ctx_free(Context); }
};
using TContext = std::unique_ptr<spng_ctx, TContextFree>;

TPngResult Broken(const std::string& Reason) { return {TPngOutcome::Broken, Reason}; }

TPngResult Damaged(int Error) { return Broken(std::string("damaged PNG file: ") + spng_strerror(Error)); }

unsigned Channels(uint8_t ColourType) {
  switch (ColourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// Spreads rows of packed 1-, 2- or 4-bit indices (each row starting on a byte) to a byte each.
void UnpackIndices(const uint8_t* Packed, size_t PackedStride, unsigned Bits, int Width, int Height,
                   uint8_t* Indices) {
  const unsigned PerByte = 8 / Bits;
  const unsigned Mask = (1u << Bits) - 1;
  for (int Row = 0; Row < Height; ++Row) {
    const uint8_t* Source = Packed + static_cast<size_t>(Row) * PackedStride;
    uint8_t* Target = Indices + static_cast<size_t>(Row) * static_cast<size_t>(Width);
    for (int X = 0; X < Width; ++X) {
      const unsigned Shift = 8 - Bits * (static_cast<unsigned>(X) % PerByte + 1);
      Target[X] = static_cast<uint8_t>((Source[static_cast<unsigned>(X) / PerByte] >> Shift) & Mask);
    }
  }
}

TPngResult DecodeIndexed(spng_ctx* Context, const spng_ihdr& Header, TPngImage& Out) {
  spng_plte Plte;
  int Error = spng_get_plte(Context, &Plte);
  if (Error != 0)
    return Damaged(Error);
  Out.PaletteCount = static_cast<int>(Plte.n_entries);
  for (uint32_t I = 0; I < Plte.n_entries && I < 256; ++I) {
    Out.Palette[3 * I] = Plte.entries[I].red;
    Out.Palette[3 * I + 1] = Plte.entries[I].green;
    Out.Palette[3 * I + 2] = Plte.entries[I].blue;
  }
  std::memset(Out.Alpha, 255, sizeof Out.Alpha);
  spng_trns Trns;
  Error = spng_get_trns(Context, &Trns);
  if (Error == 0) {
    Out.AlphaCount = static_cast<int>(Trns.n_type3_entries);
    std::memcpy(Out.Alpha, Trns.type3_alpha, Trns.n_type3_entries <= 256 ? Trns.n_type3_entries : 256);
  } else if (Error != SPNG_ECHUNKAVAIL) {
    return Damaged(Error);
  }

  const size_t Pixels = static_cast<size_t>(Header.width) * Header.height;
  Out.Indices = TLargeBuffer(Pixels);
  if (Header.bit_depth == 8) {
    Error = spng_decode_image(Context, Out.Indices.Data(), Pixels, SPNG_FMT_PNG, 0);
  } else {
    size_t Length = 0;
    Error = spng_decoded_image_size(Context, SPNG_FMT_PNG, &Length);
    if (Error == 0) {
      TLargeBuffer Packed(Length);
      Error = spng_decode_image(Context, Packed.Data(), Length, SPNG_FMT_PNG, 0);
      if (Error == 0)
        UnpackIndices(Packed.Data(), Length / Header.height, Header.bit_depth, Out.Width, Out.Height,
                      Out.Indices.Data());
    }
  }
  return Error == 0 ? TPngResult() : Damaged(Error);
}

TPngResult Decode(const uint8_t* Data, size_t Size, TPngImage& Out, const TPngDecodeOptions& Options) {
  if (!IsPng(Data, Size))
    return Broken("not a PNG file");
  // The CRC of every chunk guards the file's bytes, the compressed pixels included; zlib's own
  // checksum of the inflated bytes would guard them a second time, at the cost of a pass over
  // every pixel byte, several times the bytes the CRCs cover. So only the CRCs are checked.
  TContext Context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!Context)
    return Broken("out of memory");
  spng_ctx* Ctx = Context.get();
  const uint32_t MaxSide = Options.MaxSide > 0 ? static_cast<uint32_t>(Options.MaxSide) : 0;
  int Error = spng_set_crc_action(Ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (Error == 0)
    Error = spng_set_image_limits(Ctx, MaxSide, MaxSide);
  if (Error == 0)
    Error = spng_set_chunk_limits(Ctx, ChunkLimit, ChunkCacheLimit);
  if (Error == 0)
    Error = spng_set_png_buffer(Ctx, Data, Size);
  if (Error != 0)
    return Damaged(Error);

  spng_ihdr Header;
  Error = spng_get_ihdr(Ctx, &Header);
  if (Error == SPNG_EUSER_WIDTH || Error == SPNG_EUSER_HEIGHT)
    return {TPngOutcome::TooLarge, "wider or higher than " + std::to_string(Options.MaxSide) + " pixels"};
  if (Error != 0)
    return Damaged(Error);
  const uint64_t Pixels = static_cast<uint64_t>(Header.width) * Header.height;
  if (Options.MaxPixels != 0 && Pixels > Options.MaxPixels)
    return {TPngOutcome::TooLarge, std::to_string(Header.width) + " x " + std::to_string(Header.height) +
                                       " pixels, more than " + std::to_string(Options.MaxPixels)};
  const uint64_t PixelBytes = Pixels * Channels(Header.color_type) * Header.bit_depth / 8;
  if (Pixels > SIZE_MAX / 4)
    return {TPngOutcome::TooLarge, "too many pixels for this system's memory"};
  if (PixelBytes / DeflateMaxRatio > Size)
    return Broken("damaged PNG file: too short for " + std::to_string(Header.width) + " x " +
                  std::to_string(Header.height) + " pixels");

  Out.Width = static_cast<int>(Header.width);
  Out.Height = static_cast<int>(Header.height);
  TPngResult Result;
  if (Header.color_type == SPNG_COLOR_TYPE_INDEXED) {
    Out.Indexed = true;
    Result = DecodeIndexed(Ctx, Header, Out);
    if (Result.Outcome == TPngOutcome::Ok && Options.Rgba == TPngRgba::Always && !ExpandPngRgba(Out))
      Result = Broken("out of memory");
  } else {
    Out.Rgba = TLargeBuffer(Pixels * 4);
    Error = spng_decode_image(Ctx, Out.Rgba.Data(), Out.Rgba.Size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (Error != 0)
      Result = Damaged(Error);
  }
  if (Result.Outcome != TPngOutcome::Ok)
    return Result;

  spng_offs Offs;
  Error = spng_get_offs(Ctx, &Offs);
  if (Error == 0 && Offs.unit_specifier == 0) {
    Out.HasOffset = true;
    Out.OffsetX = Offs.x;
    Out.OffsetY = Offs.y;
  } else if (Error != 0 && Error != SPNG_ECHUNKAVAIL) {
    return Damaged(Error);
  }
  // The chunks after the pixels, up to IEND: a file cut short there is damaged too.
  Error = spng_decode_chunks(Ctx);
  return Error == 0 ? TPngResult() : Damaged(Error);
}

// Writes what the encoder produces to the end of a byte vector.
int AppendBytes(spng_ctx*, void* User, void* Bytes, size_t Length) {
  auto& Out = *static_cast<std::vector<uint8_t>*>(User);
  const auto* First = static_cast<const uint8_t*>(Bytes);
  try {
    Out.insert(Out.end(), First, First + Length);
  } catch (const std::bad_alloc&) {
    return SPNG_IO_ERROR;
  }
  return 0;
}

// Encodes rows of RowBytes bytes, RowAt(Row) giving each in turn from the top, with the header and
// the chunks already set on the context.
template <typename TRowAt>
TPngResult EncodeRows(spng_ctx* Ctx, const spng_ihdr& Header, size_t RowBytes, TRowAt&& RowAt, int Filters,
                      std::vector<uint8_t>& Out) {
  // zlib's window and hash table sized to the filtered rows (a filter byte each): a small page
  // takes a few kilobytes instead of the quarter megabyte of the largest window, whose allocation
  // and clearing would cost more than compressing the page. Large pictures get the largest window
  // and a hash table of 2^14 entries (memory level 7): at level 1, zlib's default of 2^15 entries
  // took 5 to 10 % more time on pages of runs for a few tenths of a per cent less size.
  // The smallest pictures are stored as they are, with the least memory zlib takes.
  const uint64_t Filtered = static_cast<uint64_t>(Header.height) * (RowBytes + 1);
  const bool Stored = Filtered <= PngStoredLimit;
  int WindowBits = 9;
  while (WindowBits < 15 && (uint64_t{1} << WindowBits) < Filtered)
    ++WindowBits;
  int Error = spng_set_option(Ctx, SPNG_IMG_COMPRESSION_LEVEL, Stored ? 0 : PngCompressionLevel);
  if (Error == 0)
    Error = spng_set_option(Ctx, SPNG_IMG_WINDOW_BITS, Stored ? 9 : WindowBits);
  if (Error == 0)
    Error = spng_set_option(Ctx, SPNG_IMG_MEM_LEVEL, Stored ? 1 : std::min(WindowBits - 7, LargestMemLevel));
  if (Error == 0)
    Error = spng_set_option(Ctx, SPNG_FILTER_CHOICE, Filters);
  if (Error == 0)
    Error = spng_set_png_stream(Ctx, AppendBytes, &Out);
  if (Error == 0)
    Error = spng_encode_image(Ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  for (uint32_t Row = 0; Error == 0 && Row < Header.height; ++Row)
    Error = spng_encode_row(Ctx, RowAt(Row), RowBytes);
  if (Error == SPNG_EOI)
    Error = 0;
  if (Error != 0) {
    Out.clear();
    return Broken(std::string("cannot encode PNG: ") + spng_strerror(Error));
  }
  return {};
}

}  // namespace

bool IsPng(const uint8_t* Data, size_t Size) {
  return Size >= PngSignatureSize && std::memcmp(Data, Signature, PngSignatureSize) == 0;
}

TPngResult DecodePng(const uint8_t* Data, size_t Size, TPngImage& Out, const TPngDecodeOptions& Options) {
  Out = TPngImage();
  TPngResult Result;
  try {
    Result = Decode(Data, Size, Out, Options);
  } catch (const std::bad_alloc&) {
    Result = Broken("out of memory");
  }
  if (Result.Outcome != TPngOutcome::Ok)
    Out = TPngImage();
  return Result;
}

bool ExpandPngRgba(TPngImage& Image) {
  if (!Image.Indexed || !Image.Rgba.Empty())
    return true;
  // The RGBA of every possible index, as one 32-bit word in memory order.
  uint8_t Table[256][4] = {};
  for (int I = 0; I < 256; ++I) {
    if (I < Image.PaletteCount)
      std::memcpy(Table[I], Image.Palette + 3 * I, 3);
    Table[I][3] = I < Image.PaletteCount ? Image.Alpha[I] : 255;
  }
  const size_t Pixels = Image.Indices.Size();
  try {
    Image.Rgba = TLargeBuffer(Pixels * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint8_t* Index = Image.Indices.Data();
  uint8_t* Pixel = Image.Rgba.Data();
  for (size_t I = 0; I < Pixels; ++I, Pixel += 4)
    std::memcpy(Pixel, Table[Index[I]], 4);
  return true;
}

namespace {

// Rows handed to the encoder a band at a time: a band of about this many bytes stays in the cache.
constexpr size_t PngBandBytes = size_t{64} << 10;

// Large indexed pictures are compressed in parts that several threads share. The zlib stream is cut
// into parts of whole filtered rows, about PartBytes each and alike: each part is deflated apart (raw deflate
// at the same level, window and memory level as a single stream, with the 32 KiB of rows before it
// as its dictionary, so that it loses little against one stream), ends on a sync flush (the
// last one ends the stream), and becomes one IDAT chunk; the Adler-32 checksums of the parts are
// combined. Where the parts start depends on the picture's sides alone, so the bytes are the same
// however many threads there are, and where there are none (WebAssembly), the same parts are
// compressed one after the other.
constexpr size_t PartBytes = size_t{2} << 20;
constexpr size_t DictionaryBytes = size_t{1} << 15;  // the largest window
constexpr unsigned MostThreads = 4;
// The zlib header of a stream with the largest window at level 1 (the fastest), as zlib writes it.
constexpr uint8_t ZlibHeader[2] = {0x78, 0x01};
static_assert(PngCompressionLevel == 1, "ZlibHeader tells level 1");

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool ThreadsAvailable = false;
#else
constexpr bool ThreadsAvailable = true;
#endif

struct TPart {
  std::unique_ptr<uint8_t[]> Deflated;
  size_t Size = 0;    // bytes of Deflated
  size_t Length = 0;  // filtered bytes the part holds
  uint32_t Adler = 1;
};

// A raw deflate stream at the parts' settings, made once for each thread and reset for each part:
// a reset stream deflates as a new one does, without allocating and clearing its tables again.
class TPartStream {
public:
  TPartStream() = default;
  TPartStream(const TPartStream&) = delete;
  TPartStream& operator=(const TPartStream&) = delete;
  ~TPartStream() {
    if (Started)
      deflateEnd(&Stream);
  }

  // Deflates Length bytes at Rows into Part, the Dictionary bytes just before them as its
  // dictionary; false when zlib fails (out of memory).
  bool Deflate(const uint8_t* Rows, size_t Length, size_t Dictionary, bool Last, TPart& Part) {
    if (!Started) {
      if (deflateInit2(&Stream, PngCompressionLevel, Z_DEFLATED, -15, LargestMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
      Started = true;
    } else if (deflateReset(&Stream) != Z_OK) {
      return false;
    }
    if (Dictionary != 0 && deflateSetDictionary(&Stream, Rows - Dictionary, static_cast<uInt>(Dictionary)) != Z_OK)
      return false;
    // Room for the stream, its end or sync flush included: deflateBound and a little more. The
    // buffer is left uncleared; only the bytes deflate writes are kept.
    size_t Room = deflateBound(&Stream, static_cast<uLong>(Length)) + 16;
    std::unique_ptr<uint8_t[]> Out(new uint8_t[Room]);
    Stream.next_in = const_cast<Bytef*>(Rows);
    Stream.avail_in = static_cast<uInt>(Length);
    Stream.next_out = Out.get();
    Stream.avail_out = static_cast<uInt>(Room);
    for (;;) {
      const int Status = deflate(&Stream, Last ? Z_FINISH : Z_SYNC_FLUSH);
      if (Last ? Status == Z_STREAM_END : Status == Z_OK && Stream.avail_in == 0 && Stream.avail_out != 0)
        break;
      if (Status != Z_OK && Status != Z_BUF_ERROR)
        return false;
      // Out of room (beyond deflateBound: never expected): twice as much, and on.
      std::unique_ptr<uint8_t[]> More(new uint8_t[2 * Room]);
      std::memcpy(More.get(), Out.get(), Room);
      Stream.next_out = More.get() + Room;
      Stream.avail_out = static_cast<uInt>(Room);
      Out = std::move(More);
      Room *= 2;
    }
    Part.Size = Room - Stream.avail_out;
    Part.Deflated = std::move(Out);
    return true;
  }

private:
  z_stream Stream = {};
  bool Started = false;
};

void PutBigEndian(std::vector<uint8_t>& Out, uint32_t Value) {
  const uint8_t Bytes[4] = {static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
                            static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
  Out.insert(Out.end(), Bytes, Bytes + 4);
}

struct TSpan {
  const uint8_t* Data;
  size_t Size;
};

// Appends a chunk of Type whose data are the pieces one after the other, with its length and CRC.
void PutChunk(std::vector<uint8_t>& Out, const char* Type, std::initializer_list<TSpan> Pieces) {
  size_t Length = 0;
  for (const TSpan& Piece : Pieces)
    Length += Piece.Size;
  PutBigEndian(Out, static_cast<uint32_t>(Length));
  const size_t TypeAt = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  for (const TSpan& Piece : Pieces)
    Out.insert(Out.end(), Piece.Data, Piece.Data + Piece.Size);
  PutBigEndian(Out, static_cast<uint32_t>(crc32(0, Out.data() + TypeAt, static_cast<uInt>(Out.size() - TypeAt))));
}

// Encodes the rows of a large indexed picture in parts, PutRow(Row, At) putting the Width indices
// of each row at At, one row after the other from the top, on at most Threads threads (0: as many
// as the system runs at once, up to MostThreads); the header and chunks before the pixels are set
// on the encoder already and written by it.
template <typename TPutRow>
TPngResult EncodeParts(spng_ctx* Ctx, int Width, int Height, TPutRow&& PutRow, unsigned Threads,
                       std::vector<uint8_t>& Out) {
  int Error = spng_set_png_stream(Ctx, AppendBytes, &Out);
  if (Error == 0)
    Error = spng_encode_chunks(Ctx);
  if (Error != 0)
    return Broken(std::string("cannot encode PNG: ") + spng_strerror(Error));

  // Parts of as many rows each (the last may have fewer), as many as PartBytes goes into the rows.
  const size_t RowBytes = static_cast<size_t>(Width) + 1;  // the filter byte, then the indices
  const uint64_t Filtered = static_cast<uint64_t>(Height) * RowBytes;
  const int Wanted = static_cast<int>(std::max<uint64_t>(2, (Filtered + PartBytes / 2) / PartBytes));
  const int PartRows = (Height + Wanted - 1) / Wanted;
  const int PartCount = (Height + PartRows - 1) / PartRows;
  std::vector<TPart> Parts(static_cast<size_t>(PartCount));
  // The rows are put in order, one part at a time, under the lock; the parts are deflated outside it.
  std::mutex Lock;
  int Next = 0;
  bool Failed = false;
  std::exception_ptr Raised;
  std::vector<uint8_t> Window;  // the last filtered bytes put so far, the next part's dictionary
  const auto Work = [&] {
    try {
      TPartStream Stream;
      // A part's dictionary, then its filtered rows: mapped for huge pages once for every part.
      TLargeBuffer Input(DictionaryBytes + static_cast<size_t>(PartRows) * RowBytes);
      for (;;) {
        int Part = 0;
        size_t Dictionary = 0;
        size_t Length = 0;
        {
          const std::lock_guard<std::mutex> Hold(Lock);
          if (Failed || Next == PartCount)
            return;
          Part = Next++;
          const int First = Part * PartRows;
          const int Count = std::min(PartRows, Height - First);
          Dictionary = Window.size();
          Length = static_cast<size_t>(Count) * RowBytes;
          std::copy(Window.begin(), Window.end(), Input.Data());
          for (int Row = 0; Row < Count; ++Row) {
            uint8_t* At = Input.Data() + Dictionary + static_cast<size_t>(Row) * RowBytes;
            At[0] = 0;  // no filter
            PutRow(First + Row, At + 1);
          }
          const size_t Kept = std::min(DictionaryBytes, Dictionary + Length);
          Window.assign(Input.Data() + Dictionary + Length - Kept, Input.Data() + Dictionary + Length);
        }
        TPart& Made = Parts[static_cast<size_t>(Part)];
        Made.Length = Length;
        Made.Adler = static_cast<uint32_t>(adler32(1, Input.Data() + Dictionary, static_cast<uInt>(Length)));
        if (!Stream.Deflate(Input.Data() + Dictionary, Length, Dictionary, Part == PartCount - 1, Made)) {
          const std::lock_guard<std::mutex> Hold(Lock);
          Failed = true;
          return;
        }
      }
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> Hold(Lock);
      Failed = true;
    } catch (...) {
      // Raised by PutRow: handed on to the caller once every thread is done.
      const std::lock_guard<std::mutex> Hold(Lock);
      Failed = true;
      if (!Raised)
        Raised = std::current_exception();
    }
  };
  std::vector<std::thread> Helpers;
  if (ThreadsAvailable) {
    if (Threads == 0)
      Threads = std::min(std::max(1u, std::thread::hardware_concurrency()), MostThreads);
    Threads = std::min(Threads, static_cast<unsigned>(PartCount));
    Helpers.reserve(Threads);  // so that only the start of a thread can fail below
    for (unsigned I = 1; I < Threads; ++I) {
      try {
        Helpers.emplace_back(Work);
      } catch (const std::system_error&) {
        break;  // no more threads: those there are do the work
      }
    }
  }
  Work();
  for (std::thread& Helper : Helpers)
    Helper.join();
  if (Raised) {
    Out.clear();
    std::rethrow_exception(Raised);
  }
  if (Failed) {
    Out.clear();
    return Broken("cannot encode PNG: out of memory");
  }

  uLong Adler = adler32(0, nullptr, 0);
  size_t Bytes = sizeof ZlibHeader + 4 + 12;
  for (const TPart& Part : Parts) {
    Adler = adler32_combine(Adler, Part.Adler, static_cast<z_off_t>(Part.Length));
    Bytes += Part.Size + 12;
  }
  Out.reserve(Out.size() + Bytes);
  uint8_t Trailer[4];
  for (int I = 0; I < 4; ++I)
    Trailer[I] = static_cast<uint8_t>(Adler >> (24 - 8 * I));
  for (size_t I = 0; I < Parts.size(); ++I)
    PutChunk(Out, "IDAT",
             {{ZlibHeader, I == 0 ? sizeof ZlibHeader : 0},
              {Parts[I].Deflated.get(), Parts[I].Size},
              {Trailer, I + 1 == Parts.size() ? sizeof Trailer : 0}});
  PutChunk(Out, "IEND", {});
  return {};
}

// Sets the header and chunks of an indexed PNG on a new encoder and encodes its rows: those of a
// picture of more than PartBytes of rows in parts (PutRow and Threads, as for EncodeParts), the
// others in one stream by the encoder (RowAt(Row) giving each row in turn).
template <typename TRowAt, typename TPutRow>
TPngResult EncodeIndexed(int Width, int Height, TRowAt&& RowAt, TPutRow&& PutRow, unsigned Threads,
                         const uint8_t* Palette, int32_t OffsetX, int32_t OffsetY, std::vector<uint8_t>& Out) {
  TContext Context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!Context)
    return Broken("out of memory");
  spng_ctx* Ctx = Context.get();
  spng_ihdr Header = {static_cast<uint32_t>(Width), static_cast<uint32_t>(Height), 8,
                      SPNG_COLOR_TYPE_INDEXED, 0, 0, SPNG_INTERLACE_NONE};
  spng_plte Plte = {};
  Plte.n_entries = 256;
  for (int I = 0; I < 256; ++I) {
    Plte.entries[I].red = Palette[3 * I];
    Plte.entries[I].green = Palette[3 * I + 1];
    Plte.entries[I].blue = Palette[3 * I + 2];
  }
  spng_trns Trns = {};
  Trns.n_type3_entries = 1;
  Trns.type3_alpha[0] = 0;
  spng_offs Offs = {OffsetX, OffsetY, 0};
  // The header first: the chunks are checked against it.
  int Error = spng_set_ihdr(Ctx, &Header);
  if (Error == 0)
    Error = spng_set_plte(Ctx, &Plte);
  if (Error == 0)
    Error = spng_set_trns(Ctx, &Trns);
  if (Error == 0)
    Error = spng_set_offs(Ctx, &Offs);
  if (Error != 0)
    return Broken(std::string("cannot encode PNG: ") + spng_strerror(Error));
  if (static_cast<uint64_t>(Height) * (static_cast<uint64_t>(Width) + 1) > PartBytes)
    return EncodeParts(Ctx, Width, Height, PutRow, Threads, Out);
  return EncodeRows(Ctx, Header, static_cast<size_t>(Width), RowAt, SPNG_FILTER_CHOICE_NONE, Out);
}

}  // namespace

TPngResult EncodeIndexedPng(int Width, int Height, const uint8_t* Indices, size_t Stride,
                            const uint8_t* Palette, int32_t OffsetX, int32_t OffsetY,
                            std::vector<uint8_t>& Out, unsigned Threads) {
  Out.clear();
  if (Width <= 0 || Height <= 0)
    return {};
  const size_t Step = Stride != 0 ? Stride : static_cast<size_t>(Width);
  return EncodeIndexed(
      Width, Height, [&](uint32_t Row) { return Indices + Row * Step; },
      [&](int Row, uint8_t* At) { std::memcpy(At, Indices + static_cast<size_t>(Row) * Step, static_cast<size_t>(Width)); },
      Threads, Palette, OffsetX, OffsetY, Out);
}

TPngResult EncodeIndexedPngBands(int Width, int Height, const TPngBandFill& Fill, const uint8_t* Palette,
                                 int32_t OffsetX, int32_t OffsetY, std::vector<uint8_t>& Out, unsigned Threads) {
  Out.clear();
  if (Width <= 0 || Height <= 0)
    return {};
  const size_t RowBytes = static_cast<size_t>(Width);
  const uint32_t BandRows = static_cast<uint32_t>(
      std::min<size_t>(static_cast<size_t>(Height), std::max<size_t>(1, PngBandBytes / RowBytes)));
  std::vector<uint8_t> Band;
  return EncodeIndexed(
      Width, Height,
      [&](uint32_t Row) {
        const uint32_t InBand = Row % BandRows;
        if (Band.empty())
          Band.resize(BandRows * RowBytes);
        if (InBand == 0)
          Fill(static_cast<int>(Row), static_cast<int>(std::min<uint32_t>(BandRows, static_cast<uint32_t>(Height) - Row)),
               Band.data());
        return Band.data() + InBand * RowBytes;
      },
      [&](int Row, uint8_t* At) { Fill(Row, 1, At); }, Threads, Palette, OffsetX, OffsetY, Out);
}

TPngResult EncodeRgbPng(int Width, int Height, const uint8_t* Pixels, size_t Stride, std::vector<uint8_t>& Out) {
  Out.clear();
  if (Width <= 0 || Height <= 0)
    return {};
  TContext Context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!Context)
    return Broken("out of memory");
  spng_ihdr Header = {static_cast<uint32_t>(Width), static_cast<uint32_t>(Height), 8,
                      SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, SPNG_INTERLACE_NONE};
  const size_t RowBytes = static_cast<size_t>(Width) * 3;
  const int Error = spng_set_ihdr(Context.get(), &Header);
  if (Error != 0)
    return Broken(std::string("cannot encode PNG: ") + spng_strerror(Error));
  const size_t Step = Stride != 0 ? Stride : RowBytes;
  return EncodeRows(Context.get(), Header, RowBytes, [&](uint32_t Row) { return Pixels + Row * Step; },
                    SPNG_FILTER_CHOICE_SUB, Out);
}
