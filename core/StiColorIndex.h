// Indexes over the palette for matching whole pictures. Each one gives exactly the answers of the
// plain loop that it stands in for; the plain loops live in the test kit (testkit/Reference.h),
// where the tests check these against them.
//
// - TExactIndex answers exact matching (FindExactColor): the lowest of the 256 entries equal to
//   the pixel, else 0.
// - TNearestIndex answers nearest matching (FindNearestColor): the entry at the smallest squared
//   distance, the lowest index of equally near entries (the loop replaces its best only on a
//   strictly smaller distance).
// - TColorSet is the set of colours in use that BuildPalette tests each pixel against.
// - TColorIndexMap is the palette being built with the lowest index of each colour, for building
//   and matching in one pass.
// - TColorMatcher maps rows of pixels as MatchColor maps single pixels.
//
// The answers depend only on the colour and the palette, so an index built for a palette may be
// used for any number of pixels; it must be built anew when the palette changes.
#pragma once

#include "core/StiFormat.h"
#include "core/LargeBuffer.h"
#include "core/Picture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A colour as one number: red in bits 23-16, green 15-8, blue 7-0. A palette entry is red, green,
// blue; so is a pixel of a picture in Rgb order, while for a picture in Bgr order (core/Picture.h)
// PixelColor gives blue in bits 23-16 and red in 7-0, and the matching takes the entries' colours
// in that layout too (EntryColor with the order), so that a pixel's bytes are never swapped.
inline uint32_t PixelColor(const uint8_t* Pixel) {
  return static_cast<uint32_t>(Pixel[0]) << 16 | static_cast<uint32_t>(Pixel[1]) << 8 | Pixel[2];
}
inline uint32_t EntryColor(const uint8_t* Entry) {
  return static_cast<uint32_t>(Entry[0]) << 16 | static_cast<uint32_t>(Entry[1]) << 8 | Entry[2];
}
// An entry's colour as PixelColor gives it for a pixel of that colour in a picture in Order.
inline uint32_t EntryColor(const uint8_t* Entry, TChannelOrder Order) {
  if (Order == TChannelOrder::Bgr)
    return static_cast<uint32_t>(Entry[2]) << 16 | static_cast<uint32_t>(Entry[1]) << 8 | Entry[0];
  return EntryColor(Entry);
}
// Where a pixel in Order holds its red byte; its blue byte is at 2 minus that.
inline int RedAt(TChannelOrder Order) {
  return Order == TChannelOrder::Bgr ? 2 : 0;
}

// How many pixels from byte From of a row of End bytes on equal the pixel before each (From is 3
// or more): the bytes are compared with those 3 before them, eight at a time while all are equal.
inline size_t SameRun(const uint8_t* Row, size_t From, size_t End) {
  size_t At = From;
  for (; At + 8 <= End; At += 8) {
    uint64_t Here, Before;
    std::memcpy(&Here, Row + At, 8);
    std::memcpy(&Before, Row + At - 3, 8);
    if (Here != Before)
      break;
  }
  while (At < End && Row[At] == Row[At - 3])
    ++At;
  // The whole pixels covered.
  return (At - From) / 3;
}

// Slots of the colour tables below: at most a quarter of them is ever used.
constexpr size_t ColorSlotCount = 1024;

// Fibonacci hashing into the 1024 slots: the top bits of the product spread neighbouring colours.
static_assert(ColorSlotCount == 1024, "ColorSlot gives 10 bits");
inline size_t ColorSlot(uint32_t Color) {
  return static_cast<size_t>((Color * 2654435769u) >> 22);
}

// Colours with a value each, by open addressing with linear probing; sized for at most 256
// members, as a palette holds, so at most a quarter of the slots is ever used. The one probe loop
// of the colour tables below.
template <typename TValue>
class TColorTable {
public:
  // The value stored for Color, or Missing when it has none.
  TValue Find(uint32_t Color, TValue Missing) const {
    return Probe(Color, [this](size_t I) { return Values[I]; }, [Missing](size_t) { return Missing; });
  }
  // Whether Color has a value; if so, Value takes it.
  bool Lookup(uint32_t Color, TValue& Value) const {
    return Probe(Color, [&](size_t I) { Value = Values[I]; return true; }, [](size_t) { return false; });
  }
  bool Contains(uint32_t Color) const {
    return Probe(Color, [](size_t) { return true; }, [](size_t) { return false; });
  }
  // Stores Value for Color unless Color has a value already.
  void Insert(uint32_t Color, TValue Value) {
    Probe(Color, [](size_t) {}, [&](size_t I) {
      Keys[I] = Color + 1;
      Values[I] = Value;
    });
  }

private:
  // Follows the probe for Color: Found(slot) when a slot holds it, else Empty(slot) for the empty
  // slot where the probe ends. The outcome is decided inside the loop, so that a lookup tests each
  // slot's key once.
  template <typename TFound, typename TEmpty>
  auto Probe(uint32_t Color, TFound&& Found, TEmpty&& Empty) const {
    const uint32_t Key = Color + 1;
    for (size_t I = ColorSlot(Color);; I = (I + 1) & (ColorSlotCount - 1)) {
      if (Keys[I] == Key)
        return Found(I);
      if (Keys[I] == 0)
        return Empty(I);
    }
  }

  uint32_t Keys[ColorSlotCount] = {};  // colour plus 1, or 0 when empty
  TValue Values[ColorSlotCount] = {};
};

// A set of colours: the colours in use that BuildPalette tests each pixel against.
class TColorSet {
public:
  bool Contains(uint32_t Color) const { return Table.Contains(Color); }
  // Adds Color; nothing happens when it is a member already.
  void Insert(uint32_t Color) { Table.Insert(Color, true); }

private:
  TColorTable<bool> Table;
};

// Colours with a palette index each. Used to build a palette and match a picture's pixels in one
// pass (see TSti::EncodeGrowingPalette).
class TColorIndexMap {
public:
  // Whether Color has an index; if so, Index takes it.
  bool Find(uint32_t Color, uint8_t& Index) const { return Table.Lookup(Color, Index); }
  // Stores Index for Color unless Color has an index already.
  void Insert(uint32_t Color, uint8_t Index) { Table.Insert(Color, Index); }

private:
  TColorTable<uint8_t> Table;
};

// Each index is built for pixels in one channel order (Rgb unless told): for Bgr, the entries'
// colours are taken with red and blue swapped. Nearest matching gives the same answers either way:
// a distance is the same sum of three squares, and ties go to the lowest index all the same.
class TExactIndex {
public:
  explicit TExactIndex(const TPaletteEntries& Palette, TChannelOrder Order = TChannelOrder::Rgb);
  uint8_t Find(const uint8_t* Pixel) const { return FindColor(PixelColor(Pixel)); }
  // The same for a colour in PixelColor's layout; a colour equal to no entry is transparent.
  uint8_t FindColor(uint32_t Color) const { return Table.Find(Color, 0); }

private:
  TColorTable<uint8_t> Table;
};

// For TNearestIndex: a colour's cell of 8 x 8 x 8 colours (the top 5 bits of each channel) in bits
// 23-9, and its place among the cell's 512 answers (the low 3 bits of each channel) in bits 8-0,
// as the sum of one table entry per channel.
struct TNearestCellKeys {
  uint32_t Red[256], Green[256], Blue[256];
};
constexpr TNearestCellKeys MakeNearestCellKeys() {
  TNearestCellKeys Keys{};
  for (uint32_t Level = 0; Level < 256; ++Level) {
    const uint32_t High = Level >> 3, Low = Level & 7;
    Keys.Red[Level] = High << 19 | Low << 6;
    Keys.Green[Level] = High << 14 | Low << 3;
    Keys.Blue[Level] = High << 9 | Low;
  }
  return Keys;
}
inline constexpr TNearestCellKeys NearestCellKeys = MakeNearestCellKeys();

// The colour cube is cut into cells of 8 x 8 x 8 colours, grouped in blocks of 4 x 4 x 4 cells.
// The first pixel that falls into a cell gives the cell its candidates, the entries that can be
// nearest to some colour of the cell, and the answers for all 512 colours of the cell, computed by
// the plain loop over the candidates alone.
//
// Why the candidates suffice: take any set of entries S holding every entry that can be nearest
// somewhere in a box of colours, and let Bound be the smallest of the greatest distances from the
// box to an entry of S. An entry whose least distance to the box is above Bound is strictly
// farther from every colour of the box than the entry giving Bound, so it can neither win nor tie,
// and the entries of S at or below Bound again hold every entry that can be nearest in the box.
// Applied to a block with S all entries, and then to a cell with S the candidates of its block,
// this gives each cell a short list; the plain loop run over that list in index order (start at a
// distance above any, index 0; take an entry only when strictly nearer) ends with the same index as
// over all 256 entries, since every entry left out is strictly farther than the best. An entry
// with the colour of an earlier entry is left out too: it is always exactly as far as that one,
// which the loop meets first, so it never replaces it.
class TNearestIndex {
public:
  explicit TNearestIndex(const TPaletteEntries& Palette, TChannelOrder Order = TChannelOrder::Rgb);
  // A pixel's place in Answers: its cell's bits above its place among the cell's 512 colours.
  static uint32_t KeyOf(const uint8_t* Pixel) {
    return NearestCellKeys.Red[Pixel[0]] + NearestCellKeys.Green[Pixel[1]] + NearestCellKeys.Blue[Pixel[2]];
  }
  uint8_t Find(const uint8_t* Pixel) {
    const uint32_t Key = KeyOf(Pixel);
    const uint32_t Cell = Key >> (3 * CellBits);
    if (!Built[Cell])
      BuildCell(Cell);
    return Answers.Data()[Key];
  }
  // Find for Count pixels at once, into Out.
  void FindAll(const uint8_t* Pixels, size_t Count, uint8_t* Out);

  static constexpr int CellBits = 3;
  static constexpr int CellSide = 1 << CellBits;                     // 8 levels of each channel
  static constexpr int CellColors = CellSide * CellSide * CellSide;  // 512
  static constexpr int CellCount = 1 << (3 * (8 - CellBits));        // 32768
  static_assert(CellBits == 3, "NearestCellKeys holds cells of 8 levels a side");
  static constexpr int BlockBits = 5;
  static constexpr int BlockCount = 1 << (3 * (8 - BlockBits));      // 512

  // The candidates of the cell that holds Color (PixelColor's layout), in index order.
  std::vector<uint8_t> Candidates(uint32_t Color);

private:
  // Keeps the entries of From whose least distance to the box of Side levels from the given
  // corner is at most the smallest greatest distance, in their order; returns that distance, so
  // every colour of the box has a kept entry no farther than it.
  int32_t Narrow(int32_t LowRed, int32_t LowGreen, int32_t LowBlue, int32_t Side, const std::vector<uint8_t>& From,
              std::vector<uint8_t>& Out) const;
  const std::vector<uint8_t>& BlockCandidates(uint32_t Cell);
  void BuildCell(uint32_t Cell);
  struct TCellCorner {
    int32_t Red, Green, Blue;
  };
  // Writes the plain loop's answers over Candidates for the 512 colours of the cell at Corner,
  // with distances in TDistance; see BuildCell for when 16 bits suffice.
  template <typename TDistance>
  void SolveCell(const TCellCorner& Corner, int32_t SquareCap, int32_t Start, const std::vector<uint8_t>& Candidates,
                 uint8_t* Answer) const;

  // Each entry's channels in the pixels' order: for Bgr, Red holds blue and Blue red.
  int32_t Red[PaletteEntries];
  int32_t Green[PaletteEntries];
  int32_t Blue[PaletteEntries];
  std::vector<uint8_t> Distinct;  // the entries whose colour no earlier entry has
  std::vector<std::vector<uint8_t>> Blocks;  // candidates of each block once asked for
  std::vector<bool> BlockBuilt;
  // Per cell: whether its answers are in Answers.
  std::vector<uint8_t> Built;
  // The answer of every colour, at its key: each cell's 512 answers side by side (red major, blue
  // minor), so that a pixel's answer is one load at the key its channels give. Only the cells
  // built are ever touched; the rest of the mapping stays untouched memory.
  TLargeBuffer Answers;
  std::vector<uint8_t> Scratch;
};

// MatchColor over whole rows: exact matching, or nearest matching when Adapt is set. A pixel
// equal to the one before it takes the answer given to that one.
//
// With hints, each of the first Hinted pixels of the row is then held to its own hint: a pixel
// whose colour is the palette colour of its hint takes the hint, whatever the pixels around it
// took, so a hint counts inside a run of equal pixels too; the other pixels keep their match.
class TColorMatcher {
public:
  // For pixels in Order.
  TColorMatcher(const TPaletteEntries& Palette, bool Adapt, TChannelOrder Order = TChannelOrder::Rgb);
  // Returns how many pixels of the row exact matching gave entry 0 for want of an entry of their
  // colour (always 0 with Adapt).
  size_t MapRow(const uint8_t* Pixels, size_t Width, uint8_t* Indices, const uint8_t* Hints = nullptr,
                size_t Hinted = 0);

private:
  template <typename TFind>
  size_t Map(const uint8_t* Pixels, size_t Width, uint8_t* Indices, const uint8_t* Hints, size_t Hinted,
           TFind&& Find);

  bool Adapt;
  uint32_t Colors[PaletteEntries];  // each entry's colour in the pixels' order, for the hints
  // Each entry's colour as the first 4 bytes of a pixel of that colour read as one word, masked by
  // WordMask to its 3 bytes: a pixel followed by another in its row is compared with its hint so.
  uint32_t Words[PaletteEntries];
  uint32_t WordMask;
  TExactIndex Exact;
  std::vector<TNearestIndex> Nearest;  // one when Adapt is set
};
