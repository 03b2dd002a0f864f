// The extract command: each named page is written as a 24-bit BMP file.
#include "app/Commands.h"

#include "io/BmpFile.h"

#include <cstdint>
#include <memory>

TResult ExtractCommand(TRunContext& Run) {
  // Every name is tried, whatever happened to the one before; the result is Ok only when every
  // name was extracted, else that of the last name that failed. A file that cannot be written, or
  // a picture that cannot be read, ends the command at once. The file is written under the name
  // exactly as given, relative to the current directory.
  TResult Outcome;
  const auto Failed = [&](const std::string& Name, TResultCode Code) {
    Outcome = TResult(Code, Name);
    Run.Failures.push_back(Outcome);
  };
  std::unique_ptr<TRgbRowReader> Rows;
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Name = Run.Names.Strings(I);
    if (Run.Image.Is16Bit()) {
      // The picture of a 16-bit image goes to the file a band of rows at a time, converted as it
      // is written, without a bitmap of the whole picture. Writing over the image's own file would
      // empty it before its picture is read, so then the picture is read whole first.
      if (Run.Image.FindPage(Name) < 0) {
        Failed(Name, TResultCode::NoSuchPage);
        continue;
      }
      const bool OwnFile = Run.File.RgbPictureInFile() != 0 && IsFileOf(Name, Run.File.OpenedIdentity());
      if (!Rows || (OwnFile && !Rows->Whole())) {
        Rows = std::make_unique<TRgbRowReader>(Run.File, OwnFile);
        const TResult Started = Rows->Start();
        if (!Started.Ok())
          return Started;
      }
      const TPageSize Size = Run.Image.RgbSize();
      const TResult Written = WriteBmpFileRows(Name, Size.Width, Size.Height,
                                               [&](int Row, uint8_t* Line) { return Rows->Row(Row, Line); });
      if (!Written.Ok())
        return Written;
      continue;
    }
    const TResult Extracted = Run.Image.ExtractPage(Name, Run.Bitmap);
    if (!Extracted.Ok()) {
      Failed(Name, Extracted.Code());
      continue;
    }
    const TResult Written = WriteBmpFile(Name, Run.Bitmap);
    if (!Written.Ok())
      return Written;
  }
  return Outcome;
}
