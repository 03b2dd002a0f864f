// The add and refresh commands: each BMP file of the name list becomes a page, appended (add) or
// put in place of the page named like the file (refresh); the image is saved only when every file
// was taken.
#include "app/Commands.h"

#include "formats/Bmp.h"
#include "io/Errors.h"
#include "core/Text.h"

#include <string>

int AddCommand(TRunContext& Run) {
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Path = Run.Names.Strings(I);
    const TBmpResult Read = ReadBmpFile(Path, MaxPageSide, Run.Picture);
    // The 24-bit test comes first, so a file that is not 24-bit gives 101 on any image.
    if (Read.Outcome == TBmpOutcome::Not24Bit)
      return Status::Not24Bit;
    if (Read.Outcome == TBmpOutcome::TooLarge)
      return Status::TooLarge;
    if (Read.Outcome == TBmpOutcome::Broken)
      throw EBitmapError("cannot load '" + Path + "': " + Read.Reason);
    const std::string PageName = Run.Refresh ? ExtractFileName(Path) : std::string();
    // A replaced page keeps its display offsets unless the command line gives them.
    const int Code = Run.Image.AddPage(Run.Picture, PageName, Run.Adapt, Run.DispX, Run.DispY, Run.Red,
                                       Run.Green, Run.Blue, !Run.OffsetsGiven);
    if (Code != Result::Ok)
      return Code;
  }
  return Run.Image.Save(std::string());
}
