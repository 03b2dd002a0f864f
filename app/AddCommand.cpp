// The add and refresh commands: each BMP file of the name list becomes a page, appended (add) or
// put in place of the page named like the file (refresh); the image is saved only when every file
// was taken.
#include "app/Commands.h"

#include "core/Text.h"
#include "io/BmpFile.h"

#include <string>

TResult AddCommand(TRunContext& Run) {
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Path = Run.Names.Strings(I);
    // The 24-bit test comes first, so a file that is not 24-bit gives 101 on any image.
    const TResult Read = ReadBmpFile(Path, MaxPageSide, Run.Picture);
    if (!Read.Ok())
      return Read;
    const std::string PageName = Run.Refresh ? ExtractFileName(Path) : std::string();
    // A replaced page keeps its display offsets unless the command line gives them.
    const TResult Added = Run.Image.AddPage(Run.Picture, PageName, Run.AdaptPalette, Run.DispX, Run.DispY, Run.Red,
                                           Run.Green, Run.Blue, !Run.OffsetsGiven);
    if (!Added.Ok())
      return Added;
  }
  return Run.File.Save(std::string());
}
