// The delete command: removes the named pages in memory, then rewrites the file once.
#include "app/Commands.h"

TResult DeleteCommand(TRunContext& Run) {
  // The first name that fails stops the command before anything is written, so either every
  // deletion reaches the file or none does.
  for (int I = 0; I < Run.Names.Count(); ++I) {
    const std::string& Name = Run.Names.Strings(I);
    const TResult Outcome = Run.Image.DeletePage(Name);
    if (Outcome == TResultCode::NoSuchPage)
      return TResult(TResultCode::NoSuchPage, Name);
    if (!Outcome.Ok())
      return Outcome;
  }
  return Run.File.Save("");
}
