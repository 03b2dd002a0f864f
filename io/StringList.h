// The front end's list of names: an ordered, unsorted list of texts that allows equal texts, and
// the cutting of a text into its lines.
#pragma once

#include "core/Result.h"

#include <cassert>
#include <string>
#include <vector>

// Cuts a text into lines: a line ends at CR, at LF, or at the pair CR LF (LF CR is two line ends).
// The text after the last line end is a line too; a line end at the very end adds none. Nothing is
// trimmed. A byte 0 ends the text. An empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& Text);

class TStringList {
public:
  // Appends an entry and returns its position.
  int Add(const std::string& Text) {
    Entries.push_back(Text);
    return static_cast<int>(Entries.size()) - 1;
  }
  int Count() const { return static_cast<int>(Entries.size()); }
  // The entry at a position in 0 .. Count() - 1.
  const std::string& Strings(int Index) const {
    assert(Index >= 0 && Index < Count());
    return Entries[static_cast<size_t>(Index)];
  }
  // Removes the entry at Index; the entries behind it move up one place.
  void Delete(int Index) {
    assert(Index >= 0 && Index < Count());
    Entries.erase(Entries.begin() + Index);
  }
  void Clear() { Entries.clear(); }
  // Replaces the contents with the lines of a text file, read up to its first byte 0 and at most
  // 64 MiB (see ReadTextFile and SplitLines); when that fails the contents stay as they were.
  TResult LoadFromFile(const std::string& Path);
  // Replaces the contents with the lines of Text (see SplitLines).
  void SetText(const std::string& Text) { Entries = SplitLines(Text); }

private:
  std::vector<std::string> Entries;
};

