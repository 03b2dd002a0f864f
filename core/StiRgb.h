// The pixels of a 16-bit image: the conversion of RGB 5-6-5 words to 24-bit pixels, and a reader
// of the picture's rows for writing it out.
#pragma once

#include "core/Sti.h"
#include "io/Files.h"
#include "core/LargeBuffer.h"

#include <cstddef>
#include <cstdint>

// Converts Count little-endian pixel words at Words (2 × Count bytes) into Count pixels of 3 bytes
// at Out: red, green, blue, each a 5-bit field times 8 (red bits 15-11, green bits 10-6, blue bits
// 4-0; bit 5 is dropped). Nothing outside the 3 × Count bytes at Out is written.
void ConvertRgbWords(const uint8_t* Words, size_t Count, uint8_t* Out);

// The rows of the picture of a 16-bit image as TSti::DecodeRgbRow gives them, also for a picture
// that Open left in the file: that one is read from the file a band of rows at a time (ending at
// the row asked for, so bottom row first is the cheap order), through one buffer of about
// RgbReadBand bytes; with Whole, all at once when the reader is made, after which the file is let
// go (for writing over the image's own file). Words the file no longer holds are black. Raises
// EFileError when the file cannot be opened or read, or is no longer the version Open read.
class TRgbRowReader {
public:
  static constexpr size_t RgbReadBand = size_t{128} << 10;

  TRgbRowReader(const TSti& Image, bool Whole);
  ~TRgbRowReader();
  TRgbRowReader(const TRgbRowReader&) = delete;
  TRgbRowReader& operator=(const TRgbRowReader&) = delete;

  bool Whole() const { return WholeRead; }
  // Row Row (0 is the top, below the picture's height) as Width × 3 bytes at Out.
  void Row(int Row, uint8_t* Out);

private:
  // Reads the band of rows that holds Row into Band.
  void Fetch(int Row);
  void Close();

  const TSti& Image;
  const TPageSize Size;
  const bool WholeRead;
  THandle File = InvalidHandle;
  size_t BandRows = 0;
  TLargeBuffer Band;
  int First = 0;  // the rows in Band: First .. First + Count - 1
  int Count = 0;
};
