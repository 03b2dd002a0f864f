// The pictures and the palette that the workloads and the in-process kernels share, so that a
// kernel measures what a workload does: made the same on every run and every machine.
#pragma once

#include "testkit/BmpFiles.h"
#include "testkit/Bytes.h"

#include <cstdint>
#include <vector>

// 256 distinct colours as a game's palette might hold them: a magenta transparent colour, greys,
// a 6 x 6 x 6 colour cube and warm ramps; 768 bytes red, green, blue.
TBytes GamePalette();

// A black picture of Side x Side pixels.
TPlainPicture Blank(int Side);
// Sets the pixel at X, Y (from the top left) to Rgb (red in bits 23-16).
void Set(TPlainPicture& Picture, int X, int Y, uint32_t Rgb);
uint8_t Clamp(int V);

// Smooth gradients plus noise of +-20 in each channel: millions of distinct colours. The picture
// looks the same at every size.
TPlainPicture Photo(int Side);

// The palette of the refresh workloads: the game's palette with entries 128 to 255 holding the
// colours of entries 1 to 128 again, so that most colours are in it twice.
TBytes RepeatingPalette();
// The page of the refresh workloads: Side x Side indices in runs of 24 that use both entries of
// each colour of RepeatingPalette.
std::vector<uint8_t> RefreshIndices(int Side);
