// The fast paths held to the plain loops they stand in for: the palette indexes for exact and
// nearest matching and for palette building, the encoder that uses them, and the page-name index
// behind FindPage and DeletePage with its lazy removal of deleted pages; then whole commands,
// whose output files must be byte for byte those that the plain loops give.
//
// The plain loops are the reference codec of the test kit.
#include "testkit/ImageSetup.h"
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "core/StiColorIndex.h"
#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using TPalette = uint8_t[256][3];
using TRandom = std::mt19937;

int Below(TRandom& Random, int Limit) {
  return static_cast<int>(Random() % static_cast<uint32_t>(Limit));
}

// ---------------------------------------------------------------------------------------------
// Palettes and pixels that put the fast paths to the test.

enum class TKind { Random, Duplicates, Partial, Lattice, Ties, Uniform, Corners };

void MakePalette(TKind Kind, TRandom& Random, TPalette& Palette) {
  auto Set = [&](int E, int R, int G, int B) {
    Palette[E][0] = static_cast<uint8_t>(R);
    Palette[E][1] = static_cast<uint8_t>(G);
    Palette[E][2] = static_cast<uint8_t>(B);
  };
  for (int E = 0; E < 256; ++E)
    Set(E, Below(Random, 256), Below(Random, 256), Below(Random, 256));
  switch (Kind) {
    case TKind::Random:
      break;
    case TKind::Duplicates:
      // A pool of 12 colours spread over all entries: each colour at several indices.
      for (int E = 0; E < 256; ++E) {
        const int From = Below(Random, 12);
        std::memcpy(Palette[E], Palette[From], 3);
      }
      break;
    case TKind::Partial: {
      // A palette built from a bitmap: some entries in use, the rest black or left from before.
      const int Used = 1 + Below(Random, 60);
      for (int E = Used; E < 256; ++E)
        if (Below(Random, 4) != 0)
          Set(E, 0, 0, 0);
      break;
    }
    case TKind::Lattice: {
      // Levels 40 apart: every colour midway between two levels is at equal distance from both.
      std::vector<int> Order(216);
      for (int I = 0; I < 216; ++I)
        Order[I] = I;
      std::shuffle(Order.begin(), Order.end(), Random);
      for (int I = 0; I < 216; ++I)
        Set(Order[I], 40 * (I / 36), 40 * (I / 6 % 6), 40 * (I % 6));
      break;
    }
    case TKind::Ties:
      // Pairs mirrored about a centre, in either index order, so that the centre is equally near
      // to both and the lower index must win.
      for (int E = 0; E + 1 < 256; E += 2) {
        const int C[3] = {20 + Below(Random, 216), 20 + Below(Random, 216), 20 + Below(Random, 216)};
        const int D[3] = {Below(Random, 21) - 10, Below(Random, 21) - 10, Below(Random, 21) - 10};
        Set(E, C[0] + D[0], C[1] + D[1], C[2] + D[2]);
        Set(E + 1, C[0] - D[0], C[1] - D[1], C[2] - D[2]);
      }
      break;
    case TKind::Uniform:
      for (int E = 0; E < 256; ++E)
        Set(E, 77, 5, 200);
      break;
    case TKind::Corners:
      for (int E = 0; E < 256; ++E)
        Set(E, (E & 1) * 255, (E >> 1 & 1) * 255, (E >> 2 & 1) * 255);
      break;
  }
}

const TKind AllKinds[] = {TKind::Random,  TKind::Duplicates, TKind::Partial, TKind::Lattice,
                          TKind::Ties,    TKind::Uniform,    TKind::Corners};

// Pixels (red, green, blue) that matter for a palette: random colours, colours next to entries,
// colours midway between pairs of entries, whole 8 x 8 x 8 cells, and the corners of the cube.
std::vector<uint8_t> ProbePixels(const TPalette& Palette, TRandom& Random) {
  std::vector<uint8_t> Pixels;
  auto Put = [&](int R, int G, int B) {
    Pixels.push_back(static_cast<uint8_t>(std::clamp(R, 0, 255)));
    Pixels.push_back(static_cast<uint8_t>(std::clamp(G, 0, 255)));
    Pixels.push_back(static_cast<uint8_t>(std::clamp(B, 0, 255)));
  };
  for (int I = 0; I < 20000; ++I)
    Put(Below(Random, 256), Below(Random, 256), Below(Random, 256));
  for (int E = 0; E < 256; ++E)
    for (int I = 0; I < 6; ++I)
      Put(Palette[E][0] + Below(Random, 7) - 3, Palette[E][1] + Below(Random, 7) - 3, Palette[E][2] + Below(Random, 7) - 3);
  for (int I = 0; I < 4256; ++I) {
    const int A = I < 256 ? I : Below(Random, 256), B = I < 256 ? I ^ 1 : Below(Random, 256);
    Put((Palette[A][0] + Palette[B][0]) / 2, (Palette[A][1] + Palette[B][1]) / 2, (Palette[A][2] + Palette[B][2]) / 2);
  }
  for (int Cell = 0; Cell < 6; ++Cell) {
    const int R = Below(Random, 32) * 8, G = Below(Random, 32) * 8, B = Below(Random, 32) * 8;
    for (int K = 0; K < 512; ++K)
      Put(R + K / 64, G + K / 8 % 8, B + K % 8);
  }
  for (int K = 0; K < 8; ++K)
    Put((K & 1) * 255, (K >> 1 & 1) * 255, (K >> 2 & 1) * 255);
  return Pixels;
}

std::string Describe(const uint8_t* Pixel) {
  return "pixel r" + std::to_string(Pixel[0]) + " g" + std::to_string(Pixel[1]) + " b" + std::to_string(Pixel[2]);
}

// A picture of Width x Height whose colours come from a pool of PoolSize colours, in runs.
TPlainPicture RunPicture(TRandom& Random, int Width, int Height, const std::vector<TRgb>& Pool) {
  std::vector<TRgb> Colors;
  TRgb Current = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
  for (int I = 0; I < Width * Height; ++I) {
    if (Below(Random, 3) == 0)
      Current = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
    Colors.push_back(Current);
  }
  TPlainPicture Picture = PictureOfColors(Width, Colors);
  Picture.Height = Height;
  return Picture;
}

std::vector<TRgb> ColorPool(TRandom& Random, int Size, const TPalette* From = nullptr) {
  std::vector<TRgb> Pool;
  for (int I = 0; I < Size; ++I) {
    if (!Pool.empty() && Below(Random, 4) == 0) {
      // A colour that differs from an earlier one in a single channel, by one step.
      TRgb Color = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
      uint8_t& Channel = Below(Random, 3) == 0 ? Color.R : Below(Random, 2) == 0 ? Color.G : Color.B;
      Channel = static_cast<uint8_t>(Channel + 1);
      Pool.push_back(Color);
    } else if (From != nullptr && Below(Random, 2) == 0) {
      const int E = Below(Random, 256);
      Pool.push_back(TRgb{(*From)[E][0], (*From)[E][1], (*From)[E][2]});
    } else {
      Pool.push_back(TRgb{static_cast<uint8_t>(Below(Random, 256)), static_cast<uint8_t>(Below(Random, 256)),
                          static_cast<uint8_t>(Below(Random, 256))});
    }
  }
  return Pool;
}

TBytes PaletteBytes(const TPalette& Palette) {
  return TBytes(&Palette[0][0], &Palette[0][0] + 768);
}

// ---------------------------------------------------------------------------------------------

TEST(FastPath, ExactIndexGivesTheLowestEqualEntryOrZero) {
  TRandom Random(11);
  for (const TKind Kind : AllKinds) {
    TPalette Palette;
    MakePalette(Kind, Random, Palette);
    const TExactIndex Index(Palette);
    const std::vector<uint8_t> Pixels = ProbePixels(Palette, Random);
    int Mismatches = 0;
    for (size_t I = 0; I < Pixels.size(); I += 3)
      if (Index.Find(&Pixels[I]) != PlainExact(Palette, &Pixels[I]) && ++Mismatches <= 3)
        ADD_FAILURE() << "kind " << static_cast<int>(Kind) << ", " << Describe(&Pixels[I]);
    // Every entry's own colour, where duplicates must give the first index.
    for (int E = 0; E < 256; ++E) {
      const uint8_t Pixel[3] = {Palette[E][0], Palette[E][1], Palette[E][2]};
      ASSERT_EQ(Index.Find(Pixel), PlainExact(Palette, Pixel)) << "entry " << E;
    }
    EXPECT_EQ(Mismatches, 0);
  }
}

TEST(FastPath, NearestIndexKeepsTheStrictLessThanRule) {
  TRandom Random(12);
  for (int Round = 0; Round < 3; ++Round)
    for (const TKind Kind : AllKinds) {
      TPalette Palette;
      MakePalette(Kind, Random, Palette);
      TNearestIndex Index(Palette);
      const std::vector<uint8_t> Pixels = ProbePixels(Palette, Random);
      int Mismatches = 0;
      for (size_t I = 0; I < Pixels.size(); I += 3)
        if (Index.Find(&Pixels[I]) != PlainNearest(Palette, &Pixels[I]) && ++Mismatches <= 3)
          ADD_FAILURE() << "kind " << static_cast<int>(Kind) << ", " << Describe(&Pixels[I]) << ": "
                        << int(Index.Find(&Pixels[I])) << " instead of " << int(PlainNearest(Palette, &Pixels[I]));
      EXPECT_EQ(Mismatches, 0) << "kind " << static_cast<int>(Kind);
    }
}

TEST(FastPath, NearestIndexAgreesOnWholePlanesOfAPaletteFullOfTies) {
  // Whole planes of the cube against the lattice palette, on lattice levels, midway between two
  // levels (where ties are) and next to them.
  TRandom Random(13);
  TPalette Palette;
  MakePalette(TKind::Lattice, Random, Palette);
  TNearestIndex Index(Palette);
  int Mismatches = 0;
  for (const int R : {0, 19, 20, 21, 40, 99, 100, 101, 180, 200, 230, 255})
    for (int G = 0; G < 256; ++G)
      for (int B = 0; B < 256; ++B) {
        const uint8_t Pixel[3] = {static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B)};
        if (Index.Find(Pixel) != PlainNearest(Palette, Pixel) && ++Mismatches <= 3)
          ADD_FAILURE() << Describe(Pixel);
      }
  EXPECT_EQ(Mismatches, 0);
}

TEST(FastPath, CandidatesHoldEveryEntryNearestInTheCell) {
  // The pruning itself: for every colour of sampled cells, each entry at the least distance is
  // among the cell's candidates, and entries repeating an earlier colour are not.
  TRandom Random(14);
  for (const TKind Kind : AllKinds) {
    TPalette Palette;
    MakePalette(Kind, Random, Palette);
    TNearestIndex Index(Palette);
    for (int Sample = 0; Sample < 40; ++Sample) {
      const int R0 = Below(Random, 32) * 8, G0 = Below(Random, 32) * 8, B0 = Below(Random, 32) * 8;
      const std::vector<uint8_t> Candidates = Index.Candidates(static_cast<uint32_t>(R0 << 16 | G0 << 8 | B0));
      ASSERT_FALSE(Candidates.empty());
      ASSERT_TRUE(std::is_sorted(Candidates.begin(), Candidates.end()));
      for (const uint8_t E : Candidates)
        for (int Earlier = 0; Earlier < E; ++Earlier)
          ASSERT_NE(std::memcmp(Palette[Earlier], Palette[E], 3), 0) << "entry " << int(E) << " repeats " << Earlier;
      for (int K = 0; K < 512; K += 7) {
        const int R = R0 + K / 64, G = G0 + K / 8 % 8, B = B0 + K % 8;
        const uint8_t Pixel[3] = {static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B)};
        const uint8_t Best = PlainNearest(Palette, Pixel);
        ASSERT_TRUE(std::binary_search(Candidates.begin(), Candidates.end(), Best))
            << "kind " << static_cast<int>(Kind) << ", " << Describe(Pixel);
      }
    }
  }
}

TEST(FastPath, AnEntryWhoseLeastDistanceEqualsTheBoundStaysACandidate) {
  // Entry 1 at (0, 0, 0) is at most 147 from every colour of the cell from (0, 0, 0) to (7, 7, 7);
  // entry 0 at (14, 14, 14) is 147 from the corner (7, 7, 7) and farther from the rest of the
  // cell. At that corner both are 147 away, so entry 0, the lower index, is the answer there.
  TPalette Palette;
  for (int E = 0; E < 256; ++E)
    std::memset(Palette[E], E == 0 ? 14 : 0, 3);
  TNearestIndex Index(Palette);
  const uint8_t Corner[3] = {7, 7, 7};
  ASSERT_EQ(PlainNearest(Palette, Corner), 0);
  EXPECT_EQ(Index.Find(Corner), 0);
  const uint8_t Inside[3] = {6, 7, 7};
  EXPECT_EQ(Index.Find(Inside), PlainNearest(Palette, Inside));
}

TEST(FastPath, NearestIndexAgreesAcrossTheMidwayOfTwoFarEntries) {
  // Two entries Spacing apart along red, the rest repeating them. Between them the nearest one is
  // about Spacing / 2 away, so cells there are solved in 16 bits with the far entry's red square
  // held at its cap (Spacing near 208), or in 32 bits when the nearest is too far (the wider
  // ones); an even Spacing puts a tie on the midway level, where the lower index must win.
  for (const int Spacing : {160, 200, 206, 207, 208, 209, 212, 216, 230, 255})
    for (const bool NearFirst : {true, false}) {
      TPalette Palette;
      for (int E = 0; E < 256; ++E) {
        const bool Near = (E % 2 == 0) == NearFirst;
        Palette[E][0] = static_cast<uint8_t>(Near ? 0 : Spacing);
        Palette[E][1] = 0;
        Palette[E][2] = 0;
      }
      TNearestIndex Index(Palette);
      int Mismatches = 0;
      for (int R = Spacing / 2 - 40; R <= Spacing / 2 + 40; ++R)
        for (int G = 0; G < 24; ++G)
          for (int B = 0; B < 16; ++B) {
            const uint8_t Pixel[3] = {static_cast<uint8_t>(R), static_cast<uint8_t>(G), static_cast<uint8_t>(B)};
            if (Index.Find(Pixel) != PlainNearest(Palette, Pixel) && ++Mismatches <= 3)
              ADD_FAILURE() << "spacing " << Spacing << ", " << Describe(Pixel) << ": " << int(Index.Find(Pixel))
                            << " instead of " << int(PlainNearest(Palette, Pixel));
          }
      EXPECT_EQ(Mismatches, 0) << "spacing " << Spacing;
    }
}

TEST(FastPath, MatcherRowsEqualMatchColorPixelByPixel) {
  // Rows shorter and longer than the stretches that nearest matching works in.
  TRandom Random(15);
  for (const TKind Kind : AllKinds)
    for (const bool Adapt : {false, true})
      for (const int Width : {301, 2100}) {
        TPalette Palette;
        MakePalette(Kind, Random, Palette);
        TSti Image;
        SetPaletteBytes(Image, &Palette[0][0], Image.PaletteCount());
        Image.SetAdaptPalette(Adapt);
        TColorMatcher Matcher(Palette, Adapt);
        const TPlainPicture Picture = RunPicture(Random, Width, 4, ColorPool(Random, 40, &Palette));
        std::vector<uint8_t> Indices(static_cast<size_t>(Width));
        for (int Y = 0; Y < Picture.Height; ++Y) {
          const uint8_t* Row = &Picture.Pixels[static_cast<size_t>(Y) * Width * 3];
          const size_t Lost = Matcher.MapRow(Row, static_cast<size_t>(Width), Indices.data());
          // Pixels lost: exact matching found no entry of their colour and gave them 0.
          size_t PlainLost = 0;
          for (int X = 0; X < Width; ++X) {
            const uint8_t Plain = Adapt ? PlainNearest(Palette, Row + 3 * X) : PlainExact(Palette, Row + 3 * X);
            ASSERT_EQ(Indices[static_cast<size_t>(X)], Plain) << "x " << X << ", adapt " << Adapt;
            ASSERT_EQ(Image.MatchColor(Row + 3 * X), Plain) << "x " << X << ", adapt " << Adapt;
            const uint8_t* Pixel = Row + 3 * X;
            PlainLost += !Adapt && Plain == 0 &&
                         !(Palette[0][0] == Pixel[0] && Palette[0][1] == Pixel[1] && Palette[0][2] == Pixel[2]);
          }
          EXPECT_EQ(Lost, PlainLost) << "row " << Y << ", adapt " << Adapt;
        }
      }
}

TEST(FastPath, BuildPaletteAndAddingEqualThePlainScan) {
  // Counts from empty to full and beyond, with and without pages and a given colour, bitmaps of
  // few colours, of more than 256 (so that the palette fills inside a row) and with the given
  // colour among them; the starting entries are left from before and include repeats.
  TRandom Random(16);
  const int32_t Counts[] = {0, 1, 7, 200, 255, 256, 300, -3};
  const int PoolSizes[] = {1, 3, 50, 255, 256, 257, 400};
  for (const int32_t Count : Counts)
    for (const int PoolSize : PoolSizes)
      for (const bool HasPages : {false, true}) {
        TPalette Start;
        MakePalette(Below(Random, 2) == 0 ? TKind::Duplicates : TKind::Random, Random, Start);
        const std::vector<TRgb> Pool = ColorPool(Random, PoolSize, &Start);
        const TPlainPicture Picture = RunPicture(Random, 1 + Below(Random, 40), Below(Random, 30), Pool);
        const bool GiveColor = Below(Random, 3) == 0;
        const TRgb Given = Pool[0];
        const int32_t R = GiveColor ? Given.R : -1;
        const int32_t G = GiveColor ? Given.G : (Below(Random, 2) ? -1 : 5);
        const int32_t B = GiveColor ? Given.B : -1;

        TPlainPaletteBuilder Plain;
        std::memcpy(Plain.Entries, Start, 768);
        Plain.Count = Count;
        Plain.Build(Picture, HasPages, R, G, B);

        TSti Image;
        SetPaletteBytes(Image, &Start[0][0], Count);
        if (HasPages)
          AppendBlankPage(Image, "000.bmp");
        Image.BuildPalette(PictureOf(Picture), R, G, B);

        const std::string What = "count " + std::to_string(Count) + ", pool " + std::to_string(PoolSize) +
                                 ", pages " + std::to_string(HasPages);
        ASSERT_EQ(Image.PaletteCount(), Plain.Count) << What;
        ASSERT_EQ(TBytes(&Image.Palette()[0][0], &Image.Palette()[0][0] + 768), PaletteBytes(Plain.Entries)) << What;

        // Adding the bitmap as a new page builds the palette and matches in one pass: the same
        // palette, and the page the plain encoder makes over it.
        TSti Adder;
        SetPaletteBytes(Adder, &Start[0][0], Count);
        if (HasPages)
          AppendBlankPage(Adder, "000.bmp");
        ASSERT_EQ(Adder.AddPage(PictureOf(Picture), "", false, 0, 0, R, G, B), TResultCode::Ok) << What;
        ASSERT_EQ(Adder.PaletteCount(), Plain.Count) << What;
        ASSERT_EQ(TBytes(&Adder.Palette()[0][0], &Adder.Palette()[0][0] + 768), PaletteBytes(Plain.Entries)) << What;
        const TStiRecord& Added = Adder.Record(Adder.PageCount() - 1);
        ASSERT_EQ(TBytes(Added.Data.data(), Added.Data.data() + Added.Data.size()),
                  PlainEncode(Picture, Plain.Entries, false))
            << What;
      }
}

TEST(FastPath, EncodePageEqualsThePlainEncoder) {
  TRandom Random(17);
  const int Widths[] = {0, 1, 2, 5, 126, 127, 128, 255, 300};
  for (const TKind Kind : AllKinds)
    for (const bool Adapt : {false, true})
      for (const int Width : Widths) {
        TPalette Palette;
        MakePalette(Kind, Random, Palette);
        // Colours from the palette (entry 0 among them) and others, in runs of all lengths.
        std::vector<TRgb> Pool = ColorPool(Random, 30, &Palette);
        Pool.push_back(TRgb{Palette[0][0], Palette[0][1], Palette[0][2]});
        const TPlainPicture Picture = RunPicture(Random, Width, 1 + Below(Random, 6), Pool);
        TSti Image;
        SetPaletteBytes(Image, &Palette[0][0], Image.PaletteCount());
        Image.SetAdaptPalette(Adapt);
        int32_t Length = -1;
        const std::vector<uint8_t> Data = Image.EncodePage(PictureOf(Picture), Length);
        const TBytes Expected = PlainEncode(Picture, Palette, Adapt);
        ASSERT_EQ(Data, Expected) << "kind " << static_cast<int>(Kind) << ", width " << Width << ", adapt " << Adapt;
        ASSERT_EQ(static_cast<size_t>(Length), Expected.size());
      }
}

TEST(FastPath, KeptMatchersFollowEveryPaletteChange) {
  // One image encodes and decodes page after page, so what it derives from its palette is kept
  // between them; in between, its palette changes in each of the ways it can. Every encoding,
  // exact and nearest, must be the plain encoder's over the palette as it is then, and every
  // decoded pixel the colour of its entry then.
  TRandom Random(18);
  TSti Image;
  Image.Create();
  TPalette Other;
  MakePalette(TKind::Duplicates, Random, Other);
  const TBytes PaletteImage = MakeSti8({}, PaletteBytes(Other));

  const auto EncodeBoth = [&](const char* Step) {
    TPalette Now;
    std::memcpy(Now, Image.Palette(), sizeof Now);
    std::vector<TRgb> Pool = ColorPool(Random, 30, &Now);
    const TPlainPicture Picture = RunPicture(Random, 40, 3, Pool);
    for (const bool Adapt : {false, true}) {
      Image.SetAdaptPalette(Adapt);
      int32_t Length = -1;
      ASSERT_EQ(Image.EncodePage(PictureOf(Picture), Length), PlainEncode(Picture, Now, Adapt))
          << "after " << Step << ", adapt " << Adapt;
    }
    // Decoding too gives the colours of the palette as it is now.
    TBytes Indices(40 * 3);
    for (uint8_t& Index : Indices)
      Index = static_cast<uint8_t>(Below(Random, 3) == 0 ? 0 : Random());
    TStiRecord Page;
    Page.Data = PlainEncodeIndices(Indices, 40, 3);
    Page.DataLength = static_cast<uint32_t>(Page.Data.size());
    Page.Width = 40;
    Page.Height = 3;
    ASSERT_EQ(Image.AppendPage("p.bmp", Page), 0);
    TPicture Bitmap;
    ASSERT_EQ(Image.DecodePage(Image.PageCount() - 1, Bitmap), 0);
    for (int Y = 0; Y < 3; ++Y)
      for (int X = 0; X < 40; ++X) {
        const uint8_t* Pixel = Bitmap.Row(Y) + 3 * X;
        const uint8_t* Entry = Now[Indices[static_cast<size_t>(Y) * 40 + X]];
        ASSERT_TRUE(Pixel[0] == Entry[0] && Pixel[1] == Entry[1] && Pixel[2] == Entry[2])
            << "after " << Step << ", pixel " << X << ", " << Y;
      }
  };
  const char* const Steps[] = {"SetPalette", "AddPaletteColor", "BuildPalette", "LoadFromMemory", "Create"};
  for (int Round = 0; Round < 3; ++Round)
    for (const char* Step : Steps) {
      EncodeBoth("the step before");
      const std::string Name = Step;
      if (Name == "SetPalette") {
        TPalette Palette;
        MakePalette(AllKinds[Below(Random, 7)], Random, Palette);
        SetPaletteBytes(Image, &Palette[0][0], Below(Random, 256));
      } else if (Name == "AddPaletteColor") {
        if (Image.PaletteCount() >= 256)
          SetPaletteBytes(Image, &Image.Palette()[0][0], Below(Random, 256));
        EncodeBoth("the count changed");
        ASSERT_EQ(Image.AddPaletteColor(static_cast<uint8_t>(Random()), static_cast<uint8_t>(Random()),
                                        static_cast<uint8_t>(Random())), 0);
      } else if (Name == "BuildPalette") {
        if (Image.PaletteCount() >= 256)
          SetPaletteBytes(Image, &Image.Palette()[0][0], 0);
        EncodeBoth("the count changed");
        Image.BuildPalette(PictureOf(RunPicture(Random, 20, 2, ColorPool(Random, 8))), -1, -1, -1);
      } else if (Name == "LoadFromMemory") {
        ASSERT_EQ(Image.LoadFromMemory(PaletteImage.data(), PaletteImage.size()), 0);
      } else {
        Image.Create();
      }
      EncodeBoth(Step);
    }
}

// The indices that well-formed page data, possibly cut short, gives each cell of a Width x Height
// page, by the grammar: per row, runs adding up to Width cells, then a byte 0. -1 for a cell the
// data does not reach.
std::vector<int> PlainCells(const TBytes& Data, int Width, int Height) {
  std::vector<int> Cells(static_cast<size_t>(Width) * static_cast<size_t>(Height), -1);
  size_t At = 0;
  for (int Y = 0; Y < Height; ++Y) {
    int X = 0;
    while (X < Width && At < Data.size()) {
      const int Control = Data[At++];
      const int Count = Control & 0x7F;
      for (int I = 0; I < Count && At <= Data.size(); ++I, ++X) {
        if (Control & 0x80)
          Cells[static_cast<size_t>(Y) * Width + X] = 0;
        else if (At < Data.size())
          Cells[static_cast<size_t>(Y) * Width + X] = Data[At++];
        else
          break;
      }
    }
    ++At;  // the end-of-row byte
  }
  return Cells;
}

// The rule for a pixel with a hint: the hint when the pixel has the colour of the hint's entry,
// else the plain match.
uint8_t PlainHinted(const TPalette& Palette, const uint8_t* Pixel, int Hint, bool Adapt) {
  if (Hint >= 0 && Palette[Hint][0] == Pixel[0] && Palette[Hint][1] == Pixel[1] && Palette[Hint][2] == Pixel[2])
    return static_cast<uint8_t>(Hint);
  return Adapt ? PlainNearest(Palette, Pixel) : PlainExact(Palette, Pixel);
}

// Hints for the pixels of a picture, in runs of their own that cut across the runs of equal
// pixels: mostly an entry of the pixel's own colour, chosen among its repeats, else any entry.
TBytes HintsFor(TRandom& Random, const TPlainPicture& Picture, const TPalette& Palette) {
  TBytes Hints;
  int Current = 0;
  for (size_t P = 0; P < Picture.Pixels.size(); P += 3) {
    if (P == 0 || Below(Random, 4) == 0) {
      std::vector<int> Same;
      for (int E = 0; E < 256; ++E)
        if (Palette[E][0] == Picture.Pixels[P] && Palette[E][1] == Picture.Pixels[P + 1] &&
            Palette[E][2] == Picture.Pixels[P + 2])
          Same.push_back(E);
      Current = !Same.empty() && Below(Random, 4) != 0 ? Same[static_cast<size_t>(Below(Random, static_cast<int>(Same.size())))]
                                                       : Below(Random, 256);
    }
    Hints.push_back(static_cast<uint8_t>(Current));
  }
  return Hints;
}

TEST(FastPath, HintedRowsEqualThePlainRule) {
  TRandom Random(31);
  constexpr int Width = 301;
  for (const TKind Kind : AllKinds)
    for (const bool Adapt : {false, true}) {
      TPalette Palette;
      MakePalette(Kind, Random, Palette);
      TColorMatcher Matcher(Palette, Adapt);
      const TPlainPicture Picture = RunPicture(Random, Width, 6, ColorPool(Random, 40, &Palette));
      const TBytes Hints = HintsFor(Random, Picture, Palette);
      std::vector<uint8_t> Indices(Width);
      for (int Y = 0; Y < Picture.Height; ++Y) {
        // Hints for none of the row, part of it, all of it, and more cells than the row has.
        const size_t Hinted = static_cast<size_t>(Y == 0 ? 0 : Y == 1 ? Width + 20 : Below(Random, Width + 1));
        const uint8_t* Row = &Picture.Pixels[static_cast<size_t>(Y) * Width * 3];
        const uint8_t* HintRow = &Hints[static_cast<size_t>(Y) * Width];
        const size_t Lost = Matcher.MapRow(Row, Width, Indices.data(), HintRow, Hinted);
        size_t PlainLost = 0;
        for (int X = 0; X < Width; ++X) {
          const int Hint = static_cast<size_t>(X) < Hinted ? HintRow[X] : -1;
          const uint8_t Plain = PlainHinted(Palette, Row + 3 * X, Hint, Adapt);
          ASSERT_EQ(Indices[static_cast<size_t>(X)], Plain)
              << "kind " << static_cast<int>(Kind) << ", adapt " << Adapt << ", row " << Y << ", x " << X;
          // Lost: given 0 by exact matching, though 0 is not the colour's own entry.
          const uint8_t* Pixel = Row + 3 * X;
          PlainLost += !Adapt && Plain == 0 &&
                       !(Palette[0][0] == Pixel[0] && Palette[0][1] == Pixel[1] && Palette[0][2] == Pixel[2]);
        }
        EXPECT_EQ(Lost, PlainLost) << "kind " << static_cast<int>(Kind) << ", row " << Y;
      }
    }
}

TEST(FastPath, EncodingOverAReplacedPageEqualsThePlainRule) {
  // The replaced page is smaller, larger or as large as the bitmap, and its data may be cut short
  // anywhere, so that some cells have no index; the bitmap is the old page's picture with edits.
  TRandom Random(32);
  const int Sides[] = {0, 1, 5, 127, 128, 300};
  for (const TKind Kind : {TKind::Duplicates, TKind::Partial, TKind::Ties, TKind::Uniform})
    for (const bool Adapt : {false, true})
      for (const int OldWidth : Sides) {
        TPalette Palette;
        MakePalette(Kind, Random, Palette);
        const int OldHeight = Below(Random, 5);
        const TPlainPicture Old = RunPicture(Random, OldWidth, OldHeight, ColorPool(Random, 20, &Palette));
        const TBytes OldIndices = HintsFor(Random, Old, Palette);
        TBytes Data = PlainEncodeIndices(OldIndices, OldWidth, OldHeight);
        if (Below(Random, 2) == 0 && !Data.empty())
          Data.resize(static_cast<size_t>(Below(Random, static_cast<int>(Data.size()))));
        const std::vector<int> Cells = PlainCells(Data, OldWidth, OldHeight);
        TStiRecord Replaced;
        Replaced.Width = static_cast<int16_t>(OldWidth);
        Replaced.Height = static_cast<int16_t>(OldHeight);
        Replaced.Data = Data;
        Replaced.DataLength = static_cast<uint32_t>(Data.size());

        const int NewWidth = Sides[Below(Random, 6)];
        const int NewHeight = 1 + Below(Random, 5);
        TPlainPicture Picture = RunPicture(Random, NewWidth, NewHeight, ColorPool(Random, 20, &Palette));
        for (int Y = 0; Y < std::min(NewHeight, OldHeight); ++Y)
          for (int X = 0; X < std::min(NewWidth, OldWidth); ++X)
            if (Below(Random, 10) != 0)
              std::memcpy(&Picture.Pixels[(static_cast<size_t>(Y) * NewWidth + X) * 3],
                          &Old.Pixels[(static_cast<size_t>(Y) * OldWidth + X) * 3], 3);
        TBytes Expected(static_cast<size_t>(NewWidth) * NewHeight);
        for (int Y = 0; Y < NewHeight; ++Y)
          for (int X = 0; X < NewWidth; ++X) {
            const int Hint = Y < OldHeight && X < OldWidth ? Cells[static_cast<size_t>(Y) * OldWidth + X] : -1;
            Expected[static_cast<size_t>(Y) * NewWidth + X] =
                PlainHinted(Palette, &Picture.Pixels[(static_cast<size_t>(Y) * NewWidth + X) * 3], Hint, Adapt);
          }

        TSti Image;
        SetPaletteBytes(Image, &Palette[0][0], Image.PaletteCount());
        Image.SetAdaptPalette(Adapt);
        int32_t Length = -1;
        const std::vector<uint8_t> Encoded = Image.EncodePage(PictureOf(Picture), Length, &Replaced);
        ASSERT_EQ(Encoded, PlainEncodeIndices(Expected, NewWidth, NewHeight))
            << "kind " << static_cast<int>(Kind) << ", adapt " << Adapt << ", old " << OldWidth << " x "
            << OldHeight << ", new " << NewWidth << " x " << NewHeight << ", data " << Data.size();
        ASSERT_EQ(static_cast<size_t>(Length), Encoded.size());
      }
}

// The picture with each pixel's bytes as a BMP file holds them, blue, green, red, and marked so.
TPicture BgrPictureOf(const TPlainPicture& Plain) {
  TPicture Picture = PictureOf(Plain);
  uint8_t* Pixel = Picture.Pixels();
  for (size_t I = 0; I + 3 <= Picture.Size(); I += 3)
    std::swap(Pixel[I], Pixel[I + 2]);
  Picture.SetOrder(TChannelOrder::Bgr);
  return Picture;
}

TEST(FastPath, BgrPicturesGiveThePlainRulesResults) {
  // A picture in blue, green, red order is matched, builds the palette and takes hints exactly as
  // the plain rules over its red, green, blue pixels: exact and nearest matching, a palette grown
  // while adding (with a given colour, filling up inside a row), and a replaced page's hints; one
  // image does it all, so its kept matchers of both orders must stay apart.
  TRandom Random(40);
  const int Widths[] = {1, 5, 127, 300};
  TSti Image;
  for (const TKind Kind : AllKinds)
    for (const int Width : Widths) {
      TPalette Palette;
      MakePalette(Kind, Random, Palette);
      std::vector<TRgb> Pool = ColorPool(Random, 30, &Palette);
      Pool.push_back(TRgb{Palette[0][0], Palette[0][1], Palette[0][2]});
      const TPlainPicture Picture = RunPicture(Random, Width, 1 + Below(Random, 6), Pool);
      const std::string What = "kind " + std::to_string(static_cast<int>(Kind)) + ", width " + std::to_string(Width);
      SetPaletteBytes(Image, &Palette[0][0], 256);
      for (const bool Adapt : {false, true}) {
        Image.SetAdaptPalette(Adapt);
        int32_t Length = -1;
        ASSERT_EQ(Image.EncodePage(PictureOf(Picture), Length), PlainEncode(Picture, Palette, Adapt)) << What;
        ASSERT_EQ(Image.EncodePage(BgrPictureOf(Picture), Length), PlainEncode(Picture, Palette, Adapt))
            << What << ", adapt " << Adapt;

        // Over a replaced page whose indices are the plain rule's for a picture of other colours.
        const TPlainPicture Old = RunPicture(Random, Width, 3, ColorPool(Random, 20, &Palette));
        TStiRecord Replaced;
        Replaced.Width = static_cast<int16_t>(Width);
        Replaced.Height = 3;
        const TBytes OldData = PlainEncode(Old, Palette, Adapt);
        Replaced.Data = OldData;
        Replaced.DataLength = static_cast<uint32_t>(OldData.size());
        const std::vector<int> Cells = PlainCells(OldData, Width, 3);
        TBytes Expected(static_cast<size_t>(Width) * Picture.Height);
        for (int Y = 0; Y < Picture.Height; ++Y)
          for (int X = 0; X < Width; ++X) {
            const size_t At = static_cast<size_t>(Y) * Width + X;
            Expected[At] = PlainHinted(Palette, &Picture.Pixels[At * 3], Y < 3 ? Cells[Y * Width + X] : -1, Adapt);
          }
        ASSERT_EQ(Image.EncodePage(BgrPictureOf(Picture), Length, &Replaced),
                  PlainEncodeIndices(Expected, Width, Picture.Height))
            << What << ", adapt " << Adapt << ", hinted";
      }

      // The palette built alone, and grown while the page is added, after the entries in use of an
      // image with a page; a count near full lets it fill up inside a row.
      const int32_t Count = Below(Random, 2) == 0 ? Below(Random, 20) : 250 + Below(Random, 6);
      const bool GiveColor = Below(Random, 2) == 0;
      const int32_t R = GiveColor ? Pool[1].R : -1, G = GiveColor ? Pool[1].G : -1, B = GiveColor ? Pool[1].B : -1;
      TPlainPaletteBuilder Plain;
      std::memcpy(Plain.Entries, Palette, 768);
      Plain.Count = Count;
      Plain.Build(Picture, true, R, G, B);
      for (const bool Grow : {false, true}) {
        TSti Adder;
        SetPaletteBytes(Adder, &Palette[0][0], Count);
        AppendBlankPage(Adder, "000.bmp");
        if (Grow)
          ASSERT_EQ(Adder.AddPage(BgrPictureOf(Picture), "", false, 0, 0, R, G, B), TResultCode::Ok) << What;
        else
          Adder.BuildPalette(BgrPictureOf(Picture), R, G, B);
        ASSERT_EQ(Adder.PaletteCount(), Plain.Count) << What << ", grow " << Grow;
        ASSERT_EQ(TBytes(&Adder.Palette()[0][0], &Adder.Palette()[0][0] + 768), PaletteBytes(Plain.Entries))
            << What << ", grow " << Grow;
        if (Grow) {
          const TStiRecord& Added = Adder.Record(1);
          ASSERT_EQ(TBytes(Added.Data.data(), Added.Data.data() + Added.Data.size()),
                    PlainEncode(Picture, Plain.Entries, false))
              << What;
        }
      }
    }
}

// ---------------------------------------------------------------------------------------------
// The page table.

TEST(FastPath, NameKeysAreEqualExactlyWhenNamesAre) {
  if (!NamesHaveKeys())
    GTEST_SKIP() << "names are compared one by one here";
  // The key as the plain rule gives it: ASCII capitals folded to small letters.
  const auto KeyOf = [](std::string Name) {
    for (char& C : Name)
      if (C >= 'A' && C <= 'Z')
        C = static_cast<char>(C - 'A' + 'a');
    return Name;
  };
  // Letters on either side of the ASCII ranges, bytes beyond ASCII, and an embedded zero byte.
  const std::string Alphabet = std::string("aAzZ@[`{0.\xC4\xE4\xFF") + '\0';
  // Short names, and names up to 19 bytes that the hash and the comparison read in words: B is A
  // with some bytes kept, some in the other case and some drawn anew.
  const auto OtherCase = [](char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C;
  };
  TRandom Random(22);
  for (int I = 0; I < 20000; ++I) {
    std::string A, B;
    const int Limit = Below(Random, 2) ? 4 : 20;
    const int Length = Below(Random, Limit);
    for (int K = 0; K < Length; ++K)
      A += Alphabet[static_cast<size_t>(Below(Random, static_cast<int>(Alphabet.size())))];
    const int LengthB = Below(Random, 3) == 0 ? Below(Random, Limit) : Length;
    for (int K = 0; K < LengthB; ++K) {
      const int Pick = K < Length ? Below(Random, Limit == 4 ? 2 : 12) : 0;
      B += Pick == 1 ? A[static_cast<size_t>(K)]
         : Pick > 1  ? OtherCase(A[static_cast<size_t>(K)])
                     : Alphabet[static_cast<size_t>(Below(Random, static_cast<int>(Alphabet.size())))];
    }
    const std::string KeyA = KeyOf(A), KeyB = KeyOf(B);
    ASSERT_EQ(KeyA == KeyB, SameName(A, B)) << "'" << A << "' and '" << B << "'";
    ASSERT_EQ(EqualNameKeys(A.data(), A.size(), B.data(), B.size()), KeyA == KeyB) << "'" << A << "' and '" << B << "'";
    if (KeyA == KeyB) {
      ASSERT_EQ(NameKeyHash(A.data(), A.size()), NameKeyHash(B.data(), B.size())) << "'" << A << "' and '" << B << "'";
    }
  }
}

TEST(FastPath, NamesOfOneHashAreToldApart) {
  if (!NamesHaveKeys())
    GTEST_SKIP() << "names are compared one by one here";
  // Two names of different keys and the same hash, searched for among names of one pattern.
  std::unordered_map<uint32_t, std::string> Seen;
  std::string First, Second;
  for (int I = 0; I < 1000000 && Second.empty(); ++I) {
    const std::string Name = "p" + std::to_string(I) + ".bmp";
    const auto Inserted = Seen.emplace(NameKeyHash(Name.data(), Name.size()), Name);
    if (!Inserted.second) {
      First = Inserted.first->second;
      Second = Name;
    }
  }
  ASSERT_FALSE(Second.empty());
  // Each page carries a serial number in its Width, so that deletions show which page they took.
  TSti Image;
  const std::vector<std::string> Names = {"a.bmp", Second, "b.bmp", First, "P" + Second.substr(1), First};
  for (size_t I = 0; I < Names.size(); ++I)
    AppendBlankPage(Image, Names[I], static_cast<int16_t>(I + 1));
  const std::string FirstUpper = "P" + First.substr(1);
  EXPECT_EQ(Image.FindPage(First), 3);
  EXPECT_EQ(Image.FindPage(FirstUpper), 3);
  EXPECT_EQ(Image.FindPage(Second), 1);
  ASSERT_EQ(Image.DeletePage(Second), TResultCode::Ok);
  EXPECT_EQ(Image.FindPage(First), 2);
  EXPECT_EQ(Image.FindPage(Second), 3);
  ASSERT_EQ(Image.DeletePage(First), TResultCode::Ok);
  ASSERT_EQ(Image.DeletePage(Second), TResultCode::Ok);
  EXPECT_EQ(Image.DeletePage(Second), TResultCode::NoSuchPage);
  EXPECT_EQ(Image.FindPage(FirstUpper), 2);
  ASSERT_EQ(Image.PageCount(), 3);
  const int16_t Left[] = {1, 3, 6};
  for (int I = 0; I < 3; ++I)
    EXPECT_EQ(Image.Record(I).Width, Left[I]) << I;
}

TEST(FastPath, FindPageFollowsEveryChangeOfThePageTable) {
  // A table of names given by AppendPage, or of the names that loading gives, changed by
  // DeletePage, by appending and replacing pages through AddPage, by AppendPage, by DeletePageAt,
  // by MovePage, by saving (which drops the slots of deleted pages) and by emptying it; after every
  // change each probe name must be found where the plain scan finds it, read through a const view
  // while deletions are still pending. The pool holds loaded pages' names in other cases and near
  // misses of them.
  for (const bool Loaded : {false, true}) {
    SCOPED_TRACE(Loaded ? "loaded" : "appended");
    TRandom Random(23);
    const std::vector<std::string> Pool = {"",        "000.bmp",  "001.BMP",        "005.bmp",        "a.bmp",
                                           "A.BMP",   "b.bmp",    "299.bmp",        "0005.bmp",       "5.bmp",
                                           "-05.bmp", "005.bm",   "005.bmpx",       "4294967301.bmp", "2147483648.bmp"};
    TSti Image;
    std::vector<std::string> Names;
    auto Append = [&](const std::string& Name) {
      ASSERT_EQ(Image.AppendPage(Name, TStiRecord()), 0);
      Names.push_back(Name);
    };
    auto Load = [&](int Count) {
      const TBytes File = MakeSti8(std::vector<TTestPage>(static_cast<size_t>(Count)));
      ASSERT_EQ(Image.LoadFromMemory(File.data(), File.size()), 0);
      Names.clear();
      for (int I = 0; I < Count; ++I)
        Names.push_back(PageName(I));
    };
    if (Loaded)
      Load(600);
    else
      for (int I = 0; I < 600; ++I)
        Append(I % 50 == 7 ? Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))] : PageName(I));
    TPicture Bitmap = PictureOf(PictureOfColors(1, {TRgb{1, 2, 3}}));

    auto Probe = [&](int Step) {
      std::vector<std::string> Probes = Pool;
      for (int K = 0; K < 12; ++K) {
        std::string Name = PageName(Below(Random, 700));
        if (Below(Random, 2))
          std::transform(Name.begin(), Name.end(), Name.begin(),
                         [](char C) { return C >= 'a' && C <= 'z' ? C - 32 : C; });
        Probes.push_back(Name);
      }
      const TSti& View = Image;
      for (const std::string& Name : Probes)
        ASSERT_EQ(View.FindPage(Name), PlainFind(Names, Name)) << "'" << Name << "' after step " << Step;
      if (Step % 50 == 0) {
        ASSERT_EQ(View.PageCount(), static_cast<int>(Names.size())) << "after step " << Step;
        char Spelled[PageNameCapacity];
        for (size_t I = 0; I < Names.size(); ++I) {
          ASSERT_EQ(View.Name(static_cast<int>(I)), Names[I]) << "position " << I << " after step " << Step;
          ASSERT_EQ(View.NameText(static_cast<int>(I), Spelled), Names[I]) << "position " << I;
        }
      }
    };
    Probe(-1);
    for (int Step = 0; Step < 1500; ++Step) {
      const int Op = Below(Random, 14);
      if (Op < 5) {
        // Delete by a name that may or may not be there.
        const std::string Name = Below(Random, 3) == 0
                                     ? Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))]
                                     : PageName(Below(Random, 700));
        const int Expected = PlainFind(Names, Name);
        ASSERT_EQ(Image.DeletePage(Name), Expected < 0 ? TResultCode::NoSuchPage : TResultCode::Ok) << Name;
        if (Expected >= 0)
          Names.erase(Names.begin() + Expected);
      } else if (Op < 7) {
        // Refresh: a name found is replaced in place, any other page is appended with no name.
        const std::string Name = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
        const int Expected = Name.empty() ? -1 : PlainFind(Names, Name);
        ASSERT_EQ(Image.AddPage(Bitmap, Name, true, 0, 0, -1, -1, -1), TResultCode::Ok);
        if (Expected < 0)
          Names.push_back("");
      } else if (Op < 9) {
        Append(Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))]);
      } else if (Op < 11 && !Names.empty()) {
        const int At = Below(Random, static_cast<int>(Names.size()));
        ASSERT_EQ(Image.DeletePageAt(At), TResultCode::Ok);
        Names.erase(Names.begin() + At);
      } else if (Op >= 12 && !Names.empty()) {
        // A page moved, often from or to the first places, where loaded pages keep their numbers.
        const int Count = static_cast<int>(Names.size());
        const int From = Below(Random, 2) ? Below(Random, std::min(Count, 5)) : Below(Random, Count);
        const int To = Below(Random, 2) ? Below(Random, std::min(Count, 5)) : Below(Random, Count);
        ASSERT_EQ(Image.MovePage(From, To), TResultCode::Ok);
        const std::string Moved = Names[static_cast<size_t>(From)];
        Names.erase(Names.begin() + From);
        Names.insert(Names.begin() + To, Moved);
        ASSERT_EQ(Image.MovePage(Count, 0), TResultCode::NoSuchPosition);
      } else if (Below(Random, 3) == 0) {
        std::vector<uint8_t> Saved;
        ASSERT_EQ(Image.SaveToMemory(Saved), TResultCode::Ok);
      } else if (Below(Random, 20) == 0) {
        Image.ClearPages();
        Names.clear();
        if (Loaded)
          Load(300);
        else
          for (int I = 0; I < 300; ++I)
            Append(PageName(I));
      }
      Probe(Step);
    }
  }
}

TEST(FastPath, DeletionsRemoveExactlyThePagesThePlainTableLoses) {
  // Runs of deletions by name (removed lazily, found through the name index) and by position,
  // with appends in between, and few names so that every chain of equal names is long. Each page
  // carries a serial number in its Width, so the table compared at the end of each run shows
  // which page every deletion took.
  TRandom Random(24);
  const std::vector<std::string> Pool = {"a", "A", "b", "", "c.bmp", "C.BMP"};
  struct TModelPage {
    std::string Name;
    int16_t Serial;
  };
  std::vector<TModelPage> Model;
  TSti Image;
  int16_t Serial = 0;
  for (int Run = 0; Run < 300; ++Run) {
    for (int Step = Below(Random, 20); Step > 0; --Step) {
      const int Op = Below(Random, 4);
      if (Op == 0 || Model.empty()) {
        const std::string Name = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
        AppendBlankPage(Image, Name, ++Serial);
        Model.push_back({Name, Serial});
      } else if (Op == 1) {
        const int At = Below(Random, static_cast<int>(Model.size()));
        ASSERT_EQ(Image.DeletePageAt(At), TResultCode::Ok);
        Model.erase(Model.begin() + At);
      } else {
        const std::string& Name = Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))];
        std::vector<std::string> Names;
        for (const TModelPage& Page : Model)
          Names.push_back(Page.Name);
        const int Expected = PlainFind(Names, Name);
        ASSERT_EQ(Image.DeletePage(Name), Expected < 0 ? TResultCode::NoSuchPage : TResultCode::Ok) << Name;
        if (Expected >= 0)
          Model.erase(Model.begin() + Expected);
      }
    }
    ASSERT_EQ(Image.PageCount(), static_cast<int>(Model.size())) << "run " << Run;
    for (size_t I = 0; I < Model.size(); ++I) {
      ASSERT_EQ(Image.Name(static_cast<int>(I)), Model[I].Name) << "run " << Run << ", position " << I;
      ASSERT_EQ(Image.Record(static_cast<int>(I)).Width, Model[I].Serial) << "run " << Run << ", position " << I;
    }
  }
  EXPECT_EQ(Image.DeletePageAt(Image.PageCount()), TResultCode::NoSuchPosition);
  EXPECT_EQ(Image.DeletePageAt(-1), TResultCode::NoSuchPosition);
}

TEST(FastPath, PendingDeletionsInALargeTableKeepPositionsAndNames) {
  // Thousands of loaded pages, so that positions span many blocks of slots: deletions by name and
  // by position, appends and replacements, with every read through a const view while the
  // deleted slots are still in the table, then after moves and a save that drop them. Each loaded
  // page carries its number in its Width, each appended one a serial number from 20000 on.
  TRandom Random(26);
  const int Loaded = 9000;
  std::vector<TTestPage> Pages(static_cast<size_t>(Loaded));
  for (int I = 0; I < Loaded; ++I)
    Pages[static_cast<size_t>(I)].Width = static_cast<int16_t>(I);
  const TBytes File = MakeSti8(Pages);
  TSti Image;
  ASSERT_EQ(Image.LoadFromMemory(File.data(), File.size()), 0);
  struct TModelPage {
    std::string Name;
    int16_t Serial;
  };
  std::vector<TModelPage> Model;
  for (int I = 0; I < Loaded; ++I)
    Model.push_back({PageName(I), static_cast<int16_t>(I)});
  int16_t Serial = 20000;
  const auto Check = [&](const std::string& When) {
    const TSti& View = Image;
    ASSERT_EQ(View.PageCount(), static_cast<int>(Model.size())) << When;
    std::vector<std::string> Names;
    for (const TModelPage& Page : Model)
      Names.push_back(Page.Name);
    char Spelled[PageNameCapacity];
    for (int K = 0; K < 300; ++K) {
      const int At = Below(Random, static_cast<int>(Model.size()));
      const TModelPage& Page = Model[static_cast<size_t>(At)];
      ASSERT_EQ(View.NameText(At, Spelled), Page.Name) << When << ", position " << At;
      ASSERT_EQ(View.Record(At).Width, Page.Serial) << When << ", position " << At;
      ASSERT_EQ(View.FindPage(Page.Name), PlainFind(Names, Page.Name)) << When << ", '" << Page.Name << "'";
    }
    ASSERT_EQ(View.Name(static_cast<int>(Model.size()) - 1), Model.back().Name) << When;
  };
  for (int Round = 0; Round < 6; ++Round) {
    for (int Step = 0; Step < 700; ++Step) {
      const int Op = Below(Random, 10);
      if (Op < 5) {
        const std::string Name = PageName(Below(Random, Loaded + 100));
        std::vector<std::string> Names;
        for (const TModelPage& Page : Model)
          Names.push_back(Page.Name);
        const int Expected = PlainFind(Names, Name);
        ASSERT_EQ(Image.DeletePage(Name), Expected < 0 ? TResultCode::NoSuchPage : TResultCode::Ok) << Name;
        if (Expected >= 0)
          Model.erase(Model.begin() + Expected);
      } else if (Op < 8) {
        const int At = Below(Random, static_cast<int>(Model.size()));
        ASSERT_EQ(Image.DeletePageAt(At), TResultCode::Ok);
        Model.erase(Model.begin() + At);
      } else if (Op == 8) {
        // An appended page that takes the name of a loaded one, found behind it or in its place.
        const std::string Name = PageName(Below(Random, Loaded));
        AppendBlankPage(Image, Name, ++Serial);
        Model.push_back({Name, Serial});
      } else {
        const int At = Below(Random, static_cast<int>(Model.size()));
        ++Serial;
        Image.Record(At).Width = Serial;
        Model[static_cast<size_t>(At)].Serial = Serial;
      }
    }
    Check("round " + std::to_string(Round) + ", pending");
    if (Round % 2 == 0) {
      const int Count = static_cast<int>(Model.size());
      const int From = Below(Random, Count);
      const int To = Below(Random, Count);
      ASSERT_EQ(Image.MovePage(From, To), TResultCode::Ok);
      const TModelPage Moved = Model[static_cast<size_t>(From)];
      Model.erase(Model.begin() + From);
      Model.insert(Model.begin() + To, Moved);
      Check("round " + std::to_string(Round) + ", moved");
    } else {
      std::vector<uint8_t> Saved;
      ASSERT_EQ(Image.SaveToMemory(Saved), TResultCode::Ok);
      Check("round " + std::to_string(Round) + ", saved");
    }
  }
}

TEST(FastPath, LongRunsOfDeletionsByNameKeepTheNameTableWhole) {
  // Hundreds of names, appended and deleted by name in other cases, with nothing in between that
  // renumbers the slots (and so rebuilds the name table): the table grows with the names, and
  // every entry that leaves it must leave the others reachable. Each page carries a serial number
  // in its Width.
  TRandom Random(25);
  std::vector<std::string> Pool;
  for (int I = 0; I < 400; ++I)
    Pool.push_back("n" + std::to_string(I) + ".bmp");
  const auto AnyCase = [&Random](std::string Name) {
    for (char& C : Name)
      if (C >= 'a' && C <= 'z' && Below(Random, 2))
        C = static_cast<char>(C - 32);
    return Name;
  };
  for (int Round = 0; Round < 3; ++Round) {
    TSti Image;
    std::vector<std::string> Names;
    std::vector<int16_t> Serials;
    int16_t Serial = 0;
    auto Append = [&] {
      Names.push_back(AnyCase(Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))]));
      Serials.push_back(++Serial);
      AppendBlankPage(Image, Names.back(), Serial);
    };
    // A few pages when the first deletion builds the table, so that appending makes it grow; then
    // mostly deletions.
    for (int I = 0; I < 10; ++I)
      Append();
    for (int Step = 0; Step < 3000; ++Step) {
      if (Below(Random, 5) < (Step < 1000 ? 4 : 1)) {
        Append();
        continue;
      }
      const std::string Name = AnyCase(Pool[static_cast<size_t>(Below(Random, static_cast<int>(Pool.size())))]);
      const int Expected = PlainFind(Names, Name);
      ASSERT_EQ(Image.DeletePage(Name), Expected < 0 ? TResultCode::NoSuchPage : TResultCode::Ok)
          << "'" << Name << "', round " << Round << ", step " << Step;
      if (Expected >= 0) {
        Names.erase(Names.begin() + Expected);
        Serials.erase(Serials.begin() + Expected);
      }
    }
    ASSERT_EQ(Image.PageCount(), static_cast<int>(Names.size()));
    for (size_t I = 0; I < Names.size(); ++I)
      ASSERT_EQ(Image.Record(static_cast<int>(I)).Width, Serials[I]) << "round " << Round << ", position " << I;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole commands, against files built from the plain loops.

TTestPage PlainPage(const TPlainPicture& Picture, const TPalette& Palette, bool Adapt, int16_t X, int16_t Y) {
  TTestPage Page;
  Page.Width = static_cast<int16_t>(Picture.Width);
  Page.Height = static_cast<int16_t>(Picture.Height);
  Page.OffsetX = X;
  Page.OffsetY = Y;
  Page.Data = PlainEncode(Picture, Palette, Adapt);
  return Page;
}

TEST_F(TScratchDir, AddCommandsWriteThePlainLoopsBytes) {
  TRandom Random(31);
  for (const bool Adapt : {false, true})
    for (const TKind Kind : {TKind::Random, TKind::Duplicates, TKind::Ties, TKind::Partial}) {
      TPalette Palette;
      MakePalette(Kind, Random, Palette);
      // Without adaptation the image has no pages, so the palette is built from the bitmaps; with
      // adaptation it has two, which stay in front.
      std::vector<TTestPage> Pages;
      if (Adapt)
        Pages = {{2, 1, 0, 0, {0x02, 0x05, 0x06, 0x00}}, {1, 1, 3, 4, {0x81, 0x00}}};
      WriteFileBytes("img.sti", MakeSti8(Pages, PaletteBytes(Palette)));

      // Three bitmaps: the first two with 150 and 180 colours, so that the palette fills up
      // inside the second, the third of palette colours and neighbours of them.
      std::string List;
      std::vector<TPlainPicture> Pictures;
      for (int F = 0; F < 3; ++F) {
        const std::vector<TRgb> Pool = ColorPool(Random, F == 0 ? 150 : F == 1 ? 180 : 40, F == 2 ? &Palette : nullptr);
        Pictures.push_back(RunPicture(Random, 3 + Below(Random, 140), 1 + Below(Random, 20), Pool));
        const std::string Name = "in" + std::to_string(F) + ".bmp";
        WriteBmp(Name, Pictures.back());
        List += Name + "\n";
      }
      WriteFileBytes("list.txt", TBytes(List.begin(), List.end()));
      const TRunOutcome Outcome = RunTool({Adapt ? "aa" : "a", "img.sti", "@list.txt", "-3", "9"});
      ASSERT_EQ(Outcome.Status, 0) << Outcome.Err;

      TPlainPaletteBuilder Plain;
      std::memcpy(Plain.Entries, Palette, 768);
      Plain.Count = 256;
      for (const TPlainPicture& Picture : Pictures) {
        if (!Adapt)
          Plain.Build(Picture, !Pages.empty(), -1, -1, -1);
        Pages.push_back(PlainPage(Picture, Plain.Entries, Adapt, -3, 9));
      }
      EXPECT_EQ(ReadFileBytes("img.sti"), MakeSti8(Pages, PaletteBytes(Plain.Entries)))
          << "adapt " << Adapt << ", kind " << static_cast<int>(Kind);
    }
}

TEST_F(TScratchDir, RefreshReplacesWhereThePlainLookupFinds) {
  // Names in other cases, names of no page (appended with no name) and the same name twice.
  TRandom Random(32);
  TPalette Palette;
  MakePalette(TKind::Ties, Random, Palette);
  std::vector<TTestPage> Pages;
  std::vector<std::string> Names;
  for (int I = 0; I < 400; ++I) {
    Pages.push_back({1, 1, static_cast<int16_t>(I), 0, {0x81, 0x00}});
    Names.push_back(PageName(I));
  }
  WriteFileBytes("img.sti", MakeSti8(Pages, PaletteBytes(Palette)));
  const std::vector<std::string> Files = {"017.BMP", "399.bmp", "400.bmp", "017.bmp", "123.Bmp", "x.bmp"};
  std::string List;
  for (const std::string& File : Files) {
    const TPlainPicture Picture = RunPicture(Random, 1 + Below(Random, 9), 1 + Below(Random, 4), ColorPool(Random, 5));
    WriteBmp(File, Picture);
    List += File + "\n";
    const TTestPage Page = PlainPage(Picture, Palette, true, 4, -4);
    const int At = PlainFind(Names, File);
    if (At >= 0) {
      Pages[static_cast<size_t>(At)] = Page;
    } else {
      Pages.push_back(Page);
      Names.push_back("");
    }
  }
  WriteFileBytes("list.txt", TBytes(List.begin(), List.end()));
  const TRunOutcome Outcome = RunTool({"ma", "img.sti", "@list.txt", "4", "-4"});
  ASSERT_EQ(Outcome.Status, 0) << Outcome.Err;
  EXPECT_EQ(ReadFileBytes("img.sti"), MakeSti8(Pages, PaletteBytes(Palette)));
}

TEST_F(TScratchDir, DeleteCommandRemovesWhatThePlainLookupFinds) {
  // 700 pages, so the table spans several blocks; names in random order and case, some twice
  // (the second time the page is gone and the name may now find nothing).
  TRandom Random(33);
  std::vector<TTestPage> Pages;
  for (int I = 0; I < 700; ++I)
    Pages.push_back({static_cast<int16_t>(1 + I % 7), 1, static_cast<int16_t>(I), static_cast<int16_t>(-I),
                     TBytes{static_cast<uint8_t>(0x80 + 1 + I % 7), 0x00}});
  const TBytes Original = MakeSti8(Pages);
  std::vector<std::string> Names;
  for (int I = 0; I < 700; ++I)
    Names.push_back(PageName(I));

  std::vector<int> Order(700);
  for (int I = 0; I < 700; ++I)
    Order[static_cast<size_t>(I)] = I;
  std::shuffle(Order.begin(), Order.end(), Random);
  std::string List;
  for (int K = 0; K < 250; ++K) {
    std::string Name = PageName(Order[static_cast<size_t>(K)]);
    if (K % 3 == 0)
      Name[Name.size() - 3] = 'B';
    List += Name + "\n";
    const int At = PlainFind(Names, Name);
    ASSERT_GE(At, 0);
    Names.erase(Names.begin() + At);
    Pages.erase(Pages.begin() + At);
  }
  WriteFileBytes("img.sti", Original);
  WriteFileBytes("list.txt", TBytes(List.begin(), List.end()));
  TRunOutcome Outcome = RunTool({"d", "img.sti", "@list.txt"});
  ASSERT_EQ(Outcome.Status, 0);
  EXPECT_EQ(ReadFileBytes("img.sti"), MakeSti8(Pages));

  // A name deleted twice fails the second time, and then nothing is written.
  WriteFileBytes("img.sti", Original);
  WriteFileBytes("list.txt", TBytes{'0', '0', '9', '.', 'b', 'm', 'p', '\n', '0', '0', '9', '.', 'B', 'M', 'P'});
  Outcome = RunTool({"d", "img.sti", "@list.txt"});
  EXPECT_EQ(Outcome.Status, 15);
  EXPECT_EQ(ReadFileBytes("img.sti"), Original);
}

TEST_F(TScratchDir, ExtractFindsEachNameWhereThePlainLookupDoes) {
  // Every page has its own width and height, so each BMP file written tells which page it came
  // from; the names come in random order and case.
  TRandom Random(34);
  std::vector<TTestPage> Pages;
  for (int I = 0; I < 600; ++I) {
    const int16_t Width = static_cast<int16_t>(1 + I % 40), Height = static_cast<int16_t>(1 + I / 40);
    TTestPage Page{Width, Height, 0, 0, {}};
    for (int Y = 0; Y < Height; ++Y) {
      Page.Data.push_back(static_cast<uint8_t>(0x80 + Width));
      Page.Data.push_back(0);
    }
    Pages.push_back(Page);
  }
  WriteFileBytes("img.sti", MakeSti8(Pages));
  std::vector<std::string> Names;
  for (int I = 0; I < 600; ++I)
    Names.push_back(PageName(I));
  std::string List;
  std::vector<std::string> Asked;
  for (int K = 0; K < 200; ++K) {
    std::string Name = PageName(Below(Random, 600));
    if (Below(Random, 2))
      Name.replace(Name.size() - 3, 3, "BmP");
    if (std::find(Asked.begin(), Asked.end(), Name) == Asked.end()) {
      Asked.push_back(Name);
      List += Name + "\n";
    }
  }
  WriteFileBytes("list.txt", TBytes(List.begin(), List.end()));
  const TRunOutcome Outcome = RunTool({"e", "img.sti", "@list.txt"});
  ASSERT_EQ(Outcome.Status, 0) << Outcome.Err;
  for (const std::string& Name : Asked) {
    const TBytes Bmp = ReadFileBytes(Name);
    ASSERT_GE(Bmp.size(), 26u) << Name;
    const TTestPage& Page = Pages[static_cast<size_t>(PlainFind(Names, Name))];
    EXPECT_EQ(GetLE(Bmp, 18, 4), static_cast<uint32_t>(Page.Width)) << Name;
    EXPECT_EQ(GetLE(Bmp, 22, 4), static_cast<uint32_t>(Page.Height)) << Name;
  }
}

}  // namespace
