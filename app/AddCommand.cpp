// The add and refresh commands: each BMP file of the name list becomes a page, appended (add) or
// put in place of the page named like the file (refresh); the image is saved only when every file
// was taken.
#include "app/Commands.h"

#include "core/Text.h"
#include "io/BmpFile.h"

#include <cstdio>
#include <string>

TResult AddCommand(TRunContext& Run) {
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Path = Run.Names.Strings(I);
    // The 24-bit test comes first, so a file that is not 24-bit gives 101 on any image.
    const TResult Read = ReadBmpFile(Path, MaxPageSide, Run.Bitmap);
    if (!Read.Ok())
      return Read.Subject().empty() ? TResult(Read.Code(), Path, Read.Reason()) : Read;
    const std::string PageName = Run.Refresh ? ExtractFileName(Path) : std::string();
    // A replaced page keeps its display offsets unless the command line gives them.
    uint64_t Unmatched = 0;
    const TResult Added = Run.Image.AddPage(Run.Bitmap, PageName, Run.AdaptPalette, Run.DispX, Run.DispY, Run.Red,
                                           Run.Green, Run.Blue, !Run.OffsetsGiven, &Unmatched);
    if (!Added.Ok())
      return Added.Subject().empty() && Added != TResultCode::Is16BitImage ? TResult(Added.Code(), Path, Added.Reason())
                                                                          : Added;
    // Exact matching made these pixels transparent: legitimate as a way to mark transparency,
    // but told, since a bitmap a little off the palette loses its whole page so.
    if (Unmatched != 0) {
      std::fflush(stdout);
      std::fprintf(Run.Err,
                   "kelpix: warning: '%s': %llu pixel%s of a colour not in the palette became transparent "
                   "(aa or ma adapt them to the nearest palette colour)\n",
                   Path.c_str(), static_cast<unsigned long long>(Unmatched), Unmatched == 1 ? "" : "s");
    }
  }
  return Run.File.Save(std::string());
}
