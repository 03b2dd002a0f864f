// Writes the inputs of the benchmark's workloads into a directory:
//
//   bench_make DIR [--side PIXELS] [--pages N]
//
//   palette.sti      an 8-bit image without pages whose palette is a game's 256 distinct colours
//   palette.bin      that palette, 768 bytes red, green, blue; palette.bmp the same as a 16 x 16 picture
//   photo.bmp        A: a photo-like picture of side x side pixels, millions of colours (for aa)
//   sheet.bmp        B: a sprite sheet of side x side pixels, about 250 colours (for a)
//   pages.sti        C, D, E: an image of N pages of 32 x 32 sprites on that palette
//   all.txt          the names of all its pages; every4.txt every fourth name
//   extract.txt      the files that extracting every page writes: name and size, one a line
//   bmp/             G, H: every page as the BMP file that extracting it gives, for refreshing
//   rgb.sti          F: a 16-bit image of side x side pixels; rgb565.bmp the same picture as a
//                    16-bit BMP file for other tools
//   refresh.sti      K, L: an image of one page of side x side pixels whose palette holds most
//                    colours twice, the page using both entries of each in runs; refresh/000.bmp
//                    the page as extracting it gives it, for refreshing it unchanged
//
// The contents are the same on every run and every machine.
#include "core/StiFormat.h"
#include "testkit/BmpFiles.h"
#include "testkit/Bytes.h"
#include "testkit/Reference.h"
#include "testkit/StiFiles.h"
#include "bench/Workloads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "bench_make: %s\n", Message.c_str());
  std::exit(2);
}

void Write(const fs::path& Path, const TBytes& Bytes) {
  if (!WriteFileBytes(Path.string(), Bytes))
    Fail("cannot write " + Path.string());
}

// Tiles of 64 x 64 on a magenta background, each a shaded disc with an outline: 250 colours.
TPlainPicture Sheet(int Side) {
  TPlainPicture Picture = Blank(Side);
  TSplitMix Random(2);
  std::vector<uint32_t> Colours;
  while (Colours.size() < 249) {
    const uint32_t C = static_cast<uint32_t>(Random.Next() & 0xFFFFFF);
    if (C != 0xFF00FF && std::find(Colours.begin(), Colours.end(), C) == Colours.end())
      Colours.push_back(C);
  }
  const int Tile = 64;
  for (int Y = 0; Y < Side; ++Y)
    for (int X = 0; X < Side; ++X) {
      const int T = (Y / Tile) * (Side / Tile) + X / Tile;
      const int Dx = X % Tile - Tile / 2;
      const int Dy = Y % Tile - Tile / 2;
      const int Radius = 12 + T % 18;
      const int D = Dx * Dx + Dy * Dy;
      uint32_t C = 0xFF00FF;
      if (D <= Radius * Radius) {
        const int Shade = (Dy + Tile / 2) / 8;  // bands of 8 rows
        C = Colours[static_cast<size_t>((T * 3 + Shade) % 248)];
        if (D > (Radius - 2) * (Radius - 2))
          C = Colours[248];
      }
      Set(Picture, X, Y, C);
    }
  return Picture;
}

// The indices of a sprite of Side x Side pixels: a disc of varying size and place, shaded across,
// on transparency.
std::vector<uint8_t> SpriteIndices(int Index, int Side) {
  std::vector<uint8_t> Indices(static_cast<size_t>(Side) * static_cast<size_t>(Side));
  const int Radius = Side / 5 + Index % (Side / 3);
  const int Cx = Side / 2 + (Index % 7) - 3;
  const int Cy = Side / 2 + (Index % 5) - 2;
  for (int Y = 0; Y < Side; ++Y)
    for (int X = 0; X < Side; ++X) {
      const int Dx = X - Cx;
      const int Dy = Y - Cy;
      Indices[static_cast<size_t>(Y * Side + X)] =
          Dx * Dx + Dy * Dy <= Radius * Radius ? static_cast<uint8_t>(1 + (X + 2 * Y + Index) % 255) : 0;
    }
  return Indices;
}

// The 16-bit words of a picture: gradients with some noise.
std::vector<uint16_t> RgbWords(int Side) {
  std::vector<uint16_t> Words(static_cast<size_t>(Side) * static_cast<size_t>(Side));
  TSplitMix Random(3);
  for (int Y = 0; Y < Side; ++Y)
    for (int X = 0; X < Side; ++X) {
      const uint32_t N = static_cast<uint32_t>(Random.Next());
      const uint32_t R = ((X * 32 / Side) + (N & 1)) & 31;
      const uint32_t G = ((Y * 64 / Side) + ((N >> 1) & 3)) & 63;
      const uint32_t B = (((X + Y) * 16 / Side) + ((N >> 3) & 1)) & 31;
      Words[static_cast<size_t>(Y) * static_cast<size_t>(Side) + static_cast<size_t>(X)] =
          static_cast<uint16_t>(R << 11 | G << 5 | B);
    }
  return Words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    Fail("usage: bench_make DIR [--side PIXELS] [--pages N]");
  const fs::path Dir = argv[1];
  int Side = 4096;
  int PageCount = MaxPages;
  for (int I = 2; I + 1 < argc; I += 2) {
    const std::string Option = argv[I];
    const int Value = std::atoi(argv[I + 1]);
    if (Option == "--side" && Value >= 64 && Value <= 32767)
      Side = Value;
    else if (Option == "--pages" && Value >= 4 && Value <= MaxPages)
      PageCount = Value;
    else
      Fail("unknown option or value: " + Option + " " + argv[I + 1]);
  }
  fs::create_directories(Dir / "bmp");

  const TBytes Palette = GamePalette();
  TSti8Layout Empty;
  Empty.Palette = Palette;
  Write(Dir / "palette.sti", MakeSti(Empty));
  Write(Dir / "palette.bin", Palette);
  std::vector<uint8_t> Entries(256);
  for (int I = 0; I < 256; ++I)
    Entries[static_cast<size_t>(I)] = static_cast<uint8_t>(I);
  Write(Dir / "palette.bmp", MakeBmp(PictureOfIndices(16, Entries, Palette)));

  Write(Dir / "photo.bmp", MakeBmp(Photo(Side)));
  Write(Dir / "sheet.bmp", MakeBmp(Sheet(Side)));

  // The image of many pages, its name lists, and each page as the BMP file extracting it gives.
  const int Sprite = 32;
  std::vector<TTestPage> Pages;
  std::string All, Every4, Extract;
  for (int I = 0; I < PageCount; ++I) {
    const std::vector<uint8_t> Indices = SpriteIndices(I, Sprite);
    TTestPage Page;
    Page.Width = Sprite;
    Page.Height = Sprite;
    Page.OffsetX = static_cast<int16_t>(I % 17);
    Page.OffsetY = static_cast<int16_t>(-(I % 5));
    Page.Data = PlainEncodeIndices(Indices, Sprite, Sprite);
    Pages.push_back(std::move(Page));
    const std::string Name = PageName(I);
    const TBytes Bmp = MakeBmp(PictureOfIndices(Sprite, Indices, Palette));
    Write(Dir / "bmp" / Name, Bmp);
    All += Name + "\n";
    if (I % 4 == 0)
      Every4 += Name + "\n";
    Extract += Name + " " + std::to_string(Bmp.size()) + "\n";
  }
  TSti8Layout Layout;
  Layout.Palette = Palette;
  Layout.Pages = std::move(Pages);
  Write(Dir / "pages.sti", MakeSti(Layout));
  Write(Dir / "all.txt", TBytes(All.begin(), All.end()));
  Write(Dir / "every4.txt", TBytes(Every4.begin(), Every4.end()));
  Write(Dir / "extract.txt", TBytes(Extract.begin(), Extract.end()));

  // Refreshing keeps the palette indices of unchanged pixels, so it walks the old page's data too.
  const TBytes Repeating = RepeatingPalette();
  const std::vector<uint8_t> Indices = RefreshIndices(Side);
  TSti8Layout Refresh;
  Refresh.Palette = Repeating;
  Refresh.Pages.resize(1);
  Refresh.Pages[0].Width = static_cast<int16_t>(Side);
  Refresh.Pages[0].Height = static_cast<int16_t>(Side);
  Refresh.Pages[0].Data = PlainEncodeIndices(Indices, Side, Side);
  Write(Dir / "refresh.sti", MakeSti(Refresh));
  fs::create_directories(Dir / "refresh");
  Write(Dir / "refresh" / PageName(0), MakeBmp(PictureOfIndices(Side, Indices, Repeating)));

  const std::vector<uint16_t> Words = RgbWords(Side);
  Write(Dir / "rgb.sti", MakeSti16(static_cast<int16_t>(Side), static_cast<int16_t>(Side), Words));
  Write(Dir / "rgb565.bmp", MakeBmp565(Side, Side, Words));
  return 0;
}
