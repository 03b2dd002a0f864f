// The run-length page encoder: a picture becomes page data in the grammar of StiFormat.h.
//
// Each row is written as maximal runs, cut at 127 pixels: pixels that match index 0 as transparent
// runs (0x80 + count), all others as literal runs (count, then the indices). Every row ends with
// exactly one byte 0; a row that ends in a transparent run gets it as the count of an empty literal
// run, which is why that count is written into a kept place.
#include "core/Sti.h"

#include "core/LargeBuffer.h"
#include "core/StiColorIndex.h"
#include "core/StiRunWalk.h"
#include "core/Picture.h"

#include <algorithm>
#include <cstring>

namespace {

// Room for one row of Width pixels. A row takes c + n + 1 bytes: c control bytes, one index for
// each of its n non-transparent pixels, and the end-of-row byte. Every run covers a pixel, so
// c <= Width. With a transparent pixel in the row, n <= Width - 1 and the row takes at most
// 2 × Width bytes. Without one, the literal runs are cut only at 127 pixels, so the row takes
// Width + ceil(Width / 127) + 1 bytes: Width + 2 up to 127 pixels, at most 2 × Width beyond.
// So max(2 × Width, Width + 2) always suffices: 2 × Width from 2 pixels on, and also 2 bytes
// for a row of no pixels (which takes 1) and 3 for a row of one pixel (which takes up to 3).
size_t RowCapacity(size_t Width) {
  return std::max(2 * Width, Width + 2);
}

// How many of the Limit bytes from Bytes on are 0 before the first that is not: eight at a time
// while they are all 0, as the long transparent stretches of a sprite are.
size_t ZeroRun(const uint8_t* Bytes, size_t Limit) {
  size_t N = 0;
  for (; N + 8 <= Limit; N += 8) {
    uint64_t Word;
    std::memcpy(&Word, Bytes + N, 8);
    if (Word != 0)
      break;
  }
  while (N < Limit && Bytes[N] == 0)
    ++N;
  return N;
}

// Writes one row of palette indices to Out from At on, in runs as told above; returns the position
// after it.
size_t EncodeRow(const uint8_t* Indices, size_t Width, uint8_t* Out, size_t At) {
  size_t Written = At;  // a local, which the byte stores through Out cannot be taken to change
  size_t X = 0;
  for (;;) {
    // A transparent run from X on.
    int Count = static_cast<int>(ZeroRun(Indices + X, std::min<size_t>(Width - X, MaxRunLength)));
    X += static_cast<size_t>(Count);
    if (Count > 0) {
      Out[Written++] = static_cast<uint8_t>(TransparentRunBase + Count);
      continue;
    }

    // Otherwise a literal run up to the next transparent pixel, whose count goes into the kept
    // place in front of its indices.
    const size_t Limit = std::min<size_t>(Width - X, MaxRunLength);
    const void* Zero = Limit == 0 ? nullptr : std::memchr(Indices + X, 0, Limit);
    const size_t Literal = Zero ? static_cast<size_t>(static_cast<const uint8_t*>(Zero) - (Indices + X)) : Limit;
    Out[Written++] = static_cast<uint8_t>(Literal);
    if (Literal != 0)
      std::memcpy(Out + Written, Indices + X, Literal);
    Written += Literal;
    X += Literal;
    Count = static_cast<int>(Literal);

    if (X >= Width) {
      // An empty literal run is itself the end-of-row byte.
      if (Count != 0)
        Out[Written++] = EndOfRow;
      return Written;
    }
  }
}

// Encodes Height rows, each of Width indices that Row(R, Indices) gives (it may point Indices at
// its own memory). The buffer is allocated once, before the first row, and never moved: the room is
// reserved at once, and before each row the buffer is only lengthened within it to cover what that
// row can take, so that memory is touched only where bytes are written. Large room is advised for
// huge pages, as large buffers are (LargeBuffer.h): a 4096 x 4096 page is 16 MiB of data.
template <typename TRowOf>
std::vector<uint8_t> EncodeRows(int Width, int Height, int32_t& Length, TRowOf&& RowOf) {
  const size_t RowWidth = static_cast<size_t>(std::max(Width, 0));
  std::vector<uint8_t> Buffer;
  Buffer.reserve(RowCapacity(RowWidth) * static_cast<size_t>(std::max(Height, 0)));
  AdviseHugePages(Buffer.data(), Buffer.capacity());
  size_t Written = 0;
  for (int Row = 0; Row < Height; ++Row) {
    Buffer.resize(Written + RowCapacity(RowWidth));
    Written = EncodeRow(RowOf(Row), RowWidth, Buffer.data(), Written);
  }
  // The length of a page no bigger than 32767 × 32767 pixels stays below 2^31.
  Buffer.resize(Written);
  Length = static_cast<int32_t>(Written);
  return Buffer;
}

}  // namespace

std::vector<uint8_t> TSti::EncodePage(const TPicture& Picture, int32_t& Length, const TStiRecord* Hints,
                                      uint64_t* Unmatched) {
  return EncodeMatching(Picture, AdaptPaletteOn, Length, Hints, Unmatched);
}

std::vector<uint8_t> TSti::EncodeMatching(const TPicture& Picture, bool Adapt, int32_t& Length,
                                          const TStiRecord* Hints, uint64_t* Unmatched) {
  const int Width = Picture.Width();
  const size_t RowWidth = static_cast<size_t>(Width);
  // The palette index of each pixel of the current row, so that every pixel is matched once.
  std::vector<uint8_t> Indices(RowWidth);
  // Gives each pixel the index that MatchColor gives it (exact matching, or nearest matching with
  // Adapt), through an index over the palette instead of a scan of its entries, and
  // holds the pixels of the cells that the hints cover to their hints.
  // The matcher takes the picture's channel order, so the pixels are read as they lie.
  TColorMatcher& Matcher = Matchers.For(Colors, Adapt, Picture.Order());

  // The hints are decoded one row at a time, along with the rows being encoded: one row of indices
  // and how many cells of it the data covered, from the left.
  const int64_t HintWidth = Hints ? std::max<int64_t>(0, Hints->Width) : 0;
  const int64_t HintHeight = Hints ? std::max<int64_t>(0, Hints->Height) : 0;
  const size_t HintSize = Hints ? std::min<size_t>(Hints->DataLength, Hints->Data.size()) : 0;
  TRunWalk HintWalk(Hints ? Hints->Data.data() : nullptr, HintSize, HintWidth, HintHeight);
  std::vector<uint8_t> HintRow(static_cast<size_t>(HintWidth));
  size_t Covered = 0;
  const auto PutHint = [&](int64_t, int64_t Column, int64_t Count, const uint8_t* Cells) {
    uint8_t* Out = HintRow.data() + Column;
    if (Cells)
      std::copy(Cells, Cells + Count, Out);
    else
      std::fill(Out, Out + Count, uint8_t{0});
    Covered = static_cast<size_t>(Column + Count);
  };

  uint64_t Lost = 0;
  const uint32_t TransparentColor = EntryColor(Colors[0], Picture.Order());
  std::vector<uint8_t> Data = EncodeRows(Width, Picture.Height(), Length, [&](int Row) {
    Covered = 0;
    if (Row < HintHeight)
      HintWalk.WalkTo(Row + 1, PutHint);
    if (Width > 0)
      Lost += Matcher.MapRow(Picture.Row(Row), RowWidth, Indices.data(), HintRow.data(), Covered);
    // Transparent pixels are entry 0, whatever their colour; only opaque pixels count as lost then.
    if (Width > 0 && Picture.HasOpacity()) {
      const uint8_t* Opaque = Picture.OpacityRow(Row);
      const uint8_t* Pixels = Picture.Row(Row);
      if (!Adapt)
        for (size_t X = 0; X < RowWidth; ++X)
          if (!Opaque[X] && Indices[X] == 0 && PixelColor(Pixels + 3 * X) != TransparentColor)
            --Lost;
      for (size_t X = 0; X < RowWidth; ++X)
        if (!Opaque[X])
          Indices[X] = 0;
    }
    return Indices.data();
  });
  if (Unmatched != nullptr)
    *Unmatched = Lost;
  return Data;
}

std::vector<uint8_t> TSti::EncodeIndices(const uint8_t* Indices, int Width, int Height, int32_t& Length) {
  const size_t RowWidth = static_cast<size_t>(std::max(Width, 0));
  return EncodeRows(Width, Height, Length,
                    [&](int Row) { return Indices + static_cast<size_t>(Row) * RowWidth; });
}

std::vector<uint8_t> TSti::EncodeGrowingPalette(const TPicture& Picture, int32_t Red, int32_t Green, int32_t Blue,
                                                int32_t& Length, uint64_t* Unmatched) {
  StartPalette(Red, Green, Blue);
  // A full palette (or a count outside 0 .. 255) takes no colour, so BuildPalette would change
  // nothing: the kept exact matcher serves.
  if (ColorCount < 0 || ColorCount >= static_cast<int32_t>(PaletteEntries))
    return EncodeMatching(Picture, false, Length, nullptr, Unmatched);
  // BuildPalette appends each colour not yet among the entries in use, in scan order, until the
  // palette is full; then each pixel takes the lowest entry of its colour among all 256, else 0.
  // Entries are only ever appended, and never with a colour already in use, so the lowest entry of
  // a colour is the one it had when first met: the map of the entries in use gives it at once.
  // A colour met after the palette filled up is in no entry in use, and the entries beyond the
  // count are all in use by then, so it takes 0.
  // The colours are taken in the picture's channel order (PixelColor), the entries alike.
  const TChannelOrder Order = Picture.Order();
  const int Red0 = RedAt(Order);
  TColorIndexMap InUse;
  for (int32_t Entry = 0; Entry < ColorCount; ++Entry)
    InUse.Insert(EntryColor(Colors[Entry], Order), static_cast<uint8_t>(Entry));
  // A colour that finds no room in the full palette takes 0: a pixel lost. Losses start only once
  // the palette is full, and then a pixel at 0 is lost exactly when its colour is not entry 0's, so
  // they are counted after each row that ends with a full palette, away from the loop over pixels.
  uint64_t Lost = 0;
  const auto Take = [&](const uint8_t* Pixel) -> uint8_t {
    const uint32_t Color = PixelColor(Pixel);
    uint8_t Found;
    if (InUse.Find(Color, Found))
      return Found;
    if (AddPaletteColor(Pixel[Red0], Pixel[1], Pixel[2 - Red0]) != TResultCode::Ok)
      return 0;
    const uint8_t Entry = static_cast<uint8_t>(ColorCount - 1);
    InUse.Insert(Color, Entry);
    return Entry;
  };
  const size_t Width = static_cast<size_t>(Picture.Width());
  std::vector<uint8_t> Indices(Width);
  std::vector<uint8_t> Data = EncodeRows(Picture.Width(), Picture.Height(), Length, [&](int Row) {
    if (Width == 0)
      return Indices.data();
    const uint8_t* Pixels = Picture.Row(Row);
    uint8_t Last = Take(Pixels);
    Indices[0] = Last;
    for (size_t X = 1; X < Width;) {
      // Pixels equal to the one before them take its index: a stretch of them is found eight
      // bytes at a time, each byte compared with the byte a pixel before it.
      const size_t Same = SameRun(Pixels, 3 * X, 3 * Width);
      if (Same > 0) {
        std::memset(Indices.data() + X, Last, Same);
        X += Same;
        continue;
      }
      Last = Take(Pixels + 3 * X);
      Indices[X++] = Last;
    }
    if (ColorCount >= static_cast<int32_t>(PaletteEntries)) {
      const uint32_t TransparentColor = EntryColor(Colors[0], Order);
      for (size_t X = 0; X < Width; ++X)
        if (Indices[X] == 0 && PixelColor(Pixels + 3 * X) != TransparentColor)
          ++Lost;
    }
    return Indices.data();
  });
  if (Unmatched != nullptr)
    *Unmatched = Lost;
  return Data;
}
