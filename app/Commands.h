// The commands of the front end. Each runs after the STI file was opened and returns the run's
// result.
#pragma once

#include "core/Sti.h"
#include "app/Status.h"
#include "core/Picture.h"
#include "io/StiFile.h"
#include "io/StringList.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// What the frame of a run prepared for its command.
struct TRunContext {
  TPicture& Picture;
  TStringList& Names;
  TStiFile& File;
  TSti& Image;  // File's image
  int32_t DispX = 0;
  int32_t DispY = 0;
  int32_t Red = -1;
  int32_t Green = -1;
  int32_t Blue = -1;
  bool OffsetsGiven = false;  // argument 4 was there
  bool Refresh = false;
  bool AdaptPalette = false;  // the adapt option: nearest palette colours, the palette kept
  std::vector<uint8_t> Png = {};  // the bytes of the PNG file being added, kept between files
  std::FILE* Err = stderr;    // where failures and warnings are told
  // Failures that a command went on after (the extract command's missing pages), each told on
  // Err when the run ends; the command's result is then the last of them.
  std::vector<TResult> Failures{};
};

TResult ListCommand(TRunContext& Run);
TResult ExtractCommand(TRunContext& Run);
TResult DeleteCommand(TRunContext& Run);
TResult AddCommand(TRunContext& Run);
