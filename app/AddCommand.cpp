// The add and refresh commands: each BMP or PNG file of the name list becomes a page, appended (add) or
// put in place of the page named like the file (refresh); the image is saved only when every file
// was taken.
#include "app/Commands.h"

#include "core/Text.h"
#include "formats/PagePng.h"
#include "io/BmpFile.h"

#include <cstdio>
#include <string>

TResult AddCommand(TRunContext& Run) {
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Path = Run.Names.Strings(I);
    // The 24-bit test comes first, so a file that is not 24-bit gives 101 on any image.
    // A PNG file is told by its signature and read whole. A 24-bit BMP file's pixels stay blue,
    // green, red as the file holds them: adding the page takes either order.
    const TResult Read = ReadPageFile(Path, MaxPageSide, Run.Picture, Run.Png, TChannelOrder::Bgr);
    if (!Read.Ok())
      return Read.Subject().empty() ? TResult(Read.Code(), Path, Read.Reason()) : Read;
    // A name ending in ".png" that no page has stands for the page named with ".bmp" instead.
    const int Replaced = Run.Refresh ? FindPageForName(Run.Image, ExtractFileName(Path)) : -1;
    uint64_t Unmatched = 0;
    TResult Added;
    if (!Run.Png.empty()) {
      TPngPageOptions Options;
      Options.Adapt = Run.AdaptPalette;
      Options.OffsetsGiven = Run.OffsetsGiven;
      Options.DispX = Run.DispX;
      Options.DispY = Run.DispY;
      Options.Red = Run.Red;
      Options.Green = Run.Green;
      Options.Blue = Run.Blue;
      size_t Lost = 0;
      Added = PutPngPage(Run.Image, Replaced, Run.Png.data(), Run.Png.size(), Options, &Lost);
      // Under adaptation a pixel at entry 0 is the nearest colour's, not a loss.
      Unmatched = Run.AdaptPalette ? 0 : Lost;
    } else {
      // A replaced page keeps its display offsets unless the command line gives them.
      Added = Replaced >= 0 ? Run.Image.ReplacePage(Replaced, Run.Picture, Run.AdaptPalette, Run.DispX, Run.DispY,
                                                    Run.Red, Run.Green, Run.Blue, !Run.OffsetsGiven, &Unmatched)
                            : Run.Image.AddPage(Run.Picture, std::string(), Run.AdaptPalette, Run.DispX, Run.DispY,
                                                Run.Red, Run.Green, Run.Blue, !Run.OffsetsGiven, &Unmatched);
    }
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
