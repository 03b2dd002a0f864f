// Setting parts of an image object by hand, for tests that prepare an image without a file.
#pragma once

#include "core/Sti.h"

#include <cstring>

// Gives Image the 768 palette bytes at Bytes (red, green, blue per entry) and the count Count.
inline void SetPaletteBytes(TSti& Image, const uint8_t* Bytes, int32_t Count) {
  TPaletteEntries Entries;
  std::memcpy(Entries, Bytes, PaletteSize);
  Image.SetPalette(Entries, Count);
}

// Sets one palette entry; the count stays.
inline void SetPaletteEntry(TSti& Image, size_t Index, uint8_t Red, uint8_t Green, uint8_t Blue) {
  TPaletteEntries Entries;
  std::memcpy(Entries, Image.Palette(), PaletteSize);
  Entries[Index][0] = Red;
  Entries[Index][1] = Green;
  Entries[Index][2] = Blue;
  Image.SetPalette(Entries, Image.PaletteCount());
}

// Sets one byte of the header.
inline void SetHeaderByte(TSti& Image, size_t At, uint8_t Value) {
  THeaderBytes Header;
  std::memcpy(Header, Image.Header(), HeaderSize);
  Header[At] = Value;
  Image.SetHeader(Header);
}

// Appends a page of that name with an empty record but for its width.
inline void AppendBlankPage(TSti& Image, const std::string& Name, int16_t Width = 0) {
  TStiRecord Page;
  Page.Width = Width;
  Image.AppendPage(Name, std::move(Page));
}
