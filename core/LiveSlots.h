// The positions of a table's live slots while removed slots are still in it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

// One bit a slot, set while the slot is live, and the count of live slots in each block of
// BlockWords words, so that removing or appending a slot takes a few steps, and a position's slot
// or a slot's position a walk over at most the blocks and one block's words.
class TLiveSlots {
public:
  // Count slots, all live.
  void Start(size_t Count);
  void Clear();
  // One more live slot behind the others.
  void Append();
  // The live slot Slot is removed.
  void Remove(size_t Slot) {
    assert(Slot < Slots && (Bits[Slot / 64] >> (Slot % 64) & 1) != 0);
    Bits[Slot / 64] &= ~(uint64_t{1} << (Slot % 64));
    --BlockLive[Slot / BlockSlots];
  }
  // The slot of the live slot at Position (counting live slots from 0); Position must be below
  // the count of live slots.
  size_t SlotAt(size_t Position) const;
  // The count of live slots before slot Slot.
  size_t LiveBefore(size_t Slot) const;

private:
  static constexpr size_t BlockWords = 64;
  static constexpr size_t BlockSlots = BlockWords * 64;
  std::vector<uint64_t> Bits;
  std::vector<size_t> BlockLive;
  size_t Slots = 0;
};
