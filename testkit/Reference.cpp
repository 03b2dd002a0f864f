/*
 * Reference versions of colour matching, palette building, page encoding and decoding, a strict
 * page parser, 16-bit pixel decoding, page lookup and BMP reading, each written as a plain loop.
 * Encoding first matches pixels to indices, then runs PlainEncodeIndices. Both decoders share
 * WalkPage, which hands each index the data places inside the picture to a callback that stores
 * either the index or its palette colour. ParsePage reads the same format again but rejects any
 * cut the encoder would not make.
 */
#include "testkit/Reference.h"

#include "core/Text.h"

#include <algorithm>

uint8_t PlainExact(const TPlainPalette& Palette, const uint8_t* Pixel) {
  for (int E = 0; E < 256; ++E)
    if (Palette[E][0] == Pixel[0] && Palette[E][1] == Pixel[1] && Palette[E][2] == Pixel[2])
      return static_cast<uint8_t>(E);
  // No match and a match with entry 0 both give 0.
  return 0;
}

uint8_t PlainNearest(const TPlainPalette& Palette, const uint8_t* Pixel) {
  // The starting value is above any real distance (at most 3 × 255² = 195075), so entry 0 always
  // becomes the best; on a tie the lower entry stays.
  int Best = 16777216;
  int Index = 0;
  for (int E = 0; E < 256; ++E) {
    const int R = Pixel[0] - Palette[E][0], G = Pixel[1] - Palette[E][1], B = Pixel[2] - Palette[E][2];
    const int D = R * R + G * G + B * B;
    if (D < Best) {
      Best = D;
      Index = E;
    }
  }
  return static_cast<uint8_t>(Index);
}

TBytes PlainMatch(const TPlainPicture& Picture, const TPlainPalette& Palette, bool Adapt) {
  TBytes Indices;
  // Stops at the last whole pixel; one or two trailing bytes are ignored.
  for (size_t At = 0; At + 3 <= Picture.Pixels.size(); At += 3)
    Indices.push_back(Adapt ? PlainNearest(Palette, &Picture.Pixels[At]) : PlainExact(Palette, &Picture.Pixels[At]));
  return Indices;
}

void TPlainPaletteBuilder::Add(uint8_t R, uint8_t G, uint8_t B) {
  // With 256 entries already, or with a negative count, the colour is dropped without notice.
  if (Count < 0 || Count >= 256)
    return;
  Entries[Count][0] = R;
  Entries[Count][1] = G;
  Entries[Count][2] = B;
  ++Count;
}

void TPlainPaletteBuilder::Build(const TPlainPicture& Picture, bool HasPages, int32_t R, int32_t G, int32_t B) {
  // With pages, the existing entries and count stay and the picture's colours are added after
  // them. Without pages, the palette restarts, and the given colour comes first unless any part of
  // it is -1.
  if (!HasPages) {
    Count = 0;
    if (R != -1 && G != -1 && B != -1)
      Add(static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B));
  }
  // The count is checked only before each row, so a row that reaches 256 entries is still scanned
  // to its end, and Add drops the extra colours. A colour added earlier in the same row is found,
  // because Count is read afresh for each pixel.
  for (int Y = 0; Y < Picture.Height && Count < 256; ++Y)
    for (int X = 0; X < Picture.Width; ++X) {
      const uint8_t* P = &Picture.Pixels[(static_cast<size_t>(Y) * Picture.Width + X) * 3];
      bool Known = false;
      for (int E = 0; E < Count && !Known; ++E)
        Known = Entries[E][0] == P[0] && Entries[E][1] == P[1] && Entries[E][2] == P[2];
      if (!Known)
        Add(P[0], P[1], P[2]);
    }
}

TBytes PlainEncodeIndices(const uint8_t* Indices, int Width, int Height) {
  TBytes Out;
  for (int Y = 0; Y < Height; ++Y) {
    const uint8_t* Row = Indices + static_cast<size_t>(Y) * static_cast<size_t>(Width);
    auto Match = [&](int X) { return Row[X]; };
    int X = 0;
    for (;;) {
      int Count = 0;
      // The row 0 0 5 7 gives 82 02 05 07 00: a transparent run 0x80 + 2, then the literal count,
      // written into its kept place afterwards, then the end byte.
      while (X < Width && Match(X) == 0 && Count < 127) {
        ++X;
        ++Count;
      }
      if (Count > 0) {
        Out.push_back(static_cast<uint8_t>(128 + Count));
        continue;
      }
      // Reached at a nonzero index or at the row's end. At the end the literal run stays empty,
      // and its 0 count byte is itself the end of the row: 130 zeros give FF 83 00.
      const size_t Kept = Out.size();
      Out.push_back(0);
      while (X < Width && Match(X) != 0 && Count < 127) {
        Out.push_back(Match(X));
        ++X;
        ++Count;
      }
      Out[Kept] = static_cast<uint8_t>(Count);
      if (X >= Width) {
        // After a non-empty literal run, the end of the row needs a byte of its own.
        if (Count != 0)
          Out.push_back(0);
        break;
      }
    }
  }
  return Out;
}

TBytes PlainEncodeIndices(const TBytes& Indices, int Width, int Height) {
  return PlainEncodeIndices(Indices.data(), Width, Height);
}

TBytes PlainEncode(const TPlainPicture& Picture, const TPlainPalette& Palette, bool Adapt) {
  const TBytes Indices = PlainMatch(Picture, Palette, Adapt);
  return PlainEncodeIndices(Indices, Picture.Width, Picture.Height);
}

namespace {

// Walks page data as the decoder does, calling Put(Row, Column, Index) for every pixel inside the
// picture that the data gives an index.
template <typename TPut>
void WalkPage(int64_t Width, int64_t Height, const uint8_t* Data, size_t Size, TPut Put) {
  int64_t Row = 0;
  int64_t Column = 0;
  auto PutInside = [&](int64_t At, uint8_t Index) {
    if (Row < Height && At < Width)
      Put(Row, At, Index);
  };
  size_t Position = 0;
  while (Position < Size && Row < Height) {
    const uint8_t Control = Data[Position++];
    const int64_t Count = Control & 0x7F;
    // A transparent run writes index 0 but never ends the row. Only a literal control, including
    // the count-0 end byte, moves on to the next row, and only once Column has reached Width. With
    // Width 4, 84 00 fills the row and the 00 closes it; 04 a b c d closes it at once, and a
    // following 00 at column 0 does nothing.
    if (Control >= 0x80) {
      for (int64_t I = 0; I < Count; ++I)
        PutInside(Column + I, 0);
      Column += Count;
      continue;
    }
    int64_t I = 0;
    for (; I < Count && Position < Size; ++I)
      PutInside(Column + I, Data[Position++]);
    if (I < Count)
      break;
    Column += Count;
    if (Column >= Width) {
      ++Row;
      Column = 0;
    }
  }
}

}  // namespace

TBytes PlainDecodeIndices(int64_t Width, int64_t Height, const uint8_t* Data, size_t Size) {
  Width = std::max<int64_t>(Width, 0);
  Height = std::max<int64_t>(Height, 0);
  TBytes Indices(static_cast<size_t>(Width * Height), 0);
  WalkPage(Width, Height, Data, Size,
           [&](int64_t Row, int64_t Column, uint8_t Index) {
             Indices[static_cast<size_t>(Row * Width + Column)] = Index;
           });
  return Indices;
}

TBytes PlainDecode(int64_t Width, int64_t Height, const TPlainPalette& Palette, const uint8_t* Data, size_t Size) {
  Width = std::max<int64_t>(Width, 0);
  Height = std::max<int64_t>(Height, 0);
  TBytes Pixels(static_cast<size_t>(Width * Height * 3), 0);
  WalkPage(Width, Height, Data, Size, [&](int64_t Row, int64_t Column, uint8_t Index) {
    uint8_t* Out = &Pixels[static_cast<size_t>((Row * Width + Column) * 3)];
    Out[0] = Palette[Index][0];
    Out[1] = Palette[Index][1];
    Out[2] = Palette[Index][2];
  });
  return Pixels;
}

// The grammar read strictly: every run is checked as the encoder must cut it.
TParsedPage ParsePage(const uint8_t* Data, size_t Size, int Width, int Height) {
  TParsedPage Out;
  size_t At = 0;
  // Only the first fault is kept, with At as it stands at that moment. Parsing goes on to the end
  // of that row, so Indices may hold a partial row.
  auto Fail = [&](const std::string& Why) {
    if (Out.Fault.empty())
      Out.Fault = Why + " at byte " + std::to_string(At);
  };
  for (int Row = 0; Row < Height && Out.Fault.empty(); ++Row) {
    int Column = 0;
    int LastKind = -1;  // 0 transparent, 1 literal
    int LastCount = 0;
    for (;;) {
      if (At >= Size) {
        Fail("data ends inside row " + std::to_string(Row));
        break;
      }
      const uint8_t Control = Data[At++];
      if (Control == 0) {  // the end of the row
        if (Column != Width)
          Fail("end of row after " + std::to_string(Column) + " pixels");
        break;
      }
      if (Control == 0x80)
        Fail("empty transparent run");
      const int Kind = Control > 0x80 ? 0 : 1;
      const int Count = Control & 0x7F;
      // The first run of each row is never compared, because LastKind restarts at -1. A literal
      // run of 127 followed by one of 3 passes; a literal run of 5 followed by another literal run
      // fails.
      if (Kind == LastKind && LastCount != 127)  // the longest run is 127 pixels
        Fail("a run that could have gone on was cut");
      if (Column + Count > Width)
        Fail("run past the end of the row");
      ++Out.Controls;
      for (int I = 0; I < Count; ++I) {
        if (Kind == 0) {
          Out.Indices.push_back(0);
          continue;
        }
        if (At >= Size) {
          Fail("literal run cut off");
          break;
        }
        if (Data[At] == 0)
          Fail("index 0 inside a literal run");
        Out.Indices.push_back(Data[At++]);
      }
      Column += Count;
      LastKind = Kind;
      LastCount = Count;
    }
  }
  if (Out.Fault.empty() && At != Size)
    Fail("bytes after the last row");
  return Out;
}

TBytes PlainDecodeRgb(int64_t Width, int64_t Height, const uint8_t* Data, size_t Size) {
  TBytes Pixels(static_cast<size_t>(std::max<int64_t>(Width, 0) * std::max<int64_t>(Height, 0) * 3), 0);
  const size_t Words = std::min(Size / 2, Pixels.size() / 3);
  for (size_t K = 0; K < Words; ++K) {
    // The word 0xFFFF gives 248, 248, 248; bit 5 is read by no channel.
    const unsigned Word = Data[2 * K] | static_cast<unsigned>(Data[2 * K + 1]) << 8;
    Pixels[3 * K] = static_cast<uint8_t>((Word >> 11) * 8);
    Pixels[3 * K + 1] = static_cast<uint8_t>(((Word >> 6) & 31) * 8);
    Pixels[3 * K + 2] = static_cast<uint8_t>((Word & 31) * 8);
  }
  return Pixels;
}

int PlainFind(const std::vector<std::string>& Names, const std::string& Name) {
  for (size_t I = 0; I < Names.size(); ++I)
    if (SameName(Names[I], Name))
      return static_cast<int>(I);
  return -1;
}

bool PlainReadBmp(const TBytes& File, TPlainPicture& Picture) {
  // The fixed offsets are BMP header fields: pixel data offset 10, info header size 14, width 18,
  // height 22, bit count 28, compression 30, colours used 46.
  if (File.size() < 54 || File[0] != 'B' || File[1] != 'M')
    return false;
  const uint32_t Offset = GetLE(File, 10, 4);
  const uint32_t HeaderBytes = GetLE(File, 14, 4);
  const int32_t Width = static_cast<int32_t>(GetLE(File, 18, 4));
  int32_t Height = static_cast<int32_t>(GetLE(File, 22, 4));
  const uint32_t Bits = GetLE(File, 28, 2);
  const uint32_t Compression = GetLE(File, 30, 4);
  if ((Bits != 8 && Bits != 24) || (Compression != 0 && Compression != 3) || Width <= 0 || HeaderBytes < 40)
    return false;
  const bool TopDown = Height < 0;
  Height = TopDown ? -Height : Height;
  uint32_t Colours = GetLE(File, 46, 4);
  if (Bits == 8 && (Colours == 0 || Colours > 256))
    Colours = 256;
  // The colour table follows the 14-byte file header and the info header, at 4 bytes per entry,
  // stored blue, green, red.
  const size_t Table = 14 + static_cast<size_t>(HeaderBytes);
  // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, so the stride is 16.
  const size_t Stride = (static_cast<size_t>(Width) * Bits / 8 + 3) / 4 * 4;
  if (Offset > File.size() || Stride * static_cast<size_t>(Height) > File.size() - Offset)
    return false;
  Picture.Width = Width;
  Picture.Height = Height;
  Picture.Pixels.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3, 0);
  for (int Y = 0; Y < Height; ++Y) {
    const size_t Row = Offset + Stride * static_cast<size_t>(TopDown ? Y : Height - 1 - Y);
    uint8_t* Target = &Picture.Pixels[static_cast<size_t>(Y) * static_cast<size_t>(Width) * 3];
    for (int X = 0; X < Width; ++X) {
      if (Bits == 24) {
        for (size_t C = 0; C < 3; ++C)
          Target[X * 3 + C] = File[Row + static_cast<size_t>(X) * 3 + 2 - C];  // stored blue, green, red
        continue;
      }
      const uint32_t I = File[Row + static_cast<size_t>(X)];
      // An index beyond the colour count, or an entry past the end of the file, rejects the file
      // and leaves Picture partly filled.
      if (I >= Colours || Table + I * 4 + 3 > File.size())
        return false;
      for (size_t C = 0; C < 3; ++C)
        Target[X * 3 + C] = File[Table + I * 4 + 2 - C];
    }
  }
  return true;
}
