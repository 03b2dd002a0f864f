// The list command: one row per page with its size and display offsets.
#include "app/Commands.h"
#include "app/ListReport.h"

#include <cstdio>

TResult ListCommand(TRunContext& Run) {
  const TSti& Image = Run.Image;
  static const char Rule[] = "-------------------------------------------------------------------------------\n";
  // The report goes out in pieces of about 64 KiB from one buffer, which stays in the cache; a
  // buffer for the whole report would cost a page fault per 4 KiB of it. A row takes 80
  // characters but for long names and numbers, which the buffer grows for.
  constexpr size_t Piece = 64 * 1024;
  std::string Report;
  Report.reserve(Piece + 81);
  Report += "Name                                    Size     Width Height DispX DispY\n";
  Report += Rule;
  for (int I = 0; I < Image.PageCount(); ++I) {
    const TStiRecord& Page = Image.Record(I);
    const TPageSize Picture = Image.PictureSize(I);
    // The size of a BMP file of the page without row padding, modulo 2^32.
    const uint32_t Size = static_cast<uint32_t>(static_cast<int64_t>(Picture.Width) * Picture.Height * 3 + 54);
    char Spelled[PageNameCapacity];
    AppendListRow(Report, Image.NameText(I, Spelled), Size, Picture.Width, Picture.Height, Page.OffsetX,
                  Page.OffsetY);
    if (Report.size() >= Piece) {
      std::fwrite(Report.data(), 1, Report.size(), stdout);
      Report.clear();
    }
  }
  Report += Rule;
  std::fwrite(Report.data(), 1, Report.size(), stdout);
  return TResultCode::Ok;
}
