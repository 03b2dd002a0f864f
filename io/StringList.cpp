/*
 * Fills the list from a text file or a text. LoadFromFile hands the text to SetText only when
 * ReadTextFile succeeds, so a failed read leaves the entries as they were.
 */
#include "io/StringList.h"

#include "io/Files.h"

TResult TStringList::LoadFromFile(const std::string& Path) {
  std::string Text;
  const TResult Read = ReadTextFile(Path, Text);
  if (Read.Ok())
    SetText(Text);
  return Read;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  const size_t End = Text.find('\0') == std::string::npos ? Text.size() : Text.find('\0');
  size_t Start = 0;
  size_t At = 0;
  while (At < End) {
    const char C = Text[At];
    if (C != '\r' && C != '\n') {
      ++At;
      continue;
    }
    Lines.emplace_back(Text, Start, At - Start);
    ++At;
    // A CR directly followed by LF is one line end. "a\r\nb\n" gives "a" and "b", while "\n\r"
    // gives two empty lines.
    if (C == '\r' && At < End && Text[At] == '\n')
      ++At;
    Start = At;
  }
  if (Start < End)
    Lines.emplace_back(Text, Start, End - Start);
  return Lines;
}
