// Decoding an indexed page into a 24-bit bitmap, or into its palette indices.
#include "Sti/Sti.h"

#include "Sti/StiRunWalk.h"
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstdint>

TResult TSti::ExtractPage(const std::string& Name, TBitmap& Bitmap) const {
  const int Index = FindPage(Name);
  if (Index < 0)
    return Result::NoSuchPage;
  return DecodePage(Index, Bitmap);
}

TResult TSti::DecodePage(int Index, TBitmap& Bitmap) const {
  if (Index < 0 || Index >= PageCount())
    return Result::IndexRange;
  if (IsRgb())
    return DecodeRgbPage(Bitmap);
  const TStiRecord& Page = Record(Index);

  // Setting the size gives zeroed pixel memory, so pixels the data does not cover are black. A
  // negative Height or Width counts as 0, which leaves the bitmap without pixels.
  Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  Bitmap.SetHeight(Page.Height);
  Bitmap.SetWidth(Page.Width);
  const int64_t Width = Bitmap.Width();
  const int64_t Height = Bitmap.Height();

  // Never read past DataLength, nor past the bytes the record really holds.
  const size_t Size = std::min<size_t>(Page.DataLength, Page.Data.size());
  const uint8_t Clear[3] = {Colors[0][2], Colors[0][1], Colors[0][0]};
  TRunWalk(Page.Data.data(), Size, Width, Height).WalkAll(
           [&](int64_t Row, int64_t Column, int64_t Count, const uint8_t* Indices) {
             uint8_t* Out = Bitmap.ScanLine(static_cast<int>(Row)) + Column * 3;
             if (Indices == nullptr) {
               for (int64_t I = 0; I < Count; ++I, Out += 3)
                 std::copy(Clear, Clear + 3, Out);
               return;
             }
             for (int64_t I = 0; I < Count; ++I, Out += 3) {
               const uint8_t* Colour = Colors[Indices[I]];
               Out[0] = Colour[2];
               Out[1] = Colour[1];
               Out[2] = Colour[0];
             }
           });
  return Result::Ok;
}

TResult TSti::DecodePageIndices(int Index, TPageIndices& Out) const {
  if (Index < 0 || Index >= PageCount())
    return Result::IndexRange;
  if (IsRgb())
    return Result::RgbImage;
  const TStiRecord& Page = Record(Index);
  // A negative Height or Width counts as 0, as for the bitmap.
  Out.Width = std::max<int>(0, Page.Width);
  Out.Height = std::max<int>(0, Page.Height);
  Out.Indices.assign(static_cast<size_t>(Out.Width) * static_cast<size_t>(Out.Height), 0);
  const size_t Size = std::min<size_t>(Page.DataLength, Page.Data.size());
  TRunWalk(Page.Data.data(), Size, Out.Width, Out.Height).WalkAll(
           [&](int64_t Row, int64_t Column, int64_t Count, const uint8_t* Indices) {
             uint8_t* Cells = Out.Indices.data() + static_cast<size_t>(Row) * static_cast<size_t>(Out.Width) +
                              static_cast<size_t>(Column);
             // Transparent cells keep the 0 they start with.
             if (Indices)
               std::copy(Indices, Indices + Count, Cells);
           });
  return Result::Ok;
}
