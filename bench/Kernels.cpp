// The in-process kernels of kelpix under Google Benchmark: page encoding, exact and nearest colour
// matching, page lookup and deletion by name, the page decoder, the 16-bit row conversion and the
// BMP codec, and the PNG codec on pages. The inputs are made in memory by the test kit.
//
//   bench_kernels [Google Benchmark options, e.g. --benchmark_filter=Nearest]
#include "core/Sti.h"
#include "core/StiColorIndex.h"
#include "core/StiRgb.h"
#include "formats/Bmp.h"
#include "formats/PagePng.h"
#include "formats/Png.h"
#include "testkit/BmpFiles.h"
#include "testkit/Bytes.h"
#include "testkit/Reference.h"
#include "testkit/StiFiles.h"
#include "bench/Workloads.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Side = 2048;      // of the sprite sheet and the 16-bit picture
constexpr int PageCount = 32767;  // of the image of many pages
constexpr int Sprite = 32;      // side of its pages

// The palette of the workloads (entry 0 magenta).
TBytes Palette() {
  return GamePalette();
}

// The photo of workload A, at its size: the nearest-matching kernels measure what `aa` does.
constexpr int PhotoSide = 4096;

// Discs of palette colours on the transparent colour, in runs as sprites have them.
TPlainPicture SpriteSheet(const TBytes& Colours) {
  std::vector<uint8_t> Indices(static_cast<size_t>(Side) * Side);
  for (int Y = 0; Y < Side; ++Y)
    for (int X = 0; X < Side; ++X) {
      const int Dx = X % 64 - 32, Dy = Y % 64 - 32;
      const int Tile = (Y / 64) * (Side / 64) + X / 64;
      Indices[static_cast<size_t>(Y) * Side + X] =
          Dx * Dx + Dy * Dy <= 400 ? static_cast<uint8_t>(1 + (Tile * 3 + (Dy + 32) / 8) % 250) : 0;
    }
  return PictureOfIndices(Side, Indices, Colours);
}

// An image loaded from bytes made by the kit.
void LoadImage(TSti& Image, const TBytes& Bytes) {
  if (Image.LoadFromMemory(Bytes.data(), Bytes.size()) != TResultCode::Ok) {
    std::fprintf(stderr, "bench_kernels: the kit's image does not load\n");
    std::exit(2);
  }
}

TBytes PaletteImage() {
  TSti8Layout Layout;
  Layout.Palette = Palette();
  return MakeSti(Layout);
}

const TBytes& ManyPages() {
  static const TBytes Bytes = [] {
    TSti8Layout Layout;
    Layout.Palette = Palette();
    std::vector<uint8_t> Indices(Sprite * Sprite);
    for (int I = 0; I < PageCount; ++I) {
      for (size_t K = 0; K < Indices.size(); ++K)
        Indices[K] = static_cast<uint8_t>((K / Sprite + K % Sprite) % 7 < 2 ? 0 : 1 + (I + K) % 255);
      TTestPage Page;
      Page.Width = Sprite;
      Page.Height = Sprite;
      Page.Data = PlainEncodeIndices(Indices, Sprite, Sprite);
      Layout.Pages.push_back(std::move(Page));
    }
    return MakeSti(Layout);
  }();
  return Bytes;
}

const TPlainPicture& ThePhoto() {
  static const TPlainPicture Picture = Photo(PhotoSide);
  return Picture;
}

const TPlainPicture& TheSheet() {
  static const TPlainPicture Picture = SpriteSheet(Palette());
  return Picture;
}

void SetPixels(benchmark::State& State, int64_t Pixels) {
  State.SetItemsProcessed(State.iterations() * Pixels);
}

// EncodePage over a whole picture; the first AddPage sets the palette (a fresh one built from the
// sheet without adaptation) and the matching mode.
void EncodePage(benchmark::State& State, bool Adapt) {
  const TPlainPicture& Picture = Adapt ? ThePhoto() : TheSheet();
  const TPicture Bitmap = PictureOf(Picture);
  TSti Image;
  LoadImage(Image, PaletteImage());
  if (Image.AddPage(Bitmap, "", Adapt, 0, 0, -1, -1, -1) != TResultCode::Ok)
    State.SkipWithError("AddPage failed");
  for (auto _ : State) {
    int32_t Length = 0;
    benchmark::DoNotOptimize(Image.EncodePage(Bitmap, Length));
  }
  SetPixels(State, static_cast<int64_t>(Picture.Width) * Picture.Height);
}
void EncodePageExact(benchmark::State& State) { EncodePage(State, false); }
void EncodePageNearest(benchmark::State& State) { EncodePage(State, true); }

TPaletteEntries& Entries() {
  static TPaletteEntries Table;
  static const bool Filled = [] {
    std::memcpy(Table, Palette().data(), sizeof Table);
    return true;
  }();
  (void)Filled;
  return Table;
}

// Exact matching of a sprite sheet, the index built once per run as EncodePage builds it.
void ExactMatch(benchmark::State& State) {
  const TPlainPicture& Picture = TheSheet();
  std::vector<uint8_t> Indices(static_cast<size_t>(Picture.Width) * Picture.Height);
  for (auto _ : State) {
    TColorMatcher Matcher(Entries(), false);
    Matcher.MapRow(Picture.Pixels.data(), Indices.size(), Indices.data());
    benchmark::DoNotOptimize(Indices.data());
  }
  SetPixels(State, static_cast<int64_t>(Indices.size()));
}

// Nearest matching of a photo of millions of colours.
void NearestMatch(benchmark::State& State) {
  const TPlainPicture& Picture = ThePhoto();
  std::vector<uint8_t> Indices(static_cast<size_t>(Picture.Width) * Picture.Height);
  for (auto _ : State) {
    TColorMatcher Matcher(Entries(), true);
    Matcher.MapRow(Picture.Pixels.data(), Indices.size(), Indices.data());
    benchmark::DoNotOptimize(Indices.data());
  }
  SetPixels(State, static_cast<int64_t>(Indices.size()));
}

// The same with every cell of the index built beforehand: the lookups alone.
void NearestMatchBuilt(benchmark::State& State) {
  const TPlainPicture& Picture = ThePhoto();
  std::vector<uint8_t> Indices(static_cast<size_t>(Picture.Width) * Picture.Height);
  TColorMatcher Matcher(Entries(), true);
  Matcher.MapRow(Picture.Pixels.data(), Indices.size(), Indices.data());
  for (auto _ : State) {
    Matcher.MapRow(Picture.Pixels.data(), Indices.size(), Indices.data());
    benchmark::DoNotOptimize(Indices.data());
  }
  SetPixels(State, static_cast<int64_t>(Indices.size()));
}

// What any matching through a table of answers costs at the least: the answer of every one of the
// 2^24 colours computed beforehand into a table laid out as the index lays out its answers, and
// then one load from it per pixel. No exact nearest matching by table lookup can be faster.
void NearestLookupFloor(benchmark::State& State) {
  const TPlainPicture& Picture = ThePhoto();
  std::vector<uint8_t> Table(size_t{1} << 24);
  {
    TColorMatcher Matcher(Entries(), true);
    std::vector<uint8_t> Colours(3 * 65536), Answers(65536);
    for (uint32_t High = 0; High < 256; ++High) {
      for (uint32_t Low = 0; Low < 65536; ++Low) {
        Colours[3 * Low] = static_cast<uint8_t>(Low);
        Colours[3 * Low + 1] = static_cast<uint8_t>(Low >> 8);
        Colours[3 * Low + 2] = static_cast<uint8_t>(High);
      }
      Matcher.MapRow(Colours.data(), 65536, Answers.data());
      for (uint32_t Low = 0; Low < 65536; ++Low) {
        const uint8_t* Pixel = &Colours[3 * Low];
        Table[NearestCellKeys.Red[Pixel[0]] + NearestCellKeys.Green[Pixel[1]] + NearestCellKeys.Blue[Pixel[2]]] =
            Answers[Low];
      }
    }
  }
  std::vector<uint8_t> Indices(static_cast<size_t>(Picture.Width) * Picture.Height);
  for (auto _ : State) {
    const uint8_t* Pixel = Picture.Pixels.data();
    for (size_t I = 0; I < Indices.size(); ++I, Pixel += 3)
      Indices[I] = Table[NearestCellKeys.Red[Pixel[0]] + NearestCellKeys.Green[Pixel[1]] + NearestCellKeys.Blue[Pixel[2]]];
    benchmark::DoNotOptimize(Indices.data());
  }
  SetPixels(State, static_cast<int64_t>(Indices.size()));
}

// Nearest matching of one small page with a fresh index, as adding or refreshing many small pages
// with adaptation does for each page.
void NearestMatchSmallPage(benchmark::State& State) {
  const TPlainPicture& Picture = ThePhoto();
  const size_t Pixels = Sprite * Sprite;
  std::vector<uint8_t> Indices(Pixels);
  size_t At = 0;
  for (auto _ : State) {
    TColorMatcher Matcher(Entries(), true);
    Matcher.MapRow(Picture.Pixels.data() + At * 3, Pixels, Indices.data());
    benchmark::DoNotOptimize(Indices.data());
    At = (At + Pixels * 37) % (Picture.Pixels.size() / 3 - Pixels);
  }
  SetPixels(State, static_cast<int64_t>(Pixels));
}

// The plain loop that NearestMatch stands in for, on a slice of the photo: the ratio of the two is
// what the fast path gains.
void NearestMatchPlain(benchmark::State& State) {
  const TPlainPicture& Picture = ThePhoto();
  const size_t Pixels = 65536;
  std::vector<uint8_t> Indices(Pixels);
  for (auto _ : State) {
    for (size_t I = 0; I < Pixels; ++I)
      Indices[I] = PlainNearest(Entries(), &Picture.Pixels[I * 3]);
    benchmark::DoNotOptimize(Indices.data());
  }
  SetPixels(State, static_cast<int64_t>(Pixels));
}

std::vector<std::string> EveryFourthName() {
  std::vector<std::string> Names;
  for (int I = 0; I < PageCount; I += 4)
    Names.push_back(PageName(I));
  return Names;
}

// FindPage of every fourth page of 32,767, in upper case so that case folding is part of it.
void FindPage(benchmark::State& State) {
  TSti Image;
  LoadImage(Image, ManyPages());
  std::vector<std::string> Names = EveryFourthName();
  for (std::string& Name : Names)
    for (char& C : Name)
      C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  for (auto _ : State)
    for (const std::string& Name : Names)
      benchmark::DoNotOptimize(Image.FindPage(Name));
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Names.size()));
}

// DeletePage of every fourth page of 32,767, as the delete command does it; the image is loaded
// anew, untimed, before each run.
void DeletePage(benchmark::State& State) {
  const std::vector<std::string> Names = EveryFourthName();
  for (auto _ : State) {
    State.PauseTiming();
    auto Image = std::make_unique<TSti>();
    LoadImage(*Image, ManyPages());
    State.ResumeTiming();
    for (const std::string& Name : Names)
      benchmark::DoNotOptimize(Image->DeletePage(Name));
    State.PauseTiming();
    Image.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Names.size()));
}

// Decoding a large page (the sprite sheet) into a bitmap that is reused.
void DecodeLargePage(benchmark::State& State) {
  TSti Image;
  LoadImage(Image, PaletteImage());
  if (Image.AddPage(PictureOf(TheSheet()), "", false, 0, 0, -1, -1, -1) != TResultCode::Ok)
    State.SkipWithError("AddPage failed");
  TPicture Bitmap;
  for (auto _ : State)
    benchmark::DoNotOptimize(Image.DecodePage(0, Bitmap));
  SetPixels(State, static_cast<int64_t>(Side) * Side);
}

// Decoding every page of 32,767 small ones into one bitmap, as extracting them all does.
void DecodeSmallPages(benchmark::State& State) {
  TSti Image;
  LoadImage(Image, ManyPages());
  TPicture Bitmap;
  for (auto _ : State)
    for (int I = 0; I < PageCount; ++I)
      benchmark::DoNotOptimize(Image.DecodePage(I, Bitmap));
  SetPixels(State, static_cast<int64_t>(PageCount) * Sprite * Sprite);
}

// Converting the rows of a 16-bit picture, each into one row buffer that stays in the cache, as
// extracting a 16-bit image does.
void RgbRows(benchmark::State& State) {
  TSplitMix Random(3);
  TBytes Words(static_cast<size_t>(Side) * Side * 2);
  for (uint8_t& Byte : Words)
    Byte = static_cast<uint8_t>(Random.Next());
  std::vector<uint8_t> Line(static_cast<size_t>(Side) * 3);
  const size_t RowBytes = static_cast<size_t>(Side) * 2;
  for (auto _ : State) {
    for (int Row = 0; Row < Side; ++Row)
      ConvertRgbWords(Words.data() + static_cast<size_t>(Row) * RowBytes, Side, Line.data());
    benchmark::DoNotOptimize(Line.data());
  }
  SetPixels(State, static_cast<int64_t>(Side) * Side);
}

// Decoding a 24-bit BMP file of the photo held in memory into a fresh bitmap.
void BmpRead(benchmark::State& State) {
  const TBytes File = MakeBmp(ThePhoto());
  TPicture Check;
  if (DecodeBmp(File.data(), File.size(), MaxPageSide, Check).Code() != TResultCode::Ok || Check.Width() != Side)
    State.SkipWithError("the kit's BMP file does not decode");
  for (auto _ : State) {
    TPicture Bitmap;
    benchmark::DoNotOptimize(DecodeBmp(File.data(), File.size(), MaxPageSide, Bitmap));
  }
  SetPixels(State, static_cast<int64_t>(Side) * Side);
}

// Encoding the photo as the bytes of a 24-bit BMP file.
void BmpWrite(benchmark::State& State) {
  const TPicture Bitmap = PictureOf(ThePhoto());
  for (auto _ : State) {
    TLargeBuffer Out;
    benchmark::DoNotOptimize(EncodeBmp(Bitmap, Out));
  }
  SetPixels(State, static_cast<int64_t>(Side) * Side);
}

// The image of the refresh workloads (one page of PhotoSide² in runs) and its page as PNG, as
// extracting it gives it: the input of adding it back.
const TBytes& RefreshImage() {
  static const TBytes Bytes = [] {
    TSti8Layout Layout;
    Layout.Palette = RepeatingPalette();
    Layout.Pages.resize(1);
    Layout.Pages[0].Width = static_cast<int16_t>(PhotoSide);
    Layout.Pages[0].Height = static_cast<int16_t>(PhotoSide);
    Layout.Pages[0].Data = PlainEncodeIndices(RefreshIndices(PhotoSide), PhotoSide, PhotoSide);
    return MakeSti(Layout);
  }();
  return Bytes;
}

const std::vector<uint8_t>& RefreshPng() {
  static const std::vector<uint8_t> Bytes = [] {
    TSti Image;
    LoadImage(Image, RefreshImage());
    std::vector<uint8_t> Png;
    if (!PagePng(Image, 0, Png).Ok()) {
      std::fprintf(stderr, "bench_kernels: the refresh page has no PNG\n");
      std::exit(2);
    }
    return Png;
  }();
  return Bytes;
}

// A large page as PNG, as extracting it to a PNG file does (workload N).
void PngEncodeLargePage(benchmark::State& State) {
  TSti Image;
  LoadImage(Image, RefreshImage());
  std::vector<uint8_t> Png;
  for (auto _ : State)
    benchmark::DoNotOptimize(PagePng(Image, 0, Png));
  SetPixels(State, static_cast<int64_t>(PhotoSide) * PhotoSide);
}

// Every page of 32,767 small ones as PNG, as extracting them all to PNG files does (workload M).
void PngEncodeSmallPages(benchmark::State& State) {
  TSti Image;
  LoadImage(Image, ManyPages());
  std::vector<uint8_t> Png;
  for (auto _ : State)
    for (int I = 0; I < PageCount; ++I)
      benchmark::DoNotOptimize(PagePng(Image, I, Png));
  SetPixels(State, static_cast<int64_t>(PageCount) * Sprite * Sprite);
}

// Decoding the large indexed PNG into its indices, the part of adding it that reads the file.
void PngDecodeLargePage(benchmark::State& State) {
  const std::vector<uint8_t>& Png = RefreshPng();
  TPngDecodeOptions Options;
  Options.Rgba = TPngRgba::UnlessIndexed;
  for (auto _ : State) {
    TPngImage Decoded;
    benchmark::DoNotOptimize(DecodePng(Png.data(), Png.size(), Decoded, Options));
  }
  SetPixels(State, static_cast<int64_t>(PhotoSide) * PhotoSide);
}

// Adding the large indexed PNG, in the image's palette, to its image (workload O without the file
// reads and the save); the image is loaded anew, untimed, before each run.
void PngAddLargePage(benchmark::State& State) {
  const std::vector<uint8_t>& Png = RefreshPng();
  for (auto _ : State) {
    State.PauseTiming();
    auto Image = std::make_unique<TSti>();
    LoadImage(*Image, RefreshImage());
    State.ResumeTiming();
    benchmark::DoNotOptimize(PutPngPage(*Image, -1, Png.data(), Png.size(), TPngPageOptions()));
    State.PauseTiming();
    Image.reset();
    State.ResumeTiming();
  }
  SetPixels(State, static_cast<int64_t>(PhotoSide) * PhotoSide);
}

}  // namespace

BENCHMARK(EncodePageExact)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodePageNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(ExactMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestMatchBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestLookupFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestMatchSmallPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(NearestMatchPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(FindPage)->Unit(benchmark::kMillisecond);
BENCHMARK(DeletePage)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLargePage)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeSmallPages)->Unit(benchmark::kMillisecond);
BENCHMARK(RgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BmpRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BmpWrite)->Unit(benchmark::kMillisecond);
// The large page is compressed on several threads: its real time is the one to read.
BENCHMARK(PngEncodeLargePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngEncodeSmallPages)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecodeLargePage)->Unit(benchmark::kMillisecond);
BENCHMARK(PngAddLargePage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
