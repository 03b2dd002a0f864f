// The add and refresh commands: each BMP or PNG file of the name list becomes a page, appended (add) or
// put in place of the page named like the file (refresh); the image is saved only when every file
// was taken.
#include "app/Commands.h"

#include "core/Text.h"
#include "formats/PagePng.h"
#include "io/BmpFile.h"

#include <string>

TResult AddCommand(TRunContext& Run) {
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Path = Run.Names.Strings(I);
    // The 24-bit test comes first, so a file that is not 24-bit gives 101 on any image.
    // A PNG file is told by its signature and read whole.
    const TResult Read = ReadPageFile(Path, MaxPageSide, Run.Picture, Run.Png);
    if (!Read.Ok())
      return Read;
    // A name ending in ".png" that no page has stands for the page named with ".bmp" instead.
    const int Replaced = Run.Refresh ? FindPageForName(Run.Image, ExtractFileName(Path)) : -1;
    if (!Run.Png.empty()) {
      TPngPageOptions Options;
      Options.Adapt = Run.AdaptPalette;
      Options.OffsetsGiven = Run.OffsetsGiven;
      Options.DispX = Run.DispX;
      Options.DispY = Run.DispY;
      Options.Red = Run.Red;
      Options.Green = Run.Green;
      Options.Blue = Run.Blue;
      const TResult Added = PutPngPage(Run.Image, Replaced, Run.Png.data(), Run.Png.size(), Options);
      if (!Added.Ok())
        return Added.Subject().empty() ? TResult(Added.Code(), Path, Added.Reason()) : Added;
      continue;
    }
    // A replaced page keeps its display offsets unless the command line gives them.
    const TResult Added =
        Replaced >= 0 ? Run.Image.ReplacePage(Replaced, Run.Picture, Run.AdaptPalette, Run.DispX, Run.DispY, Run.Red,
                                              Run.Green, Run.Blue, !Run.OffsetsGiven)
                      : Run.Image.AddPage(Run.Picture, std::string(), Run.AdaptPalette, Run.DispX, Run.DispY, Run.Red,
                                          Run.Green, Run.Blue, !Run.OffsetsGiven);
    if (!Added.Ok())
      return Added;
  }
  return Run.File.Save(std::string());
}
