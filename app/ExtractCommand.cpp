// The extract command: each named page is written as a 24-bit BMP file, or as a PNG file when its
// name ends in ".png".
#include "app/Commands.h"

#include "formats/PagePng.h"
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
    if (IsPngName(Name)) {
      // "003.png" writes the page 003.bmp when no page has the name itself.
      const int Page = FindPageForName(Run.Image, Name);
      if (Page < 0) {
        Failed(Name, TResultCode::NoSuchPage);
        continue;
      }
      TResult Encoded;
      if (Run.Image.Is16Bit()) {
        const TResult Decoded = Run.File.DecodeRgbPage(Run.Picture);
        if (!Decoded.Ok())
          return Decoded;
        Encoded = RgbPicturePng(Run.Picture, Run.Png);
      } else {
        Encoded = PagePng(Run.Image, Page, Run.Png);
      }
      if (!Encoded.Ok())
        return Encoded;
      const TResult Written = WriteBytesFile(Name, Run.Png.data(), Run.Png.size());
      if (!Written.Ok())
        return Written;
      continue;
    }
    if (Run.Image.Is16Bit()) {
      // The picture of a 16-bit image goes to the file a band of rows at a time, converted as it
      // is written, without the whole picture in memory. Writing over the image's own file would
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
                                               [&](int Row, uint8_t* Line) { return Rows->Row(Row, Line, TChannelOrder::Bgr); });
      if (!Written.Ok())
        return Written;
      continue;
    }
    // A page is decoded straight into the rows of the file, in the file's order.
    const int Index = Run.Image.FindPage(Name);
    if (Index < 0) {
      Failed(Name, TResultCode::NoSuchPage);
      continue;
    }
    const TPageSize Size = Run.Image.PictureSize(Index);
    const TResult Written = WriteBmpFileInPlace(Name, Size.Width, Size.Height, [&](const TPixelRows& Rows) {
      return Run.Image.DecodePageInto(Index, Rows);
    });
    if (!Written.Ok())
      return Written;
  }
  return Outcome;
}
