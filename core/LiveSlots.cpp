// The live slots of a table: bits, and counts of blocks of them.
#include "core/LiveSlots.h"

#include <cassert>

namespace {

int CountBits(uint64_t Word) {
  return __builtin_popcountll(Word);
}

}  // namespace

void TLiveSlots::Start(size_t Count) {
  Slots = Count;
  // Bits past Count are left clear, because Append later ORs into this last word; with Count 70
  // the second word is 0b111111.
  Bits.assign((Count + 63) / 64, ~uint64_t{0});
  if (Count % 64 != 0)
    Bits.back() = (uint64_t{1} << (Count % 64)) - 1;
  BlockLive.assign((Count + BlockSlots - 1) / BlockSlots, BlockSlots);
  if (Count % BlockSlots != 0)
    BlockLive.back() = Count % BlockSlots;
}

void TLiveSlots::Clear() {
  Bits.clear();
  BlockLive.clear();
  Slots = 0;
}

void TLiveSlots::Append() {
  // A new word or block starts exactly when Slots reaches a multiple of its size.
  if (Slots % 64 == 0)
    Bits.push_back(0);
  if (Slots % BlockSlots == 0)
    BlockLive.push_back(0);
  Bits.back() |= uint64_t{1} << (Slots % 64);
  ++BlockLive.back();
  ++Slots;
}

size_t TLiveSlots::LiveBefore(size_t Slot) const {
  size_t Count = 0;
  const size_t Block = Slot / BlockSlots;
  // Whole blocks before Slot's block are summed from their counts, then the words of its own block
  // before Slot's word, then the word's bits below Slot.
  for (size_t B = 0; B < Block; ++B)
    Count += BlockLive[B];
  for (size_t W = Block * BlockWords; W < Slot / 64; ++W)
    Count += static_cast<size_t>(CountBits(Bits[W]));
  if (Slot % 64 != 0)
    Count += static_cast<size_t>(CountBits(Bits[Slot / 64] & ((uint64_t{1} << (Slot % 64)) - 1)));
  return Count;
}

size_t TLiveSlots::SlotAt(size_t Position) const {
  size_t Left = Position;
  size_t Block = 0;
  // Skips whole blocks until the block that holds the live slot numbered Left is reached.
  while (BlockLive[Block] <= Left)
    Left -= BlockLive[Block++];
  size_t W = Block * BlockWords;
  for (;; ++W) {
    const size_t Live = static_cast<size_t>(CountBits(Bits[W]));
    if (Live > Left)
      break;
    Left -= Live;
  }
  // The live bit numbered Left within the word.
  uint64_t Word = Bits[W];
  for (; Left > 0; --Left)
    Word &= Word - 1;
  return W * 64 + static_cast<size_t>(__builtin_ctzll(Word));
}
