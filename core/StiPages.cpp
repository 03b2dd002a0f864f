// The page table: positions, names and the lookup of pages by name.
#include "core/Sti.h"

#include "core/Text.h"

#include <algorithm>
#include <cassert>
#include <limits>

int TSti::PositionOf(int Slot) const {
  return Removals == 0 ? Slot : static_cast<int>(Live.LiveBefore(static_cast<size_t>(Slot)));
}

std::string TSti::Name(int Index) const {
  const TPageName& Name = Pages[SlotOf(Index)].Name;
  return Name.Number >= 0 ? PageName(Name.Number) : Name.Text;
}

std::string_view TSti::NameText(int Index, char (&Spelled)[PageNameCapacity]) const {
  const TPageName& Name = Pages[SlotOf(Index)].Name;
  if (Name.Number >= 0)
    return std::string_view(Spelled, WritePageName(Name.Number, Spelled));
  return Name.Text;
}

TPageSize TSti::PictureSize(int Index) const {
  const TStiRecord& Page = Record(Index);
  // A 16-bit image's one record holds no size: its picture is the header's.
  if (Is16Bit())
    return {HeaderWidth(), HeaderHeight()};
  return {Page.Width, Page.Height};
}

void TSti::SlotsRenumbered(int RunLimit) {
  assert(Removals == 0);
  Live.Clear();
  Names.Renumber(RunLimit);
  for (size_t Slot = static_cast<size_t>(Names.RunSlots()); Slot < Pages.size(); ++Slot)
    Names.Add(static_cast<int>(Slot), Pages[Slot].Name);
}

void TSti::ClearPages() {
  Pages.clear();
  TrailingBytes = TPageData();
  Removals = 0;
  Names.Reset(0);
  SlotsRenumbered(0);
}

void TSti::Compact() {
  if (Removals == 0)
    return;
  // The pages keep their order, the loaded ones among them.
  const auto IsRemoved = [](const TPage& Page) { return Page.Removed; };
  Pages.erase(std::remove_if(Pages.begin(), Pages.end(), IsRemoved), Pages.end());
  Removals = 0;
  SlotsRenumbered(std::numeric_limits<int>::max());
}

int TSti::FindSlot(const std::string& Name) const {
  if (NamesHaveKeys())
    return Names.Find(Name);
  // Without keys (the system's locale comparison) the names are compared one by one.
  for (size_t Slot = 0; Slot < Pages.size(); ++Slot) {
    const TPage& Page = Pages[Slot];
    if (Page.Removed)
      continue;
    if (SameName(Page.Name.Number >= 0 ? PageName(Page.Name.Number) : Page.Name.Text, Name))
      return static_cast<int>(Slot);
  }
  return -1;
}

int TSti::FindPage(const std::string& Name) const {
  const int Slot = FindSlot(Name);
  return Slot < 0 ? -1 : PositionOf(Slot);
}

inline void TSti::RemoveSlot(size_t Slot) {
  if (Removals == 0)
    Live.Start(Pages.size());
  TPage& Page = Pages[Slot];
  assert(!Page.Removed);
  Page.Removed = true;
  ++Removals;
  Live.Remove(Slot);
}

TResult TSti::DeletePage(const std::string& Name) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  // Where names have keys, the index finds the page and lets go of it in one step.
  const int Slot = NamesHaveKeys() ? Names.Take(Name) : FindSlot(Name);
  if (Slot < 0)
    return TResultCode::NoSuchPage;
  RemoveSlot(static_cast<size_t>(Slot));
  return TResultCode::Ok;
}

TResult TSti::DeletePageAt(int Index) {
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  const size_t Slot = SlotOf(Index);
  RemoveSlot(Slot);
  Names.Remove(static_cast<int>(Slot), Pages[Slot].Name);
  return TResultCode::Ok;
}

TResult TSti::AppendPage(const std::string& Name, TStiRecord Page) {
  if (PageCount() >= MaxPages)
    return TResultCode::PageTableFull;
  Pages.push_back(TPage{TPageName{Name, -1}, std::move(Page), false});
  if (Removals != 0)
    Live.Append();
  Names.Add(static_cast<int>(Pages.size() - 1), Pages.back().Name);
  return TResultCode::Ok;
}

TResult TSti::MovePage(int From, int To) {
  const int Count = PageCount();
  if (From < 0 || From >= Count || To < 0 || To >= Count)
    return TResultCode::NoSuchPosition;
  if (From == To)
    return TResultCode::Ok;
  Compact();
  // The loaded pages in the slots before the first one moved stay in their order.
  const int First = std::min(From, To);
  const int RunLimit = First < Names.RunSlots() ? Pages[static_cast<size_t>(First)].Name.Number
                                                : std::numeric_limits<int>::max();
  const auto Slot = [this](int Position) { return Pages.begin() + Position; };
  if (From < To)
    std::rotate(Slot(From), Slot(From + 1), Slot(To + 1));
  else
    std::rotate(Slot(To), Slot(From), Slot(From + 1));
  SlotsRenumbered(RunLimit);
  return TResultCode::Ok;
}
