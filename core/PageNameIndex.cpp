// The name index of the page table.
#include "core/PageNameIndex.h"

#include "core/StiFormat.h"
#include "core/Text.h"

#include <algorithm>
#include <cassert>

namespace {

bool HasBit(const std::vector<uint64_t>& Bits, int Number) {
  const size_t At = static_cast<size_t>(Number);
  return At / 64 < Bits.size() && (Bits[At / 64] >> (At % 64) & 1) != 0;
}

}  // namespace

void TPageNameIndex::EmptyBeyondRun() {
  SlotOfNumber.clear();
  Table.clear();
  Shift = 32;
  Used = 0;
  NextSame.clear();
}

void TPageNameIndex::Reset(int Numbers) {
  RunNumbers = Numbers;
  DroppedCount = 0;
  Dropped.clear();
  DroppedBefore.clear();
  Absent.clear();
  EmptyBeyondRun();
}

void TPageNameIndex::Renumber(int RunLimit) {
  // The run pages removed are dropped now: every absent number is a dropped one. The counts before
  // each word follow.
  RunNumbers = std::min(RunNumbers, RunLimit);
  if (!Absent.empty()) {
    Absent.resize((static_cast<size_t>(RunNumbers) + 63) / 64);
    if (RunNumbers % 64 != 0)
      Absent.back() &= (uint64_t{1} << (RunNumbers % 64)) - 1;
  }
  Dropped = Absent;
  DroppedBefore.resize(Dropped.size());
  int Count = 0;
  for (size_t W = 0; W < Dropped.size(); ++W) {
    DroppedBefore[W] = Count;
    Count += __builtin_popcountll(Dropped[W]);
  }
  DroppedCount = Count;
  EmptyBeyondRun();
}

size_t TPageNameIndex::Home(uint32_t Hash) const {
  return static_cast<size_t>((Hash * 2654435769u) >> Shift);
}

size_t TPageNameIndex::Probe(uint32_t Hash, const std::string& Name) const {
  // The entry of Name's key, or the free entry where it would go.
  const size_t Mask = Table.size() - 1;
  for (size_t At = Home(Hash);; At = (At + 1) & Mask) {
    const TEntry& Entry = Table[At];
    if (Entry.Head < 0)
      return At;
    if (Entry.Hash == Hash && EqualNameKeys(Entry.Key.data(), Entry.Key.size(), Name.data(), Name.size()))
      return At;
  }
}

void TPageNameIndex::Grow() {
  std::vector<TEntry> Old(Table.size() * 2);
  Old.swap(Table);
  --Shift;
  const size_t Mask = Table.size() - 1;
  for (TEntry& Entry : Old) {
    if (Entry.Head < 0)
      continue;
    size_t At = Home(Entry.Hash);
    while (Table[At].Head >= 0)
      At = (At + 1) & Mask;
    Table[At] = std::move(Entry);
  }
}

void TPageNameIndex::Erase(size_t At) {
  // Each entry behind the erased one, up to the next free entry, moves into the hole unless its
  // home lies cyclically after the hole, where a probe for it would then no longer pass.
  const size_t Mask = Table.size() - 1;
  size_t Hole = At;
  for (size_t Next = (Hole + 1) & Mask; Table[Next].Head >= 0; Next = (Next + 1) & Mask) {
    if (((Next - Home(Table[Next].Hash)) & Mask) >= ((Next - Hole) & Mask)) {
      Table[Hole] = std::move(Table[Next]);
      Hole = Next;
    }
  }
  Table[Hole] = TEntry();
  --Used;
}

void TPageNameIndex::Add(int Slot, const TPageName& Name) {
  if (!NamesHaveKeys())
    return;
  assert(Slot >= RunSlots());
  if (Name.Number >= 0) {
    assert(Name.Number >= RunNumbers);
    const size_t Number = static_cast<size_t>(Name.Number);
    if (Number >= SlotOfNumber.size())
      SlotOfNumber.resize(std::max(Number + 1, SlotOfNumber.size() * 2), -1);
    assert(SlotOfNumber[Number] < 0);
    SlotOfNumber[Number] = Slot;
    return;
  }
  if (static_cast<size_t>(Slot) >= NextSame.size())
    NextSame.resize(static_cast<size_t>(Slot) + 1, -1);
  NextSame[static_cast<size_t>(Slot)] = -1;
  if (Table.empty()) {
    Table.resize(16);
    Shift = 28;
  }
  const std::string& Text = Name.Text;
  const uint32_t Hash = NameKeyHash(Text.data(), Text.size());
  TEntry& Entry = Table[Probe(Hash, Text)];
  if (Entry.Head >= 0) {
    NextSame[static_cast<size_t>(Entry.Tail)] = Slot;
    Entry.Tail = Slot;
    return;
  }
  Entry.Hash = Hash;
  Entry.Head = Slot;
  Entry.Tail = Slot;
  Entry.Key = Text;
  if (++Used * 2 > Table.size())
    Grow();
}

inline void TPageNameIndex::RemoveNumber(int Number) {
  if (Number < RunNumbers) {
    if (Absent.empty())
      Absent.resize((static_cast<size_t>(RunNumbers) + 63) / 64);
    Absent[static_cast<size_t>(Number) / 64] |= uint64_t{1} << (Number % 64);
  } else {
    SlotOfNumber[static_cast<size_t>(Number)] = -1;
  }
}

void TPageNameIndex::RemoveHead(size_t At) {
  TEntry& Links = Table[At];
  const int Next = NextSame[static_cast<size_t>(Links.Head)];
  if (Next < 0)
    Erase(At);
  else
    Links.Head = Next;
}

void TPageNameIndex::Remove(int Slot, const TPageName& Name) {
  if (!NamesHaveKeys())
    return;
  if (Name.Number >= 0) {
    RemoveNumber(Name.Number);
    return;
  }
  const std::string& Text = Name.Text;
  const size_t At = Probe(NameKeyHash(Text.data(), Text.size()), Text);
  TEntry& Links = Table[At];
  assert(Links.Head >= 0);
  if (Links.Head == Slot) {
    RemoveHead(At);
    return;
  }
  // Only deleting by position removes a slot behind the head of its chain.
  int Before = Links.Head;
  while (NextSame[static_cast<size_t>(Before)] != Slot)
    Before = NextSame[static_cast<size_t>(Before)];
  NextSame[static_cast<size_t>(Before)] = NextSame[static_cast<size_t>(Slot)];
  if (Links.Tail == Slot)
    Links.Tail = Before;
}

inline TPageNameIndex::TPlace TPageNameIndex::Locate(const std::string& Name) const {
  assert(NamesHaveKeys());
  // Equal keys mean equal names. The first page of the name is the loaded page of the number that
  // the name spells or the head of the chain of its key, whichever comes first: a chain lists its
  // slots in slot order.
  TPlace Place;
  const int Number = PageNameIndex(Name.data(), Name.size());
  if (Number >= 0 && Number < RunNumbers) {
    if (!HasBit(Absent, Number)) {
      const size_t Word = static_cast<size_t>(Number) / 64;
      Place.Slot = Number;
      if (Word < Dropped.size())
        Place.Slot -= DroppedBefore[Word] + __builtin_popcountll(Dropped[Word] & ((uint64_t{1} << (Number % 64)) - 1));
    }
  } else if (Number >= 0 && static_cast<size_t>(Number) < SlotOfNumber.size()) {
    Place.Slot = SlotOfNumber[static_cast<size_t>(Number)];
  }
  if (Place.Slot >= 0)
    Place.Number = Number;
  if (Used != 0) {
    const size_t At = Probe(NameKeyHash(Name.data(), Name.size()), Name);
    const int Head = Table[At].Head;
    if (Head >= 0 && (Place.Slot < 0 || Head < Place.Slot))
      Place = TPlace{Head, -1, At};
  }
  return Place;
}

int TPageNameIndex::Find(const std::string& Name) const {
  return Locate(Name).Slot;
}

int TPageNameIndex::Take(const std::string& Name) {
  const TPlace Place = Locate(Name);
  if (Place.Entry != NoEntry)
    RemoveHead(Place.Entry);
  else if (Place.Slot >= 0)
    RemoveNumber(Place.Number);
  return Place.Slot;
}
