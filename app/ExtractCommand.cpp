// The extract command: each named page is written as a 24-bit BMP file.
#include "app/Commands.h"

#include "core/StiRgb.h"
#include "formats/Bmp.h"

#include <cstdint>
#include <memory>

int ExtractCommand(TRunContext& Run) {
  // Every name is tried, whatever happened to the one before; the last name gives the result.
  // The file is written under the name exactly as given, relative to the current directory.
  int Outcome = Result::Ok;
  std::unique_ptr<TRgbRowReader> Rows;
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Name = Run.Names.Strings(I);
    if (Run.Image.IsRgb()) {
      // The picture of a 16-bit image goes to the file a band of rows at a time, converted as it
      // is written, without a bitmap of the whole picture. Writing over the image's own file would
      // empty it before its picture is read, so then the picture is read whole first.
      if (Run.Image.FindPage(Name) < 0) {
        Outcome = Result::NoSuchPage;
        continue;
      }
      Outcome = Result::Ok;
      const bool OwnFile = Run.Image.RgbPictureInFile() != 0 && IsFileOf(Name, Run.Image.OpenedIdentity());
      if (!Rows || (OwnFile && !Rows->Whole()))
        Rows = std::make_unique<TRgbRowReader>(Run.Image, OwnFile);
      const TPageSize Size = Run.Image.RgbSize();
      WriteBmpFileRows(Name, Size.Width, Size.Height, [&](int Row, uint8_t* Line) { Rows->Row(Row, Line); });
      continue;
    }
    Outcome = Run.Image.ExtractPage(Name, Run.Picture);
    if (Outcome == Result::Ok)
      WriteBmpFile(Name, Run.Picture);
  }
  return Outcome;
}
