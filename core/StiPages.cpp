// The page table: positions, names and the lookup of pages by name.
#include "core/Sti.h"

#include "core/Text.h"

#include <algorithm>
#include <cassert>

int TSti::PageCount() const {
  return static_cast<int>(Pages.size()) - Removals;
}

const TStiRecord& TSti::Record(int Index) const {
  if (Removals != 0)
    Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  return Pages[static_cast<size_t>(Index)].Record;
}

TStiRecord& TSti::Record(int Index) {
  if (Removals != 0)
    Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  return Pages[static_cast<size_t>(Index)].Record;
}

const std::string& TSti::Name(int Index) const {
  if (Removals != 0)
    Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  return SpelledName(static_cast<size_t>(Index));
}

std::string_view TSti::NameText(int Index, char (&Spelled)[PageNameCapacity]) const {
  if (Removals != 0)
    Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  const TPage& Page = Pages[static_cast<size_t>(Index)];
  if (Page.Number >= 0)
    return std::string_view(Spelled, WritePageName(Page.Number, Spelled));
  return Page.Name;
}

const std::string& TSti::SpelledName(size_t Slot) const {
  TPage& Page = Pages[Slot];
  // A page's name is never empty while it is still its number's.
  if (Page.Number >= 0 && Page.Name.empty()) {
    char Text[PageNameCapacity];
    Page.Name.assign(Text, WritePageName(Page.Number, Text));
  }
  return Page.Name;
}

TPageSize TSti::PictureSize(int Index) const {
  const TStiRecord& Page = Record(Index);
  // A 16-bit image's one record holds no size: its picture is the header's.
  if (Is16Bit())
    return {HeaderWidth(), HeaderHeight()};
  return {Page.Width, Page.Height};
}

void TSti::ClearPages() {
  Pages.clear();
  TrailingBytes = TPageData();
  Removals = 0;
  NumbersInPlace = 0;
  Indexed = false;
  SlotOfNumber.clear();
  NameTable.clear();
  NextSame.clear();
}

void TSti::Compact() const {
  if (Removals == 0)
    return;
  const auto IsRemoved = [](const TPage& Page) { return Page.Removed; };
  const auto FirstRemoved = std::find_if(Pages.begin(), Pages.end(), IsRemoved);
  // The pages before the first removed one keep their slots.
  NumbersInPlace = std::min(NumbersInPlace, static_cast<int>(FirstRemoved - Pages.begin()));
  Pages.erase(std::remove_if(FirstRemoved, Pages.end(), IsRemoved), Pages.end());
  Removals = 0;
  // The slots were renumbered; the next lookup indexes the names anew.
  Indexed = false;
  SlotOfNumber.clear();
  NameTable.clear();
  NextSame.clear();
}

// The name index.

size_t TSti::ProbeName(uint32_t Hash, const std::string& Name) const {
  // The entry of Name's key, or the free entry where it would go.
  const size_t Mask = NameTable.size() - 1;
  for (size_t At = static_cast<size_t>((Hash * 2654435769u) >> NameShift);; At = (At + 1) & Mask) {
    const TNameEntry& Entry = NameTable[At];
    if (Entry.Head < 0)
      return At;
    if (Entry.Hash != Hash)
      continue;
    const std::string& Other = Pages[static_cast<size_t>(Entry.Head)].Name;
    if (EqualNameKeys(Other.data(), Other.size(), Name.data(), Name.size()))
      return At;
  }
}

void TSti::GrowNameTable() const {
  std::vector<TNameEntry> Old(NameTable.size() * 2, TNameEntry{0, -1, -1});
  Old.swap(NameTable);
  --NameShift;
  const size_t Mask = NameTable.size() - 1;
  for (const TNameEntry& Entry : Old) {
    if (Entry.Head < 0)
      continue;
    size_t At = static_cast<size_t>((Entry.Hash * 2654435769u) >> NameShift);
    while (NameTable[At].Head >= 0)
      At = (At + 1) & Mask;
    NameTable[At] = Entry;
  }
}

void TSti::EraseNameEntry(size_t At) const {
  // Each entry behind the erased one, up to the next free entry, moves into the hole unless its
  // home lies cyclically after the hole, where a probe for it would then no longer pass.
  const size_t Mask = NameTable.size() - 1;
  size_t Hole = At;
  for (size_t Next = (Hole + 1) & Mask; NameTable[Next].Head >= 0; Next = (Next + 1) & Mask) {
    const size_t Home = static_cast<size_t>((NameTable[Next].Hash * 2654435769u) >> NameShift);
    if (((Next - Home) & Mask) >= ((Next - Hole) & Mask)) {
      NameTable[Hole] = NameTable[Next];
      Hole = Next;
    }
  }
  NameTable[Hole] = TNameEntry{0, -1, -1};
  --NamesUsed;
}

void TSti::LinkSlot(int Slot) const {
  const std::string& Name = Pages[static_cast<size_t>(Slot)].Name;
  const uint32_t Hash = NameKeyHash(Name.data(), Name.size());
  TNameEntry& Entry = NameTable[ProbeName(Hash, Name)];
  if (Entry.Head >= 0) {
    NextSame[static_cast<size_t>(Entry.Tail)] = Slot;
    Entry.Tail = Slot;
    return;
  }
  Entry = TNameEntry{Hash, Slot, Slot};
  if (++NamesUsed * 2 > NameTable.size())
    GrowNameTable();
}

void TSti::IndexNames() const {
  if (Indexed)
    return;
  // Only the slots behind those of numbers in place are looked at. Both tables grow as needed.
  SlotOfNumber.clear();
  NameTable.assign(16, TNameEntry{0, -1, -1});
  NameShift = 28;
  NamesUsed = 0;
  NextSame.assign(Pages.size(), -1);
  for (size_t Slot = static_cast<size_t>(NumbersInPlace); Slot < Pages.size(); ++Slot) {
    const TPage& Page = Pages[Slot];
    if (Page.Removed)
      continue;
    if (Page.Number < 0) {
      LinkSlot(static_cast<int>(Slot));
      continue;
    }
    const size_t Number = static_cast<size_t>(Page.Number);
    if (Number >= SlotOfNumber.size())
      SlotOfNumber.resize(Number + 1, -1);
    assert(SlotOfNumber[Number] < 0);
    SlotOfNumber[Number] = static_cast<int>(Slot);
  }
  Indexed = true;
}

int TSti::FindSlot(const std::string& Name) const {
  if (NamesHaveKeys()) {
    // Equal keys mean equal names. The first page of the name is the loaded page of the number
    // that the name spells or the head of the chain of its key, whichever comes first: a chain
    // lists its slots in table order.
    IndexNames();
    int Found = -1;
    const int Number = PageNameIndex(Name.data(), Name.size());
    if (Number >= 0 && Number < NumbersInPlace)
      Found = Pages[static_cast<size_t>(Number)].Removed ? -1 : Number;
    else if (Number >= 0 && static_cast<size_t>(Number) < SlotOfNumber.size())
      Found = SlotOfNumber[static_cast<size_t>(Number)];
    if (NamesUsed != 0) {
      const int Head = NameTable[ProbeName(NameKeyHash(Name.data(), Name.size()), Name)].Head;
      if (Head >= 0 && (Found < 0 || Head < Found))
        Found = Head;
    }
    return Found;
  }
  // Without keys (the system's locale comparison) the names are compared one by one.
  for (size_t Slot = 0; Slot < Pages.size(); ++Slot)
    if (!Pages[Slot].Removed && SameName(SpelledName(Slot), Name))
      return static_cast<int>(Slot);
  return -1;
}

int TSti::FindPage(const std::string& Name) const {
  Compact();
  return FindSlot(Name);
}

void TSti::RemoveSlot(int Slot) {
  TPage& Page = Pages[static_cast<size_t>(Slot)];
  Page.Removed = true;
  ++Removals;
  if (!Indexed)
    return;
  if (Page.Number >= 0) {
    if (Page.Number >= NumbersInPlace)
      SlotOfNumber[static_cast<size_t>(Page.Number)] = -1;
    return;
  }
  const size_t At = ProbeName(NameKeyHash(Page.Name.data(), Page.Name.size()), Page.Name);
  TNameEntry& Links = NameTable[At];
  const int Next = NextSame[static_cast<size_t>(Slot)];
  // DeletePage removes the first page of a name, the head of its chain; only DeletePageAt walks.
  if (Links.Head == Slot) {
    if (Next < 0)
      EraseNameEntry(At);
    else
      Links.Head = Next;
    return;
  }
  int Before = Links.Head;
  while (NextSame[static_cast<size_t>(Before)] != Slot)
    Before = NextSame[static_cast<size_t>(Before)];
  NextSame[static_cast<size_t>(Before)] = Next;
  if (Links.Tail == Slot)
    Links.Tail = Before;
}

TResult TSti::DeletePage(const std::string& Name) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  const int Slot = FindSlot(Name);
  if (Slot < 0)
    return TResultCode::NoSuchPage;
  RemoveSlot(Slot);
  return TResultCode::Ok;
}

TResult TSti::DeletePageAt(int Index) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  Compact();
  RemoveSlot(Index);
  return TResultCode::Ok;
}

TResult TSti::AppendPage(const std::string& Name, TStiRecord Page) {
  if (PageCount() >= MaxPages)
    return TResultCode::PageTableFull;
  Pages.push_back(TPage{Name, std::move(Page), -1, false});
  if (Indexed) {
    NextSame.push_back(-1);
    LinkSlot(static_cast<int>(Pages.size() - 1));
  }
  return TResultCode::Ok;
}

TResult TSti::MovePage(int From, int To) {
  const int Count = PageCount();
  if (From < 0 || From >= Count || To < 0 || To >= Count)
    return TResultCode::NoSuchPosition;
  if (From == To)
    return TResultCode::Ok;
  Compact();
  const auto Slot = [this](int Position) { return Pages.begin() + Position; };
  if (From < To)
    std::rotate(Slot(From), Slot(From + 1), Slot(To + 1));
  else
    std::rotate(Slot(To), Slot(From), Slot(From + 1));
  // The slots before the first one moved keep their pages; the index is built anew on the next lookup.
  NumbersInPlace = std::min(NumbersInPlace, std::min(From, To));
  Indexed = false;
  SlotOfNumber.clear();
  NameTable.clear();
  NextSame.clear();
  return TResultCode::Ok;
}
