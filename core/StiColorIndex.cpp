// Palette indexes for matching whole pictures; see StiColorIndex.h for what each one answers.
#include "core/StiColorIndex.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t FarAway = 0x1000000;  // the plain loop's starting best distance

// The 16-bit cell solver's cap on one channel's square and its starting best distance: three
// capped squares sum to at most 32766, below the start.
constexpr int32_t ShortSquareCap = 10922;
constexpr int32_t ShortFarAway = 32767;
static_assert(3 * ShortSquareCap < ShortFarAway && ShortFarAway <= INT16_MAX, "sums fit in 16 bits");

}  // namespace

// ---------------------------------------------------------------------------------------------

TExactIndex::TExactIndex(const TPaletteEntries& Palette, TChannelOrder Order) {
  // Entries go in in index order and an equal colour already present is kept, so each colour
  // keeps its lowest index, as the loop from entry 0 upwards finds it.
  for (size_t Entry = 0; Entry < PaletteEntries; ++Entry)
    Table.Insert(EntryColor(Palette[Entry], Order), static_cast<uint8_t>(Entry));
}

// ---------------------------------------------------------------------------------------------

TNearestIndex::TNearestIndex(const TPaletteEntries& Palette, TChannelOrder Order)
    : Blocks(BlockCount), BlockBuilt(BlockCount, false), Built(CellCount, 0),
      Answers(static_cast<size_t>(CellCount) * CellColors) {
  TColorSet Seen;
  const int First = RedAt(Order);
  for (size_t Entry = 0; Entry < PaletteEntries; ++Entry) {
    Red[Entry] = Palette[Entry][First];
    Green[Entry] = Palette[Entry][1];
    Blue[Entry] = Palette[Entry][2 - First];
    const uint32_t Color = EntryColor(Palette[Entry]);
    if (!Seen.Contains(Color))
      Distinct.push_back(static_cast<uint8_t>(Entry));
    Seen.Insert(Color);
  }
}

int32_t TNearestIndex::Narrow(int32_t LowRed, int32_t LowGreen, int32_t LowBlue, int32_t Side,
                              const std::vector<uint8_t>& From, std::vector<uint8_t>& Out) const {
  // Least and greatest distance along one channel between a value and the levels Low to High.
  const auto Least = [](int32_t Value, int32_t Low, int32_t High) {
    const int32_t D = Value < Low ? Low - Value : Value > High ? Value - High : 0;
    return D * D;
  };
  const auto Greatest = [](int32_t Value, int32_t Low, int32_t High) {
    const int32_t D = std::max(Value - Low, High - Value);
    return D * D;
  };
  const int32_t HighRed = LowRed + Side - 1, HighGreen = LowGreen + Side - 1, HighBlue = LowBlue + Side - 1;
  int32_t Bound = FarAway;
  for (const uint8_t E : From)
    Bound = std::min(Bound, Greatest(Red[E], LowRed, HighRed) + Greatest(Green[E], LowGreen, HighGreen) +
                                Greatest(Blue[E], LowBlue, HighBlue));
  Out.clear();
  for (const uint8_t E : From)
    if (Least(Red[E], LowRed, HighRed) + Least(Green[E], LowGreen, HighGreen) + Least(Blue[E], LowBlue, HighBlue) <=
        Bound)
      Out.push_back(E);
  return Bound;
}

const std::vector<uint8_t>& TNearestIndex::BlockCandidates(uint32_t Cell) {
  // A block is 4 cells along each channel: the top 3 bits of each channel's 5 cell bits.
  const uint32_t Block = (Cell >> 12) << 6 | ((Cell >> 7) & 7) << 3 | ((Cell >> 2) & 7);
  if (!BlockBuilt[Block]) {
    constexpr int32_t Side = 1 << BlockBits;
    Narrow(static_cast<int32_t>(Block >> 6) * Side, static_cast<int32_t>((Block >> 3) & 7) * Side,
           static_cast<int32_t>(Block & 7) * Side, Side, Distinct, Blocks[Block]);
    BlockBuilt[Block] = true;
  }
  return Blocks[Block];
}

std::vector<uint8_t> TNearestIndex::Candidates(uint32_t Color) {
  const uint32_t Cell = ((Color >> 19) & 31) << 10 | ((Color >> 11) & 31) << 5 | ((Color >> 3) & 31);
  std::vector<uint8_t> Out;
  Narrow(static_cast<int32_t>(Cell >> 10) * CellSide, static_cast<int32_t>((Cell >> 5) & 31) * CellSide,
         static_cast<int32_t>(Cell & 31) * CellSide, CellSide, BlockCandidates(Cell), Out);
  return Out;
}

void TNearestIndex::BuildCell(uint32_t Cell) {
  const int32_t LowRed = static_cast<int32_t>(Cell >> 10) * CellSide;
  const int32_t LowGreen = static_cast<int32_t>((Cell >> 5) & 31) * CellSide;
  const int32_t LowBlue = static_cast<int32_t>(Cell & 31) * CellSide;
  const int32_t Bound = Narrow(LowRed, LowGreen, LowBlue, CellSide, BlockCandidates(Cell), Scratch);
  Built[Cell] = 1;
  uint8_t* Answer = Answers.Data() + static_cast<size_t>(Cell) * CellColors;
  // Distinct is never empty, so neither is any list narrowed from it.
  if (Scratch.size() == 1) {
    std::fill(Answer, Answer + CellColors, Scratch[0]);
    return;
  }
  const TCellCorner Corner{LowRed, LowGreen, LowBlue};
  if (Bound < ShortSquareCap)
    SolveCell<int16_t>(Corner, ShortSquareCap, ShortFarAway, Scratch, Answer);
  else
    SolveCell<int32_t>(Corner, FarAway, FarAway, Scratch, Answer);
}

template <typename TDistance>
void TNearestIndex::SolveCell(const TCellCorner& Corner, int32_t SquareCap, int32_t Start,
                              const std::vector<uint8_t>& Candidates, uint8_t* Answer) const {
  // The plain loop for the 512 colours at once, over the candidates in index order. A distance
  // is the sum of three squares, one per channel, each taking one of 8 values within the cell.
  //
  // In 16 bits each square is held at SquareCap at most, so that a sum of three stays below
  // Start. That keeps every answer when some candidate is nearer than SquareCap to each colour of
  // the cell (BuildCell sees to it through the bound): the nearest candidate's squares are all
  // below the cap and so exact, and a candidate with a square held at the cap sums to at least
  // the cap, so it is farther than the nearest and can neither win nor tie; every other sum is exact.
  TDistance Best[CellColors];
  TDistance BestIndex[CellColors];
  std::fill(Best, Best + CellColors, static_cast<TDistance>(Start));
  std::fill(BestIndex, BestIndex + CellColors, static_cast<TDistance>(0));
  for (const uint8_t E : Candidates) {
    TDistance SquareRed[CellSide], SquareGreen[CellSide], SquareBlue[CellSide];
    const auto Square = [SquareCap](int32_t D) { return static_cast<TDistance>(std::min(D * D, SquareCap)); };
    for (int32_t L = 0; L < CellSide; ++L) {
      SquareRed[L] = Square(Corner.Red + L - Red[E]);
      SquareGreen[L] = Square(Corner.Green + L - Green[E]);
      SquareBlue[L] = Square(Corner.Blue + L - Blue[E]);
    }
    const TDistance Index = E;
    for (int32_t R = 0; R < CellSide; ++R)
      for (int32_t G = 0; G < CellSide; ++G) {
        const TDistance Base = static_cast<TDistance>(SquareRed[R] + SquareGreen[G]);
        TDistance* BestRow = Best + (R * CellSide + G) * CellSide;
        TDistance* IndexRow = BestIndex + (R * CellSide + G) * CellSide;
        for (int32_t B = 0; B < CellSide; ++B) {
          const TDistance Distance = static_cast<TDistance>(Base + SquareBlue[B]);
          const bool Nearer = Distance < BestRow[B];
          BestRow[B] = Nearer ? Distance : BestRow[B];
          IndexRow[B] = Nearer ? Index : IndexRow[B];
        }
      }
  }
  for (int32_t K = 0; K < CellColors; ++K)
    Answer[K] = static_cast<uint8_t>(BestIndex[K]);
}

void TNearestIndex::FindAll(const uint8_t* Pixels, size_t Count, uint8_t* Out) {
  // The tables are reached through locals: a byte stored to Out could otherwise be taken to change
  // where they are, and their addresses would be loaded anew for every pixel. Building a cell moves
  // neither.
  const uint8_t* const Done = Built.data();
  const uint8_t* const Answer = Answers.Data();
  for (size_t I = 0; I < Count; ++I, Pixels += 3) {
    const uint32_t Key = KeyOf(Pixels);
    const uint32_t Cell = Key >> (3 * CellBits);
    if (!Done[Cell])
      BuildCell(Cell);
    Out[I] = Answer[Key];
  }
}

// ---------------------------------------------------------------------------------------------

TColorMatcher::TColorMatcher(const TPaletteEntries& Palette, bool Adapt, TChannelOrder Order)
    : Adapt(Adapt), Exact(Palette, Order) {
  if (Adapt)
    Nearest.emplace_back(Palette, Order);
  const int Red = RedAt(Order);
  for (size_t Entry = 0; Entry < PaletteEntries; ++Entry) {
    Colors[Entry] = EntryColor(Palette[Entry], Order);
    const uint8_t Pixel[4] = {Palette[Entry][Red], Palette[Entry][1], Palette[Entry][2 - Red], 0};
    std::memcpy(&Words[Entry], Pixel, 4);
  }
  const uint8_t Mask[4] = {0xFF, 0xFF, 0xFF, 0};
  std::memcpy(&WordMask, Mask, 4);
}

size_t TColorMatcher::MapRow(const uint8_t* Pixels, size_t Width, uint8_t* Indices, const uint8_t* Hints,
                             size_t Hinted) {
  if (Width == 0)
    return 0;
  // One loop for each kind of matching, so that the choice is not made again for every pixel.
  if (Adapt) {
    TNearestIndex& Near = Nearest.front();
    return Map(Pixels, Width, Indices, Hints, Hinted, [&Near](const uint8_t* Pixel) { return Near.Find(Pixel); });
  }
  return Map(Pixels, Width, Indices, Hints, Hinted, [this](const uint8_t* Pixel) { return Exact.Find(Pixel); });
}

template <typename TFind>
size_t TColorMatcher::Map(const uint8_t* Pixels, size_t Width, uint8_t* Indices, const uint8_t* Hints,
                          size_t Hinted, TFind&& Find) {
  // Exact matching gives entry 0 to a pixel of entry 0's colour, or to one of a colour that no
  // entry has: a pixel lost.
  // Held in locals: the stores to Indices may alias any byte, so members would be loaded anew for
  // every pixel.
  const bool Exactly = !Adapt;
  const uint32_t ZeroColor = Colors[0];
  const auto Lost = [Exactly, ZeroColor](uint8_t Index, const uint8_t* Pixel) {
    return Exactly && Index == 0 && PixelColor(Pixel) != ZeroColor;
  };
  size_t LostCount = 0;
  size_t X = 0;
  const size_t Held = Hints ? std::min(Hinted, Width) : 0;
  if (Held > 0) {
    // A hinted pixel takes its hint when its colour is the hint's, as most do where a page is
    // refreshed from a picture little changed, and its match otherwise. The match depends on the
    // colour alone, so the last one is kept for the pixels of that colour after it: a run of equal
    // pixels is matched once.
    // A pixel followed by another in the row is read as one word of 4 bytes (Words); the row's
    // last pixel, whose fourth byte may lie past the row's memory, by its 3 bytes (Colors).
    const uint32_t* const EntryWords = Words;
    const uint32_t* const EntryColors = Colors;
    const uint32_t Mask = WordMask;
    const uint32_t ZeroWord = Words[0];
    constexpr uint32_t NoColor = ~uint32_t{0};  // no pixel's word: the mask leaves a byte 0
    uint32_t MatchedColor = NoColor;
    uint8_t Matched = 0;
    // Pixels at entry 0 whose colour is not entry 0's; lost ones under exact matching. A pixel
    // that takes its hint has the hint's colour, so only a matched one can be such a pixel.
    size_t Zeros = 0;
    const size_t Words4 = std::min(Held, Width - 1);
    for (; X < Words4; ++X) {
      const uint8_t* Pixel = Pixels + 3 * X;
      uint32_t Word;
      std::memcpy(&Word, Pixel, 4);
      Word &= Mask;
      uint8_t Index = Hints[X];
      if (EntryWords[Index] != Word) {
        if (Word != MatchedColor) {
          Matched = Find(Pixel);
          MatchedColor = Word;
        }
        Index = Matched;
        Zeros += Index == 0 && Word != ZeroWord;
      }
      Indices[X] = Index;
    }
    if (X < Held) {
      const uint8_t* Pixel = Pixels + 3 * X;
      const uint32_t Color = PixelColor(Pixel);
      uint8_t Index = Hints[X];
      if (EntryColors[Index] != Color) {
        Index = Find(Pixel);
        Zeros += Index == 0 && Color != ZeroColor;
      }
      Indices[X] = Index;
      ++X;
    }
    if (Exactly)
      LostCount += Zeros;
    if (X == Width)
      return LostCount;
  }
  // The pixels without hints. A nearest lookup costs about as little as the comparison with the
  // pixel before, and skips the branch that photos, rarely repeating a pixel, cannot predict. Under
  // exact matching a run of equal pixels shares the answer of its first, lost or not.
  if (Adapt) {
    Nearest.front().FindAll(Pixels + 3 * X, Width - X, Indices + X);
    return 0;
  }
  uint8_t Last = Find(Pixels + 3 * X);
  bool LastLost = Lost(Last, Pixels + 3 * X);
  LostCount += LastLost;
  Indices[X] = Last;
  for (++X; X < Width;) {
    const size_t Same = SameRun(Pixels, 3 * X, 3 * Width);
    if (Same > 0) {
      std::memset(Indices + X, Last, Same);
      X += Same;
      if (LastLost)
        LostCount += Same;
      continue;
    }
    Last = Find(Pixels + 3 * X);
    LastLost = Lost(Last, Pixels + 3 * X);
    LostCount += LastLost;
    Indices[X++] = Last;
  }
  return LostCount;
}
