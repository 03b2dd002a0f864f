// PNG files as pages: which pixels become entry 0, when indices are taken as they are, when a file
// brings its palette, where offsets come from; the PNG a page is extracted as; names ending in
// ".png"; and the round trip of every page through PNG and back, byte for byte.
#include "formats/PagePng.h"

#include "app/Status.h"
#include "core/Sti.h"
#include "formats/Bmp.h"
#include "testkit/PngFiles.h"
#include "testkit/ImageSetup.h"
#include "testkit/Runner.h"
#include "testkit/StiFiles.h"
#include "testkit/TestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- PNG files laid out by hand: stored deflate blocks, one IDAT -------------------------------

struct TPngContent {
  int Width = 0;
  int Height = 0;
  int ColourType = 6;    // 6: RGBA, 3: indexed (8 bits)
  TBytes Pixels = {};    // 4 bytes a pixel (RGBA) or 1 (indices), rows from the top
  TBytes Palette = {};   // colour type 3: red, green, blue per entry
  TBytes Trns = {};      // a tRNS body, when not empty
  bool HasOffs = false;  // an oFFs chunk in pixels
  int32_t OffsX = 0;
  int32_t OffsY = 0;
};

TBytes MakePng(const TPngContent& Content) {
  TBytes Out = {137, 80, 78, 71, 13, 10, 26, 10};
  TBytes Header;
  PutBE(Header, static_cast<uint32_t>(Content.Width));
  PutBE(Header, static_cast<uint32_t>(Content.Height));
  Header.insert(Header.end(), {8, static_cast<uint8_t>(Content.ColourType), 0, 0, 0});
  PutPngChunk(Out, "IHDR", Header);
  if (Content.HasOffs) {
    TBytes Body;
    PutBE(Body, static_cast<uint32_t>(Content.OffsX));
    PutBE(Body, static_cast<uint32_t>(Content.OffsY));
    Body.push_back(0);
    PutPngChunk(Out, "oFFs", Body);
  }
  if (Content.ColourType == 3)
    PutPngChunk(Out, "PLTE", Content.Palette);
  if (!Content.Trns.empty())
    PutPngChunk(Out, "tRNS", Content.Trns);
  const size_t RowBytes = static_cast<size_t>(Content.Width) * (Content.ColourType == 6 ? 4 : 1);
  TBytes Raw;
  for (int Y = 0; Y < Content.Height; ++Y) {
    Raw.push_back(0);
    Raw.insert(Raw.end(), Content.Pixels.begin() + static_cast<long>(Y * RowBytes),
               Content.Pixels.begin() + static_cast<long>((Y + 1) * RowBytes));
  }
  PutPngChunk(Out, "IDAT", StoredZlib(Raw));
  PutPngChunk(Out, "IEND", {});
  return Out;
}

// The colour of DistinctPalette's entry I.
TBytes Entry(int I) {
  return {static_cast<uint8_t>(I), static_cast<uint8_t>(255 - I), static_cast<uint8_t>((I * 7) & 255)};
}

// RGBA of the given colours (each 3 bytes) and alphas.
TBytes Rgba(const std::vector<TBytes>& Colors, const std::vector<uint8_t>& Alphas) {
  TBytes Out;
  for (size_t I = 0; I < Colors.size(); ++I) {
    Out.insert(Out.end(), Colors[I].begin(), Colors[I].end());
    Out.push_back(Alphas[I]);
  }
  return Out;
}

// An image loaded from bytes with the distinct palette and NPages pages of 1 × 1 (index 1).
TSti ImageWithPages(int NPages, const TBytes& Palette = DistinctPalette()) {
  std::vector<TTestPage> Pages;
  for (int I = 0; I < NPages; ++I)
    Pages.push_back({1, 1, 7, -7, {0x01, 1, 0x00}});
  TSti Image;
  const TBytes File = MakeSti8(Pages, Palette);
  EXPECT_TRUE(Image.LoadFromMemory(File.data(), File.size()).Ok());
  return Image;
}

std::vector<uint8_t> IndicesOf(const TSti& Image, int Page) {
  TPageIndices Out;
  EXPECT_TRUE(Image.DecodePageIndices(Page, Out).Ok());
  return Out.Indices;
}

TResult Put(TSti& Image, int Replaced, const TBytes& Png, const TPngPageOptions& Options = TPngPageOptions()) {
  return PutPngPage(Image, Replaced, Png.data(), Png.size(), Options);
}

// The distinct palette with entry 9 holding entry 0's colour as well.
TBytes PaletteWithTwinOfEntry0() {
  TBytes Palette = DistinctPalette();
  std::memcpy(Palette.data() + 27, Palette.data(), 3);
  return Palette;
}

}  // namespace

// ---- PNG in -----------------------------------------------------------------------------------

TEST(PngPageIn, PixelsBecomeIndicesByTheRules) {
  const TBytes Foreign = {1, 1, 1};  // in no entry of the distinct palette
  TBytes Agreeing(768);
  std::memcpy(Agreeing.data(), DistinctPalette().data(), 768);
  TBytes Disagreeing = Agreeing;
  Disagreeing[3 * 6] ^= 0x80;  // entry 6 differs
  const struct {
    const char* What;
    TPngContent Content;
    int Pages;        // of the image: 0 starts without pages
    bool Adapt;
    int32_t Red;      // -1: no colour given
    std::vector<uint8_t> Want;
  } Cases[] = {
      {"RGBA: alpha below 128 is entry 0, the rest matched exactly",
       {4, 1, 6, Rgba({Entry(5), Entry(6), Entry(7), Foreign}, {255, 127, 128, 255})},
       1, false, -1, {5, 0, 7, 0}},
      {"RGBA adapted: the foreign colour takes its nearest entry",
       {2, 1, 6, Rgba({Entry(5), TBytes{5, 250, 36}}, {0, 255})}, 1, true, -1, {0, 5}},
      {"indexed, palette agreeing at every index used: index for index, tRNS ignored",
       {3, 1, 3, {5, 200, 0}, Agreeing, {255, 255, 255, 255, 255, 0}}, 1, false, -1, {5, 200, 0}},
      {"indexed, agreeing, adapted: still index for index",
       {2, 1, 3, {3, 4}, Agreeing}, 1, true, -1, {3, 4}},
      {"indexed, disagreeing at an index used: matched by colour, tRNS applied",
       {3, 1, 3, {6, 7, 8}, Disagreeing, {255, 255, 255, 255, 255, 255, 255, 255, 0}}, 1, false, -1, {0, 7, 0}},
      {"indexed, disagreeing only at an index not used: index for index",
       {2, 1, 3, {7, 8}, Disagreeing}, 1, false, -1, {7, 8}},
      {"indexed, a palette of 10 entries agreeing at every one: index for index",
       {2, 1, 3, {3, 9}, TBytes(Agreeing.begin(), Agreeing.begin() + 30)}, 1, false, -1, {3, 9}},
      {"indexed into an image without pages: its indices, whatever its palette",
       {3, 1, 3, {6, 2, 0}, Disagreeing}, 0, false, -1, {6, 2, 0}},
      {"RGBA into an image without pages: transparent pixels start the new palette",
       {3, 1, 6, Rgba({Entry(5), Foreign, Entry(5)}, {255, 0, 255})}, 0, false, -1, {1, 0, 1}},
      {"indexed into an image without pages with a colour given: a palette built afresh",
       {3, 1, 3, {1, 2, 1}, Agreeing}, 0, false, 9, {1, 2, 1}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TSti Image = ImageWithPages(Case.Pages);
    TPngPageOptions Options;
    Options.Adapt = Case.Adapt;
    Options.Red = Options.Green = Options.Blue = Case.Red;
    ASSERT_EQ(Put(Image, -1, MakePng(Case.Content), Options), TResultCode::Ok);
    ASSERT_EQ(Image.PageCount(), Case.Pages + 1);
    EXPECT_EQ(IndicesOf(Image, Case.Pages), Case.Want);
  }
}

TEST(PngPageIn, PalettesThatComeWithTheFileOrAreStarted) {
  // An indexed file into an image without pages brings its entries; the rest are black.
  TSti Image;
  Image.Create();
  const TBytes Palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  ASSERT_EQ(Put(Image, -1, MakePng({2, 1, 3, {2, 1}, Palette})), TResultCode::Ok);
  EXPECT_EQ(std::memcmp(Image.Palette(), Palette.data(), 9), 0);
  EXPECT_EQ(Image.Palette()[3][0] | Image.Palette()[255][2], 0);
  EXPECT_EQ(Image.PaletteCount(), 3);

  // RGBA with transparency into an image without pages: entry 0 is the first key colour no opaque
  // pixel has, or the given colour.
  const struct {
    std::vector<TBytes> Opaque;
    int32_t Red, Green, Blue;
    TBytes Want;
  } Keys[] = {{{{1, 2, 3}}, -1, -1, -1, {255, 0, 255}},
              {{{255, 0, 255}, {9, 9, 9}}, -1, -1, -1, {0, 255, 255}},
              {{{255, 0, 255}}, 4, 5, 6, {4, 5, 6}}};
  for (const auto& Key : Keys) {
    TSti Fresh;
    Fresh.Create();
    std::vector<TBytes> Colors = Key.Opaque;
    Colors.push_back({255, 0, 255});
    std::vector<uint8_t> Alphas(Key.Opaque.size(), 255);
    Alphas.push_back(0);
    TPngPageOptions Options;
    Options.Red = Key.Red;
    Options.Green = Key.Green;
    Options.Blue = Key.Blue;
    ASSERT_EQ(Put(Fresh, -1, MakePng({static_cast<int>(Colors.size()), 1, 6, Rgba(Colors, Alphas)}), Options), 0);
    EXPECT_EQ(TBytes(Fresh.Palette()[0], Fresh.Palette()[0] + 3), Key.Want);
    EXPECT_EQ(IndicesOf(Fresh, 0).back(), 0);
    EXPECT_NE(IndicesOf(Fresh, 0).front(), 0);
  }
}

TEST(PngPageIn, OffsetsFromTheCallerTheFileOrThePage) {
  TBytes Palette = DistinctPalette();
  Palette.resize(768);
  TPngContent WithOffs{1, 1, 3, {4}, Palette};
  WithOffs.HasOffs = true;
  WithOffs.OffsX = -12;
  WithOffs.OffsY = 70000;  // the low 16 bits are kept, as for dispY
  const TPngContent WithoutOffs{1, 1, 3, {4}, Palette};
  const struct {
    const char* What;
    const TPngContent& Content;
    int Replaced;
    bool Given;
    int16_t WantX, WantY;
  } Cases[] = {
      {"added, oFFs", WithOffs, -1, false, -12, 4464},
      {"added, offsets given win", WithOffs, -1, true, 3, 4},
      {"added, none: the given defaults", WithoutOffs, -1, false, 3, 4},
      {"replaced, oFFs", WithOffs, 0, false, -12, 4464},
      {"replaced, offsets given", WithOffs, 0, true, 3, 4},
      {"replaced, none: kept", WithoutOffs, 0, false, 7, -7},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TSti Image = ImageWithPages(1);
    TPngPageOptions Options;
    Options.OffsetsGiven = Case.Given;
    Options.DispX = 3;
    Options.DispY = 4;
    ASSERT_EQ(Put(Image, Case.Replaced, MakePng(Case.Content), Options), TResultCode::Ok);
    const TStiRecord& Record = Image.Record(Case.Replaced < 0 ? 1 : 0);
    EXPECT_EQ(Record.OffsetX, Case.WantX);
    EXPECT_EQ(Record.OffsetY, Case.WantY);
  }
}

TEST(PngPageIn, ARefreshKeepsIndicesButTransparentPixelsAreEntry0) {
  // Entry 9 has entry 0's colour. The old page has 9 where the new one is transparent and where it
  // is opaque in that colour: the opaque pixel keeps 9, the transparent one becomes 0.
  const TBytes Palette = PaletteWithTwinOfEntry0();
  TSti Image;
  const TBytes File = MakeSti8({{3, 1, 0, 0, {0x03, 9, 9, 5, 0x00}}}, Palette);
  ASSERT_TRUE(Image.LoadFromMemory(File.data(), File.size()).Ok());
  const TBytes Twin = Entry(0);
  for (bool Adapt : {false, true}) {
    TPngPageOptions Options;
    Options.Adapt = Adapt;
    size_t Lost = 99;
    const TBytes Png = MakePng({3, 1, 6, Rgba({Twin, Twin, TBytes{1, 1, 1}}, {255, 0, 255})});
    ASSERT_EQ(PutPngPage(Image, 0, Png.data(), Png.size(), Options, &Lost), TResultCode::Ok);
    EXPECT_EQ(IndicesOf(Image, 0), (std::vector<uint8_t>{9, 0, Adapt ? IndicesOf(Image, 0)[2] : uint8_t{0}}));
    EXPECT_EQ(Lost, Adapt ? 0u : 1u);  // without adaptation the foreign colour is lost
  }
}

TEST(PngPageIn, FailuresChangeNothing) {
  const TBytes Good = MakePng({1, 1, 6, Rgba({Entry(3)}, {255})});
  TBytes BadCrc = Good;
  BadCrc[BadCrc.size() - 14] ^= 1;  // inside the IDAT chunk
  const TBytes Cut(Good.begin(), Good.begin() + 40);
  for (const TBytes& Bad : {BadCrc, Cut, TBytes{137, 80, 78, 71, 13, 10, 26, 10}}) {
    TSti Image = ImageWithPages(1);
    const TResult Result = Put(Image, -1, Bad);
    EXPECT_EQ(Result, TResultCode::BadPng);
    EXPECT_FALSE(Result.Reason().empty());
    EXPECT_EQ(Image.PageCount(), 1);
    EXPECT_EQ(ExitStatus(Result.Code()), Status::PlatformFailure);
  }
  // The file is read first: a damaged one is damaged on a 16-bit image too, a good one gives 17.
  TSti Rgb;
  const TBytes Rgb16 = MakeSti16(1, 1, {0});
  ASSERT_TRUE(Rgb.LoadFromMemory(Rgb16.data(), Rgb16.size()).Ok());
  EXPECT_EQ(Put(Rgb, -1, Cut), TResultCode::BadPng);
  EXPECT_EQ(Put(Rgb, -1, Good), TResultCode::Is16BitImage);
  TSti Image = ImageWithPages(1);
  EXPECT_EQ(Put(Image, -1, MakePng({40000, 1, 3, TBytes(40000), TBytes(3)})), TResultCode::PageTooLarge);
}

// ---- PNG out ----------------------------------------------------------------------------------

TEST(PngPageOut, IndexedWithPaletteTransparencyAndOffsets) {
  TSti Image;
  const TBytes File = MakeSti8({{3, 2, -5, 300, {0x02, 4, 200, 0x81, 0x00, 0x83, 0x00}}, {0, 4, 1, 1, {0, 0, 0, 0}}});
  ASSERT_TRUE(Image.LoadFromMemory(File.data(), File.size()).Ok());
  std::vector<uint8_t> Png;
  ASSERT_TRUE(PagePng(Image, 0, Png).Ok());
  TPngImage Decoded;
  ASSERT_EQ(DecodePng(Png.data(), Png.size(), Decoded, {MaxPageSide, 0, TPngRgba::UnlessIndexed}).Outcome,
            TPngOutcome::Ok);
  EXPECT_TRUE(Decoded.Indexed);
  EXPECT_EQ(TBytes(Decoded.Indices.Data(), Decoded.Indices.Data() + 6), (TBytes{4, 200, 0, 0, 0, 0}));
  EXPECT_EQ(Decoded.PaletteCount, 256);
  EXPECT_EQ(std::memcmp(Decoded.Palette, DistinctPalette().data(), 768), 0);
  EXPECT_EQ(Decoded.Alpha[0], 0);
  EXPECT_EQ(Decoded.Alpha[1] & Decoded.Alpha[200] & Decoded.Alpha[255], 255);
  EXPECT_TRUE(Decoded.HasOffset);
  EXPECT_EQ(Decoded.OffsetX, -5);
  EXPECT_EQ(Decoded.OffsetY, 300);
  // A page without pixels has no bytes; a position beyond the pages is refused.
  ASSERT_TRUE(PagePng(Image, 1, Png).Ok());
  EXPECT_TRUE(Png.empty());
  EXPECT_EQ(PagePng(Image, 2, Png), TResultCode::NoSuchPosition);
}

// A page taller than the bands the encoder takes its rows in: rows of transparent and literal runs,
// the data cut short in a later band. The PNG holds the indices that decoding the page gives.
TEST(PngPageOut, LargePageInBandsGivesThePageIndices) {
  const int Width = 600, Height = 400;
  TBytes Data;
  for (int Y = 0; Y < Height; ++Y) {
    int X = 0;
    for (int Run = 0; X < Width; ++Run) {
      const int Count = std::min(Width - X, 1 + (Y * 7 + Run * 13) % 100);
      if (Run % 3 == 0) {
        Data.push_back(static_cast<uint8_t>(0x80 | Count));
      } else {
        Data.push_back(static_cast<uint8_t>(Count));
        for (int I = 0; I < Count; ++I)
          Data.push_back(static_cast<uint8_t>(1 + (X + I + Y) % 255));
      }
      X += Count;
    }
    Data.push_back(0x00);
  }
  for (const size_t Kept : {Data.size(), Data.size() * 3 / 4}) {
    SCOPED_TRACE(Kept);
    const TBytes File = MakeSti8({{Width, Height, 0, 0, TBytes(Data.begin(), Data.begin() + static_cast<long>(Kept))}});
    TSti Image;
    ASSERT_TRUE(Image.LoadFromMemory(File.data(), File.size()).Ok());
    std::vector<uint8_t> Png;
    ASSERT_TRUE(PagePng(Image, 0, Png).Ok());
    TPngImage Decoded;
    ASSERT_EQ(DecodePng(Png.data(), Png.size(), Decoded, {MaxPageSide, 0, TPngRgba::UnlessIndexed}).Outcome,
              TPngOutcome::Ok);
    const std::vector<uint8_t> Want = IndicesOf(Image, 0);
    ASSERT_EQ(Decoded.Indices.Size(), Want.size());
    EXPECT_EQ(0, std::memcmp(Decoded.Indices.Data(), Want.data(), Want.size()));
  }
}

TEST(PngPageOut, NamesEndingInPngStandForBmpPages) {
  TSti Image = ImageWithPages(2);
  EXPECT_TRUE(IsPngName("x.PnG"));
  EXPECT_FALSE(IsPngName("png"));
  EXPECT_EQ(FindPageForName(Image, "001.png"), 1);
  EXPECT_EQ(FindPageForName(Image, "001.PNG"), 1);
  EXPECT_EQ(FindPageForName(Image, "001.bmp"), 1);
  EXPECT_EQ(FindPageForName(Image, "002.png"), -1);
  EXPECT_EQ(FindPageForName(Image, "001"), -1);
}

// ---- Round trips ------------------------------------------------------------------------------

namespace {

// A random 8-bit image as the encoder writes it: random sizes (0 included), indices with runs and
// transparency, a palette that may repeat colours, random offsets.
TBytes RandomImage(std::mt19937& Random) {
  TSti Image;
  Image.Create();
  TPaletteEntries Palette;
  for (auto& Color : Palette)
    for (auto& Channel : Color)
      Channel = static_cast<uint8_t>(Random() % 4 * 85);  // 64 colours: many entries repeat one
  Image.SetPalette(Palette, 256);
  const int Pages = 1 + static_cast<int>(Random() % 6);
  for (int P = 0; P < Pages; ++P) {
    const int Width = static_cast<int>(Random() % 40);
    const int Height = static_cast<int>(Random() % 20);
    std::vector<uint8_t> Indices(static_cast<size_t>(Width * Height));
    for (size_t I = 0; I < Indices.size(); ++I)
      Indices[I] = I > 0 && Random() % 3 == 0 ? Indices[I - 1] : static_cast<uint8_t>(Random() % 5 == 0 ? 0 : Random());
    EXPECT_TRUE(Image
                    .AddPageIndices(Indices.data(), Width, Height, std::string(), static_cast<int16_t>(Random()),
                                    static_cast<int16_t>(Random()), false)
                    .Ok());
  }
  std::vector<uint8_t> Bytes;
  EXPECT_TRUE(Image.SaveToMemory(Bytes).Ok());
  return Bytes;
}

}  // namespace

TEST(PngRoundTrip, EveryPageOutAndBackGivesTheSameBytes) {
  std::mt19937 Random(20240613);
  for (int Round = 0; Round < 60; ++Round) {
    const TBytes Original = RandomImage(Random);
    for (bool Adapt : {false, true}) {
      TSti Image;
      ASSERT_TRUE(Image.LoadFromMemory(Original.data(), Original.size()).Ok());
      std::vector<std::vector<uint8_t>> Pngs(static_cast<size_t>(Image.PageCount()));
      for (int P = 0; P < Image.PageCount(); ++P)
        ASSERT_TRUE(PagePng(Image, P, Pngs[static_cast<size_t>(P)]).Ok());
      for (int P = 0; P < Image.PageCount(); ++P) {
        const auto& Png = Pngs[static_cast<size_t>(P)];
        if (Png.empty())
          continue;  // a page without pixels is an empty file, which is no picture
        TPngPageOptions Options;
        Options.Adapt = Adapt;
        ASSERT_TRUE(PutPngPage(Image, P, Png.data(), Png.size(), Options).Ok());
      }
      std::vector<uint8_t> Saved;
      ASSERT_TRUE(Image.SaveToMemory(Saved).Ok());
      ASSERT_EQ(TBytes(Saved.begin(), Saved.end()), Original) << "round " << Round << (Adapt ? ", adapted" : "");
    }
  }
}

TEST_F(TScratchDir, ExtractAsPngAndRefreshFromPngOnTheCommandLine) {
  std::mt19937 Random(7);
  TBytes Original = RandomImage(Random);
  while (Original.size() < 900)
    Original = RandomImage(Random);  // at least one page with pixels
  WriteFileBytes("r.sti", Original);
  TSti Image;
  ASSERT_TRUE(Image.LoadFromMemory(Original.data(), Original.size()).Ok());
  std::string Extract, Refresh;
  for (int P = 0; P < Image.PageCount(); ++P) {
    const std::string Stem = Image.Name(P).substr(0, 3);
    Extract += Stem + (P % 2 ? ".PNG\n" : ".png\n");
    if (Image.PictureSize(P).Width > 0 && Image.PictureSize(P).Height > 0)
      Refresh += Stem + (P % 2 ? ".PNG\n" : ".png\n");
  }
  WriteFileText("e.txt", Extract);
  WriteFileText("m.txt", Refresh);
  ASSERT_EQ(RunTool({"e", "r.sti", "@e.txt"}).Status, 0);
  for (int P = 0; P < Image.PageCount(); ++P) {
    const std::string Name = Image.Name(P).substr(0, 3) + (P % 2 ? ".PNG" : ".png");
    std::vector<uint8_t> Want;
    ASSERT_TRUE(PagePng(Image, P, Want).Ok());
    EXPECT_EQ(ReadFileBytes(Name), TBytes(Want.begin(), Want.end())) << Name;
  }
  ASSERT_EQ(RunTool({"m", "r.sti", "@m.txt"}).Status, 0);
  EXPECT_EQ(ReadFileBytes("r.sti"), Original);
  ASSERT_EQ(RunTool({"ma", "r.sti", "@m.txt"}).Status, 0);
  EXPECT_EQ(ReadFileBytes("r.sti"), Original);
}

TEST_F(TScratchDir, CommandLineTellsPngBySignatureAndNamesItsFailures) {
  WriteFileBytes("i.sti", MakeSti8({{2, 1, 0, 0, {0x02, 3, 4, 0x00}}}));
  // A PNG file under a BMP name is a PNG: added as a page, its oFFs giving the offsets.
  TPngContent Content{2, 1, 6, Rgba({Entry(8), Entry(9)}, {255, 255})};
  Content.HasOffs = true;
  Content.OffsX = 11;
  Content.OffsY = -2;
  WriteFileBytes("p.bmp", MakePng(Content));
  ASSERT_EQ(RunTool({"a", "i.sti", "p.bmp"}).Status, 0);
  TSti Image;
  TBytes Saved = ReadFileBytes("i.sti");
  ASSERT_TRUE(Image.LoadFromMemory(Saved.data(), Saved.size()).Ok());
  ASSERT_EQ(Image.PageCount(), 2);
  EXPECT_EQ(IndicesOf(Image, 1), (std::vector<uint8_t>{8, 9}));
  EXPECT_EQ(Image.Record(1).OffsetX, 11);
  EXPECT_EQ(Image.Record(1).OffsetY, -2);
  // The command line's dispX wins over oFFs.
  ASSERT_EQ(RunTool({"a", "i.sti", "p.bmp", "5", "6"}).Status, 0);
  // 000.png refreshes 000.bmp; a damaged PNG stops the command with status 1, nothing saved.
  WriteFileBytes("000.png", MakePng({1, 1, 6, Rgba({Entry(20)}, {255})}));
  ASSERT_EQ(RunTool({"m", "i.sti", "000.png"}).Status, 0);
  Saved = ReadFileBytes("i.sti");
  ASSERT_TRUE(Image.LoadFromMemory(Saved.data(), Saved.size()).Ok());
  ASSERT_EQ(Image.PageCount(), 3);
  EXPECT_EQ(IndicesOf(Image, 0), (std::vector<uint8_t>{20}));
  EXPECT_EQ(Image.Record(2).OffsetX, 5);
  TBytes Damaged = MakePng(Content);
  Damaged.resize(Damaged.size() - 5);
  WriteFileBytes("bad.png", Damaged);
  EXPECT_EQ(RunTool({"a", "i.sti", "bad.png"}).Status, Status::PlatformFailure);
  EXPECT_EQ(ReadFileBytes("i.sti"), Saved);
  // A name that is no page, with or without ".bmp" in its place: 15.
  EXPECT_EQ(RunTool({"e", "i.sti", "007.png"}).Status, 15);
}

TEST_F(TScratchDir, SixteenBitPageAsRgbPngWithTheBmpPixels) {
  WriteFileBytes("rgb.sti", MakeSti16(3, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x1234}));
  ASSERT_EQ(RunTool({"e", "rgb.sti", "000.png"}).Status, 0);
  ASSERT_EQ(RunTool({"e", "rgb.sti", "000.bmp"}).Status, 0);
  const TBytes Png = ReadFileBytes("000.png");
  const TBytes Bmp = ReadFileBytes("000.bmp");
  TPngImage FromPng;
  ASSERT_EQ(DecodePng(Png.data(), Png.size(), FromPng).Outcome, TPngOutcome::Ok);
  EXPECT_FALSE(FromPng.Indexed);
  TPicture FromBmp;
  ASSERT_TRUE(DecodeBmp(Bmp.data(), Bmp.size(), MaxPageSide, FromBmp).Ok());
  ASSERT_EQ(FromPng.Width * FromPng.Height, 6);
  for (size_t I = 0; I < 6; ++I) {
    EXPECT_EQ(std::memcmp(FromPng.Rgba.Data() + 4 * I, FromBmp.Pixels() + 3 * I, 3), 0) << I;
    EXPECT_EQ(FromPng.Rgba.Data()[4 * I + 3], 255);
  }
  // A page 0 pixels wide gives an empty file, as for BMP.
  WriteFileBytes("z.sti", MakeSti8({{0, 3, 0, 0, {0x00, 0x00, 0x00}}}));
  ASSERT_EQ(RunTool({"e", "z.sti", "000.png"}).Status, 0);
  EXPECT_EQ(ReadFileBytes("000.png"), TBytes());
}
