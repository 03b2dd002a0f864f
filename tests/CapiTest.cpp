// The C interface against the command line: a page read through kelpix_page_rgb has the pixels
// that the extract command writes, for intact, damaged and 16-bit pages; pages added through it
// are those the add command makes from the same pixels.
#include "testkit/TestKit.h"

#include "core/StiFormat.h"
#include "testkit/Reference.h"
#include "kelpix.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// The page's pixels through the C interface, as a picture: red, green, blue, as the C interface
// gives them.
TPlainPicture PictureFromApi(kelpix_image* Image, int Page) {
  TPlainPicture Picture;
  int OffsetX = 0;
  int OffsetY = 0;
  EXPECT_EQ(kelpix_page_info(Image, Page, &Picture.Width, &Picture.Height, &OffsetX, &OffsetY), KELPIX_OK);
  TBytes Rgb(static_cast<size_t>(Picture.Width) * static_cast<size_t>(Picture.Height) * 3);
  EXPECT_EQ(kelpix_page_rgb(Image, Page, Rgb.data(), Rgb.size()), KELPIX_OK);
  Picture.Pixels = Rgb;
  return Picture;
}

// What the extract command writes for a page: a picture, or nothing for a page without pixels.
TPlainPicture PictureFromExtract(const std::string& Image, int Page) {
  const std::string Name = PageName(Page);
  EXPECT_EQ(RunTool({"e", Image, Name}).Status, 0);
  TPlainPicture Picture;
  if (ReadFileBytes(Name).empty())
    return Picture;
  EXPECT_TRUE(PlainReadBmp(ReadFileBytes(Name), Picture)) << Name;
  return Picture;
}

struct TExtractCase {
  const char* Label;
  TBytes Image;
};

}  // namespace

TEST_F(TScratchDir, CapiPixelsAreTheExtractCommands) {
  const std::vector<TExtractCase> Cases = {
      {"intact pages, transparent runs, runs past the row",
       MakeSti8({{3, 2, 1, 2, {0x03, 1, 2, 3, 0x00, 0x01, 4, 0x81, 0x01, 5, 0x00}},
                 {4, 1, 0, 0, {0x84, 0x00}},
                 {2, 2, 0, 0, {0x05, 9, 8, 7, 6, 5, 0x00, 0x02, 1, 1, 0x00}}})},
      {"data that ends early, and pages without pixels",
       MakeSti8({{3, 3, 0, 0, {0x02, 7, 7, 0x00, 0x03, 9}}, {0, 3, 0, 0, {0x00}}, {-2, 2, 0, 0, {0x82, 0x00}}})},
      {"16-bit picture", MakeSti16(3, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410})},
  };
  for (const TExtractCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    WriteFileBytes("a.sti", Case.Image);
    kelpix_image* Image = nullptr;
    ASSERT_EQ(kelpix_open("a.sti", &Image), KELPIX_OK);
    int Count = 0;
    ASSERT_EQ(kelpix_page_count(Image, &Count), KELPIX_OK);
    for (int Page = 0; Page < Count; ++Page) {
      SCOPED_TRACE(Page);
      const TPlainPicture FromApi = PictureFromApi(Image, Page);
      const TPlainPicture Extracted = PictureFromExtract("a.sti", Page);
      if (Extracted.Pixels.empty())
        EXPECT_TRUE(FromApi.Pixels.empty());
      else
        EXPECT_EQ(FromApi, Extracted);
    }
    EXPECT_EQ(kelpix_close(Image), KELPIX_OK);
  }
}

// The same pixels added through the C interface and by the add command give the same file, with
// and without adapting to the palette, and with a transparent colour for a first page.
TEST_F(TScratchDir, CapiAddIsTheAddCommand) {
  const TPlainPicture Picture = PatternPicture(130, 3);
  WriteBmp("p.bmp", Picture);
  const TBytes Rgb = Picture.Pixels;

  struct TAddCase {
    const char* Label;
    TBytes Image;
    std::vector<std::string> Arguments;  // of the add command after the image and the file
    int Adapt;
    std::vector<int> Offset;
    std::vector<uint8_t> Transparent;
  };
  const std::vector<TAddCase> Cases = {
      {"exact, a palette of every colour", MakeSti8({}), {}, 0, {}, {}},
      {"exact, a transparent colour first", MakeSti8({}), {"7", "-8", "1", "2", "3"}, 0, {7, -8}, {1, 2, 3}},
      {"adapted to the palette", MakeSti8({{1, 1, 0, 0, {0x01, 3, 0x00}}}), {"-5", "6"}, 1, {-5, 6}, {}},
  };
  for (const TAddCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    WriteFileBytes("cli.sti", Case.Image);
    std::vector<std::string> Arguments = {Case.Adapt ? "aa" : "a", "cli.sti", "p.bmp"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    ASSERT_EQ(RunTool(Arguments).Status, 0);

    WriteFileBytes("api.sti", Case.Image);
    kelpix_image* Image = nullptr;
    ASSERT_EQ(kelpix_open("api.sti", &Image), KELPIX_OK);
    EXPECT_EQ(kelpix_add_rgb(Image, Picture.Width, Picture.Height, Rgb.data(), Rgb.size(),
                             Case.Offset.empty() ? nullptr : Case.Offset.data(), Case.Adapt,
                             Case.Transparent.empty() ? nullptr : Case.Transparent.data()),
              KELPIX_OK);
    EXPECT_EQ(kelpix_save(Image, nullptr), KELPIX_OK);
    EXPECT_EQ(kelpix_close(Image), KELPIX_OK);
    EXPECT_EQ(ReadFileBytes("api.sti"), ReadFileBytes("cli.sti"));
  }
}

// Replacing a page through the C interface and refreshing it with the command give the same file:
// kept indices of unchanged pixels, kept offsets unless given.
TEST_F(TScratchDir, CapiReplaceIsTheRefreshCommand) {
  TBytes Palette = DistinctPalette();
  std::copy(Palette.begin() + 3 * 4, Palette.begin() + 3 * 5, Palette.begin() + 3 * 9);  // 9 looks like 4
  const TBytes Original = MakeSti8({{2, 1, 1, 1, {0x02, 1, 2, 0x00}}, {3, 2, -6, 7, {0x03, 9, 4, 9, 0x00, 0x83, 0x00}}},
                                   Palette);
  // Page 1 with its last row painted in entry 5's colour; the first row is unchanged.
  TBytes Indices = {9, 4, 9, 5, 5, 5};
  const TPlainPicture Picture = PictureOfIndices(3, Indices, Palette);
  WriteBmp("001.bmp", Picture);
  const TBytes Rgb = Picture.Pixels;

  struct TReplaceCase {
    const char* Label;
    std::vector<std::string> Arguments;
    int Adapt;
    std::vector<int> Offset;
  };
  const std::vector<TReplaceCase> Cases = {
      {"exact, offsets kept", {"m", "cli.sti", "001.bmp"}, 0, {}},
      {"adapted, offsets given", {"ma", "cli.sti", "001.bmp", "4", "-5"}, 1, {4, -5}},
  };
  for (const TReplaceCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    WriteFileBytes("cli.sti", Original);
    ASSERT_EQ(RunTool(Case.Arguments).Status, 0);
    WriteFileBytes("api.sti", Original);
    kelpix_image* Image = nullptr;
    ASSERT_EQ(kelpix_open("api.sti", &Image), KELPIX_OK);
    EXPECT_EQ(kelpix_replace_rgb(Image, 1, Picture.Width, Picture.Height, Rgb.data(), Rgb.size(),
                                 Case.Offset.empty() ? nullptr : Case.Offset.data(), Case.Adapt, nullptr),
              KELPIX_OK);
    TBytes Kept(Indices.size());
    EXPECT_EQ(kelpix_page_indices(Image, 1, Kept.data(), Kept.size()), KELPIX_OK);
    EXPECT_EQ(Kept, Indices);
    EXPECT_EQ(kelpix_save(Image, nullptr), KELPIX_OK);
    EXPECT_EQ(kelpix_close(Image), KELPIX_OK);
    EXPECT_EQ(ReadFileBytes("api.sti"), ReadFileBytes("cli.sti"));
  }
}

// The count of kelpix_lost_pixels is that of the plain matching loops: the pixels whose entry is 0
// though their colour is not entry 0's, exactly and adapted, on a page of colours around entry 0
// and entry 1 of a full palette.
TEST_F(TScratchDir, CapiLostPixelsAreThePlainMatchersZeros) {
  const TBytes PaletteBytes = DistinctPalette();
  TPlainPalette Palette;
  std::copy(PaletteBytes.begin(), PaletteBytes.end(), &Palette[0][0]);
  // Entry 0 is (0, 255, 0), entry 1 (1, 254, 7): colours near both, some of them exact.
  const int Width = 37;
  const int Height = 5;
  TBytes Rgb;
  uint32_t Seed = 12345;
  for (int I = 0; I < Width * Height; ++I) {
    Seed = Seed * 1103515245 + 12345;
    Rgb.push_back(static_cast<uint8_t>(Seed >> 16 & 3));
    Rgb.push_back(static_cast<uint8_t>(252 + (Seed >> 20 & 3)));
    Rgb.push_back(static_cast<uint8_t>((Seed >> 24 & 7) * (Seed >> 28 & 1)));
  }
  const TBytes Image = MakeSti8({{1, 1, 0, 0, {0x01, 3, 0x00}}}, PaletteBytes);
  for (const int Adapt : {0, 1}) {
    SCOPED_TRACE(Adapt);
    size_t Expected = 0;
    for (size_t I = 0; I < Rgb.size(); I += 3) {
      const uint8_t* Pixel = &Rgb[I];
      const uint8_t Index = Adapt ? PlainNearest(Palette, Pixel) : PlainExact(Palette, Pixel);
      if (Index == 0 && !std::equal(Rgb.begin() + static_cast<std::ptrdiff_t>(I),
                                    Rgb.begin() + static_cast<std::ptrdiff_t>(I) + 3, Palette[0]))
        ++Expected;
    }
    ASSERT_GT(Expected, 0u);
    kelpix_image* Api = nullptr;
    ASSERT_EQ(kelpix_load(Image.data(), Image.size(), &Api), KELPIX_OK);
    ASSERT_EQ(kelpix_add_rgb(Api, Width, Height, Rgb.data(), Rgb.size(), nullptr, Adapt, nullptr), KELPIX_OK);
    size_t Lost = 0;
    EXPECT_EQ(kelpix_lost_pixels(Api, &Lost), KELPIX_OK);
    EXPECT_EQ(Lost, Expected);
    EXPECT_EQ(kelpix_close(Api), KELPIX_OK);
  }
}
