// Decoding an indexed page into a picture, or into its palette indices.
#include "core/Sti.h"

#include "core/StiRunWalk.h"
#include "core/Picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

TResult TSti::ExtractPage(const std::string& Name, TPicture& Picture) const {
  const int Index = FindPage(Name);
  if (Index < 0)
    return TResultCode::NoSuchPage;
  return DecodePage(Index, Picture);
}

TResult TSti::DecodePage(int Index, TPicture& Picture) const {
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  if (Is16Bit())
    return DecodeRgbPage(Picture);
  const TStiRecord& Page = Record(Index);
  // Setting the size gives zeroed pixel memory, so pixels the data does not cover are black. A
  // negative Height or Width counts as 0, which leaves the picture without pixels.
  Picture.SetSize(Page.Width, Page.Height);
  if (Picture.Size() == 0)
    return TResultCode::Ok;
  return DecodePageInto(Index, TPixelRows{Picture.Pixels(), static_cast<ptrdiff_t>(Picture.RowBytes()),
                                          TChannelOrder::Rgb});
}

TResult TSti::DecodePageInto(int Index, const TPixelRows& Rows) const {
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  const TStiRecord& Page = Record(Index);
  const int64_t Width = std::max<int64_t>(0, Page.Width);
  const int64_t Height = std::max<int64_t>(0, Page.Height);
  if (Width == 0 || Height == 0)
    return TResultCode::Ok;

  // Never read past DataLength, nor past the bytes the record really holds. Each row's address is
  // worked out once, when its first run comes.
  const size_t Size = std::min<size_t>(Page.DataLength, Page.Data.size());
  int64_t Current = -1;
  uint8_t* Line = nullptr;
  // Each entry's pixel comes from a table in the rows' order. Each pixel but the last of a run is
  // stored as 4 bytes, the fourth being overwritten by the next pixel of the run; the last takes
  // its 3 bytes alone, so nothing outside the run changes.
  const uint32_t* PixelOf = Rows.Order == TChannelOrder::Bgr ? EntryPixelsBgr : EntryPixels;
  const auto Put = [](uint8_t* Out, uint32_t Pixel) { std::memcpy(Out, &Pixel, 4); };
  const auto PutLast = [](uint8_t* Out, uint32_t Pixel) {
    Out[0] = static_cast<uint8_t>(Pixel);
    Out[1] = static_cast<uint8_t>(Pixel >> 8);
    Out[2] = static_cast<uint8_t>(Pixel >> 16);
  };
  TRunWalk(Page.Data.data(), Size, Width, Height).WalkAll(
           [&](int64_t Row, int64_t Column, int64_t Count, const uint8_t* Indices) {
             if (Row != Current) {
               Line = Rows.Top + static_cast<ptrdiff_t>(Row) * Rows.Step;
               Current = Row;
             }
             uint8_t* Out = Line + static_cast<size_t>(Column) * 3;
             const int64_t Last = Count - 1;
             if (Indices == nullptr) {
               const uint32_t Clear = PixelOf[0];
               for (int64_t I = 0; I < Last; ++I, Out += 3)
                 Put(Out, Clear);
               PutLast(Out, Clear);
               return;
             }
             for (int64_t I = 0; I < Last; ++I, Out += 3)
               Put(Out, PixelOf[Indices[I]]);
             PutLast(Out, PixelOf[Indices[Last]]);
           });
  return TResultCode::Ok;
}

TResult TSti::DecodePageIndices(int Index, TPageIndices& Out) const {
  if (Index < 0 || Index >= PageCount())
    return TResultCode::NoSuchPosition;
  if (Is16Bit())
    return TResultCode::Is16BitImage;
  const TStiRecord& Page = Record(Index);
  // A negative Height or Width counts as 0, as for the picture.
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
  return TResultCode::Ok;
}
