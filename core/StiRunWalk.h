// The walk over a page's run-length data that every decoder shares, so that decoding to pixels and
// decoding to palette indices read one and the same grammar (StiFormat.h).
//
// The walk hands each run that lands inside the picture to Put(Row, Column, Count, Indices): Count
// cells of row Row from column Column on, all of them inside the picture; Indices points at Count
// palette indices of a literal run, or is null for a transparent run (index 0). Columns only grow
// within a row and every run starts where the one before it ended, so the cells a row receives
// always form a prefix of that row. The walk may be taken a few rows at a time.
#pragma once

#include "core/StiFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

class TRunWalk {
public:
  // Data holds Size bytes of page data (never read past); Width and Height are the picture's, each
  // at least 0.
  TRunWalk(const uint8_t* Data, size_t Size, int64_t Width, int64_t Height)
      : Data(Data), Size(Size), Width(Width), Height(Height), Done(Height <= 0) {}

  // Walks on until the rows before Rows are complete or the data ends.
  template <typename TPut>
  void WalkTo(int64_t Rows, TPut&& Put) {
    while (!Done && Row < Rows && Position < Size) {
      const uint8_t Control = Data[Position++];
      const int64_t Count = Control & 0x7F;
      // Pixels that reach past the end of the row are dropped.
      const int64_t Fit = std::max<int64_t>(0, std::min(Count, Width - Column));

      if (Control & TransparentRunBase) {
        // Transparent run (0x80 is one of no pixels): palette entry 0, no row test.
        if (Fit > 0)
          Put(Row, Column, Fit, static_cast<const uint8_t*>(nullptr));
        Column += Count;
        continue;
      }

      // Literal run; the end-of-row byte is one of count 0. A run cut off by the end of the data
      // gives the indices that are present and ends the walk.
      const size_t Present = std::min<size_t>(static_cast<size_t>(Count), Size - Position);
      const int64_t Write = std::min<int64_t>(Fit, static_cast<int64_t>(Present));
      if (Write > 0)
        Put(Row, Column, Write, Data + Position);
      Position += Present;
      if (Present < static_cast<size_t>(Count)) {
        Done = true;
        break;
      }
      Column += Count;

      // Row test: a row is closed by its pixel count; an overshoot is not carried over.
      if (Column >= Width) {
        ++Row;
        Column = 0;
        // Rows only move down: once none is current, nothing further can be written.
        Done = Row >= Height;
      }
    }
  }

  // The whole page.
  template <typename TPut>
  void WalkAll(TPut&& Put) {
    WalkTo(Height, Put);
  }

private:
  const uint8_t* Data;
  size_t Size;
  int64_t Width;
  int64_t Height;
  size_t Position = 0;
  int64_t Column = 0;  // 64 bits: runs without a row test may push it far past any width
  int64_t Row = 0;
  bool Done;
};
