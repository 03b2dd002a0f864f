// The lookup of pages by name: from a name to the first live slot of the page table that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A page's name as the page table holds it: a loaded page's name is its number's,
// PageName(Number), and is spelled out only when asked for, so that loading builds no text per
// page; any other page has Number -1 and its name in Text. A page's name never changes.
struct TPageName {
  std::string Text;
  int Number = -1;
};

// An index of the names of the page table's slots, where names have keys (NamesHaveKeys; where
// they have none it holds nothing, and the table compares names one by one). Its owner makes it
// anew whenever slots are renumbered (Reset or Renumber, then Add for every slot from RunSlots on,
// in order), and tells it of each slot that it appends (Add) or removes (Remove), so that lookups
// (Find) only read it.
//
// A loaded page is found by the number that a name spells. The run: the first RunSlots slots hold
// the pages numbered 0 … RunNumbers - 1 in that order, but for those dropped from the table (bits
// in Dropped, with the counts of dropped numbers before each word in DroppedBefore), so that a run
// page's slot is its number less the dropped numbers below it. The run numbers of no live page,
// dropped or removed but still in their slots, are bits in Absent, so that a lookup tests one bit.
// Beyond the run, SlotOfNumber gives a numbered page's slot, or -1 where the page is gone. Every
// other page is in an open-addressing table from name keys to the chain of live slots of that key
// in slot order, linked through NextSame; each entry keeps the text of one name of its key for
// comparing. Linear probing, at most half full, with entries shifted back on erasure, so that
// thousands of deletions leave no debris.
class TPageNameIndex {
public:
  // Empties the index for a table whose first RunNumbers slots hold the pages numbered 0, 1, … in
  // that order.
  void Reset(int RunNumbers);
  // Starts the index anew after the table dropped the slots of every removed page, keeping the
  // order of the others, and then possibly reordered the slots of the run pages numbered RunLimit
  // and on: the run keeps the pages numbered below RunLimit.
  void Renumber(int RunLimit);
  // The count of slots that the run fills; Add gives the slots behind them.
  int RunSlots() const { return RunNumbers - DroppedCount; }
  // The page of slot Slot, one past every slot given so far, has the name Name.
  void Add(int Slot, const TPageName& Name);
  // The page of slot Slot, of the name Name, is gone.
  void Remove(int Slot, const TPageName& Name);
  // The first live slot whose name has the key of Name, or -1.
  int Find(const std::string& Name) const;
  // Find and Remove of the slot found in one step, for deleting by name: the first live slot
  // whose name has the key of Name, which the index then holds no longer, or -1.
  int Take(const std::string& Name);

private:
  // One entry of the name table: the hash of a name key, a name of that key, and the head and
  // tail of the chain of live slots with that key. Head is -1 in a free entry.
  struct TEntry {
    uint32_t Hash = 0;
    int Head = -1;
    int Tail = -1;
    std::string Key;
  };

  void EmptyBeyondRun();
  size_t Home(uint32_t Hash) const;
  size_t Probe(uint32_t Hash, const std::string& Name) const;
  void Grow();
  void Erase(size_t At);

  // Where the first live slot of a name is indexed: Slot (-1 for none), and either the number of
  // a loaded page (Number, Entry NoEntry) or the table entry whose chain it heads (Entry).
  static constexpr size_t NoEntry = SIZE_MAX;
  struct TPlace {
    int Slot = -1;
    int Number = -1;
    size_t Entry = NoEntry;
  };
  TPlace Locate(const std::string& Name) const;
  // The loaded page numbered Number is gone.
  void RemoveNumber(int Number);
  // The head of the chain of entry At is gone.
  void RemoveHead(size_t At);

  int RunNumbers = 0;
  int DroppedCount = 0;
  std::vector<uint64_t> Dropped;  // a bit for each run number, or none while none is dropped
  std::vector<int> DroppedBefore;
  std::vector<uint64_t> Absent;  // a bit for each run number, or none while every one is live
  std::vector<int> SlotOfNumber;
  std::vector<TEntry> Table;  // a power of two entries, or none
  int Shift = 32;  // 32 - log2 of the table's size: a hash's home is its top bits
  size_t Used = 0;
  std::vector<int> NextSame;
};
