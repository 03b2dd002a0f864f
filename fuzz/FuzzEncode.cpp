// Fuzz target: colour matching and the run-length encoder, and decoding its output again.
//
// Input: width (2 bytes, taken modulo 301), height (1 byte, modulo 41), a mode byte, then:
//   mode bit 1 clear: palette indices, repeated to fill the bitmap. Each pixel gets the colour of
//     its index in a palette of 256 distinct colours, so matching must give the index back.
//   mode bit 1 set: a palette seed (2 bytes) and mask (1 byte), then pixel bytes (red, green, blue,
//     repeated to fill the bitmap). The palette is made from the seed with every byte masked, so
//     that a narrow mask gives many equal and equally near entries; each pixel must get the index
//     that the plain search of the reference codec gives, the lowest of the best entries.
// Mode bit 0 selects nearest-colour matching (adaptation) instead of exact matching.
//
// The encoded page must follow the grammar strictly: every row a sequence of maximal runs (a run
// shorter than 127 pixels is never followed by one of the same kind) adding up to exactly the
// width, then one end-of-row byte; no control byte 0x80; literal runs hold the non-zero indices of
// their pixels. Its length is control bytes + opaque pixels + height, and at most height × 2 ×
// width from two pixels wide on. Decoding it gives every pixel the colour of its index.
#include "testkit/Bytes.h"
#include "testkit/FuzzCheck.h"
#include "testkit/Reference.h"

#include "core/Sti.h"
#include "core/Picture.h"

#include <cstring>
#include <memory>
#include <unordered_map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4)
    return 0;
  const int Width = (Data[0] | Data[1] << 8) % 301;
  const int Height = Data[2] % 41;
  const bool Nearest = (Data[3] & 1) != 0;
  const bool FreePalette = (Data[3] & 2) != 0;
  if (FreePalette && Size < 7)
    return 0;
  const uint8_t* Rest = Data + (FreePalette ? 7 : 4);
  const size_t Count = Size - (FreePalette ? 7 : 4);

  TSti Image;
  Image.Create();
  TPaletteEntries Palette;
  if (FreePalette) {
    uint32_t State = (Data[4] | Data[5] << 8) * 2654435761u + 1;
    for (int I = 0; I < 256; ++I)
      for (int C = 0; C < 3; ++C) {
        State = State * 1664525u + 1013904223u;
        Palette[I][C] = static_cast<uint8_t>((State >> 24) & Data[6]);
      }
  } else {
    for (int I = 0; I < 256; ++I) {
      Palette[I][0] = static_cast<uint8_t>(I);
      Palette[I][1] = static_cast<uint8_t>(255 - I);
      Palette[I][2] = static_cast<uint8_t>((I * 7) & 255);
    }
  }
  Image.SetPalette(Palette, 256);
  Image.SetAdaptPalette(Nearest);

  TPicture Bitmap;
  Bitmap.SetSize(Width, Height);
  std::vector<uint8_t> Expected(static_cast<size_t>(Width) * static_cast<size_t>(Height), 0);
  std::unordered_map<uint32_t, uint8_t> Answers;  // of the reference, by colour
  size_t K = 0;
  for (int Row = 0; Row < Height; ++Row)
    for (int X = 0; X < Width; ++X, ++K) {
      uint8_t* Pixel = Bitmap.Row(Row) + 3 * X;
      if (FreePalette) {
        for (int C = 0; C < 3; ++C)
          Pixel[C] = Count == 0 ? 0 : Rest[(3 * K + static_cast<size_t>(C)) % Count];
        const uint32_t Colour = static_cast<uint32_t>(Pixel[0]) | static_cast<uint32_t>(Pixel[1]) << 8 |
                                static_cast<uint32_t>(Pixel[2]) << 16;
        auto Known = Answers.find(Colour);
        if (Known == Answers.end())
          Known = Answers
                      .emplace(Colour, Nearest ? PlainNearest(Image.Palette(), Pixel) : PlainExact(Image.Palette(), Pixel))
                      .first;
        Expected[K] = Known->second;
      } else {
        const uint8_t Index = Count == 0 ? 0 : Rest[K % Count];
        Pixel[0] = Image.Palette()[Index][0];
        Pixel[1] = Image.Palette()[Index][1];
        Pixel[2] = Image.Palette()[Index][2];
        Expected[K] = Index;
      }
    }

  int32_t Length = -1;
  std::vector<uint8_t> Encoded = Image.EncodePage(Bitmap, Length);
  FUZZ_CHECK(Length >= 0 && static_cast<size_t>(Length) <= Encoded.size());
  if (Width >= 2)
    FUZZ_CHECK(static_cast<int64_t>(Length) <= int64_t{2} * Width * Height);

  // The grammar, read strictly, gives back every pixel's index.
  const size_t End = static_cast<size_t>(Length);
  const TParsedPage Parsed = ParsePage(Encoded.data(), End, Width, Height);
  FUZZ_CHECK(Parsed.Fault.empty());
  FUZZ_CHECK(Parsed.Indices == Expected);

  // The length from the indices alone: a stretch of m pixels of one kind takes ceil(m / 127) runs.
  size_t Stretches = 0;
  size_t Nonzero = 0;
  for (int Row = 0; Row < Height; ++Row) {
    const uint8_t* Line = Expected.data() + static_cast<size_t>(Row) * static_cast<size_t>(Width);
    for (int X = 0; X < Width;) {
      int Y = X;
      while (Y < Width && (Line[Y] == 0) == (Line[X] == 0))
        ++Y;
      Stretches += static_cast<size_t>((Y - X + MaxRunLength - 1) / MaxRunLength);
      if (Line[X] != 0)
        Nonzero += static_cast<size_t>(Y - X);
      X = Y;
    }
  }
  FUZZ_CHECK(Parsed.Controls == Stretches);
  FUZZ_CHECK(End == Stretches + Nonzero + static_cast<size_t>(Height));

  // Decoding gives every pixel the colour of its index: the bitmap itself for a distinct palette.
  TStiRecord Record;
  Record.Width = static_cast<int16_t>(Width);
  Record.Height = static_cast<int16_t>(Height);
  Record.DataLength = static_cast<uint32_t>(Length);
  Record.Data = TBytes(Encoded.begin(), Encoded.begin() + Length);
  FUZZ_CHECK(Image.AppendPage(PageName(0), std::move(Record)) == TResultCode::Ok);
  TPicture Decoded;
  FUZZ_CHECK(Image.DecodePage(0, Decoded) == TResultCode::Ok);
  FUZZ_CHECK(Decoded.Width() == Width && Decoded.Height() == Height);
  K = 0;
  for (int Row = 0; Row < Height; ++Row)
    for (int X = 0; X < Width; ++X, ++K) {
      const uint8_t* Pixel = Decoded.Row(Row) + 3 * X;
      const uint8_t* Entry = Image.Palette()[Expected[K]];
      FUZZ_CHECK(Pixel[0] == Entry[0] && Pixel[1] == Entry[1] && Pixel[2] == Entry[2]);
      if (!FreePalette)
        FUZZ_CHECK(std::memcmp(Pixel, Bitmap.Row(Row) + 3 * X, 3) == 0);
    }
  return 0;
}
