// The shared pictures and palette of the benchmark; see Workloads.h.
#include "bench/Workloads.h"

#include <algorithm>
#include <cmath>

// Builds the palette through Add, which skips a colour that is already present and adds nothing
// once 768 bytes are reached. Entry 0 is magenta, then 15 greys from 16 to 240, then the cube.
// None of the greys is a multiple of 51, but the cube's (255, 0, 255) repeats magenta and is
// skipped, so 231 entries are in place before the ramps.
TBytes GamePalette() {
  TBytes Palette;
  auto Add = [&](int R, int G, int B) {
    for (size_t I = 0; I < Palette.size(); I += 3)
      if (Palette[I] == R && Palette[I + 1] == G && Palette[I + 2] == B)
        return;
    if (Palette.size() < 768)
      Palette.insert(Palette.end(), {static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B)});
  };
  Add(255, 0, 255);
  for (int I = 1; I <= 15; ++I)
    Add(I * 16, I * 16, I * 16);
  for (int R = 0; R < 6; ++R)
    for (int G = 0; G < 6; ++G)
      for (int B = 0; B < 6; ++B)
        Add(R * 51, G * 51, B * 51);
  // Fills the last 25 entries with ramps that step red by 5, green by 4 and blue by 3, each
  // wrapping at 256. A ramp colour that is already present is skipped, so T can run past 24.
  for (int T = 0; Palette.size() < 768; ++T)
    Add((130 + T * 5) & 255, (70 + T * 4) & 255, (25 + T * 3) & 255);
  return Palette;
}

uint8_t Clamp(int V) {
  return static_cast<uint8_t>(V < 0 ? 0 : V > 255 ? 255 : V);
}

TPlainPicture Blank(int Side) {
  TPlainPicture Picture;
  Picture.Width = Side;
  Picture.Height = Side;
  // Three bytes per pixel, rows from the top, all zero (black).
  Picture.Pixels.assign(static_cast<size_t>(Side) * static_cast<size_t>(Side) * 3, 0);
  return Picture;
}

void Set(TPlainPicture& Picture, int X, int Y, uint32_t Rgb) {
  // There is no bounds check, so the caller keeps X below Width and Y below the height. Red goes
  // to the first byte of the pixel.
  const size_t At = static_cast<size_t>(Y) * static_cast<size_t>(Picture.Width) + static_cast<size_t>(X);
  uint8_t* P = &Picture.Pixels[At * 3];
  P[0] = static_cast<uint8_t>(Rgb >> 16);
  P[1] = static_cast<uint8_t>(Rgb >> 8);
  P[2] = static_cast<uint8_t>(Rgb);
}

TPlainPicture Photo(int Side) {
  TPlainPicture Picture = Blank(Side);
  TSplitMix Random(1);
  // Scales coordinates onto a 4096-pixel picture so the waves fit the same way at every side. At a
  // side of 1024, X = 100 samples the waves as X = 400 would.
  const double Scale = 4096.0 / Side;
  for (int Y = 0; Y < Side; ++Y) {
    const double Sy = std::sin(Y * Scale / 610.0);
    const double Cy = std::cos(Y * Scale / 880.0);
    for (int X = 0; X < Side; ++X) {
      // One 64-bit value gives three noise slices, at bits 0, 8 and 16. Each is reduced modulo 41
      // and shifted to the range -20 to +20.
      const uint64_t Noise = Random.Next();
      const double Sx = std::sin(X * Scale / 700.0);
      const double Cx = std::cos(X * Scale / 530.0);
      // For example, Sx * Cy = 1 gives 228 before noise, and noise can push it past 255. Clamp is
      // what keeps the channel within a byte.
      const int R = static_cast<int>(128 + 100 * Sx * Cy) + static_cast<int>(Noise % 41) - 20;
      const int G = static_cast<int>(128 + 100 * Sy * Cx) + static_cast<int>((Noise >> 8) % 41) - 20;
      const int B = static_cast<int>(128 + 60 * (Sx + Sy)) + static_cast<int>((Noise >> 16) % 41) - 20;
      Set(Picture, X, Y, static_cast<uint32_t>(Clamp(R)) << 16 | static_cast<uint32_t>(Clamp(G)) << 8 | Clamp(B));
    }
  }
  return Picture;
}


TBytes RepeatingPalette() {
  TBytes Palette = GamePalette();
  std::copy(Palette.begin() + 3, Palette.begin() + 3 * 129, Palette.begin() + 3 * 128);
  return Palette;
}

std::vector<uint8_t> RefreshIndices(int Side) {
  std::vector<uint8_t> Indices(static_cast<size_t>(Side) * static_cast<size_t>(Side));
  for (int Y = 0; Y < Side; ++Y)
    for (int X = 0; X < Side; ++X)
      Indices[static_cast<size_t>(Y) * static_cast<size_t>(Side) + static_cast<size_t>(X)] =
          static_cast<uint8_t>((X / 24 * 37 + Y / 6 * 11 + X / 200) % 256);
  return Indices;
}
