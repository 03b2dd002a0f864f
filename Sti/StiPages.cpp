// The page table: positions, names and the lookup of pages by name.
#include "Sti/Sti.h"

#include "platform/Text.h"

#include <algorithm>
#include <cassert>

int TSti::PageCount() const {
  return static_cast<int>(Pages.size()) - Removals;
}

const TStiRecord& TSti::Record(int Index) const {
  Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  return Pages[static_cast<size_t>(Index)].Record;
}

TStiRecord& TSti::Record(int Index) {
  Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  return Pages[static_cast<size_t>(Index)].Record;
}

const std::string& TSti::Name(int Index) const {
  Compact();
  assert(Index >= 0 && Index < static_cast<int>(Pages.size()));
  return Pages[static_cast<size_t>(Index)].Name;
}

TPageSize TSti::PictureSize(int Index) const {
  const TStiRecord& Page = Record(Index);
  // A 16-bit image's one record holds no size: its picture is the header's.
  if (IsRgb())
    return {HeaderWidth(), HeaderHeight()};
  return {Page.Width, Page.Height};
}

void TSti::ClearPages() {
  Pages.clear();
  TrailingBytes = TPageData();
  Removals = 0;
  Indexed = false;
  Chains.clear();
  NextSame.clear();
}

void TSti::Compact() const {
  if (Removals == 0)
    return;
  Pages.erase(std::remove_if(Pages.begin(), Pages.end(), [](const TPage& Page) { return Page.Removed; }),
              Pages.end());
  Removals = 0;
  // The slots were renumbered; the next lookup indexes the names anew.
  Indexed = false;
  Chains.clear();
  NextSame.clear();
}

void TSti::LinkSlot(const std::string& Key, int Slot) const {
  const auto Found = Chains.find(Key);
  if (Found == Chains.end()) {
    Chains.emplace(Key, TChain{Slot, Slot});
  } else {
    NextSame[static_cast<size_t>(Found->second.Tail)] = Slot;
    Found->second.Tail = Slot;
  }
}

void TSti::IndexNames() const {
  if (Indexed)
    return;
  Chains.clear();
  NextSame.assign(Pages.size(), -1);
  std::string Key;
  for (size_t Slot = 0; Slot < Pages.size(); ++Slot) {
    if (Pages[Slot].Removed)
      continue;
    NameKey(Pages[Slot].Name, Key);
    LinkSlot(Key, static_cast<int>(Slot));
  }
  Indexed = true;
}

int TSti::FindSlot(const std::string& Name) const {
  std::string Wanted;
  if (NameKey(Name, Wanted)) {
    // Equal keys mean equal names, and a chain lists its slots in table order: its head is the
    // first page of the name.
    IndexNames();
    const auto Found = Chains.find(Wanted);
    return Found == Chains.end() ? -1 : Found->second.Head;
  }
  // Without keys (the system's locale comparison) the names are compared one by one.
  for (size_t Slot = 0; Slot < Pages.size(); ++Slot)
    if (!Pages[Slot].Removed && SameName(Pages[Slot].Name, Name))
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
  std::string Key;
  NameKey(Page.Name, Key);
  const auto Found = Chains.find(Key);
  TChain& Links = Found->second;
  const int Next = NextSame[static_cast<size_t>(Slot)];
  // DeletePage removes the first page of a name, the head of its chain; only DeletePageAt walks.
  if (Links.Head == Slot) {
    if (Next < 0)
      Chains.erase(Found);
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
  if (IsRgb())
    return Result::RgbImage;
  const int Slot = FindSlot(Name);
  if (Slot < 0)
    return Result::NoSuchPage;
  RemoveSlot(Slot);
  return Result::Ok;
}

TResult TSti::DeletePageAt(int Index) {
  if (IsRgb())
    return Result::RgbImage;
  if (Index < 0 || Index >= PageCount())
    return Result::IndexRange;
  Compact();
  RemoveSlot(Index);
  return Result::Ok;
}

TResult TSti::AppendPage(const std::string& Name, TStiRecord Page) {
  if (PageCount() >= MaxPages)
    return Result::IndexRange;
  Pages.push_back(TPage{Name, std::move(Page), false});
  if (Indexed) {
    NextSame.push_back(-1);
    std::string Key;
    NameKey(Name, Key);
    LinkSlot(Key, static_cast<int>(Pages.size() - 1));
  }
  return Result::Ok;
}
