// The PNG codec: every colour type and bit depth, interlaced or not, read from files that a small
// writer of this test lays out chunk by chunk (stored deflate blocks, so every byte is known: the
// test kit's PngFiles);
// the files written read back; hostile files are refused cleanly.
#include "formats/Png.h"
#include "testkit/PngFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- A plain PNG writer ----------------------------------------------------------------------

TBytes Ihdr(uint32_t Width, uint32_t Height, int Depth, int ColourType, bool Interlaced) {
  // Lays out the 13-byte IHDR body: width and height as big-endian 32-bit values, then depth,
  // colour type, compression method, filter method and interlace flag, one byte each.
  TBytes Body;
  PutBE(Body, Width);
  PutBE(Body, Height);
  // Compression and filter method are both 0, the only values PNG defines; the interlace byte is 1
  // for Adam7 and 0 otherwise.
  Body.insert(Body.end(), {static_cast<uint8_t>(Depth), static_cast<uint8_t>(ColourType), 0, 0,
                           static_cast<uint8_t>(Interlaced ? 1 : 0)});
  return Body;
}

// Every file built here starts with these eight bytes: MakePng, Sides and NoPalette all begin with
// them, and Chunks skips them by starting its walk at offset 8.
const TBytes SignatureBytes = {137, 80, 78, 71, 13, 10, 26, 10};

// Samples per pixel: 3 for RGB (type 2), 2 for grey with alpha (type 4), 4 for RGBA (type 6), and
// 1 for both grey (type 0) and palette indices (type 3).
int ChannelsOf(int ColourType) { return ColourType == 2 ? 3 : ColourType == 4 ? 2 : ColourType == 6 ? 4 : 1; }

// The sample of channel C of pixel (X, Y): a pattern that uses every bit of the depth.
uint32_t Sample(int X, int Y, int C, int Depth, int Limit) {
  // The multiplication wraps modulo 2^32, and the shift drops the lowest 7 bits, so neighbouring
  // pixels and channels get unrelated values in every bit the mask below keeps.
  const uint32_t Value = static_cast<uint32_t>(X * 37 + Y * 101 + C * 59 + X * Y * 7 + 3) * 2654435761u >> 7;
  // For indexed files, Limit is the palette size, so indices never reach past PLTE. Otherwise the
  // value is masked to the depth: at depth 2 only V & 3 is kept, and at depth 16 V & 0xFFFF.
  return Limit > 0 ? Value % static_cast<uint32_t>(Limit) : Value & ((1u << Depth) - 1);
}

// Describes the file MakePng lays out. The defaults give a 5 x 3, 8-bit RGB image without
// interlacing.
struct TPngShape {
  int Width = 5, Height = 3, Depth = 8, ColourType = 2;
  bool Interlaced = false;
  int PaletteCount = 0;  // colour type 3: the PLTE entries; indices stay below it
};

// The filtered rows (filter 0) of the pixels X0, X0 + DX, ... of rows Y0, Y0 + DY, ...
void PackRows(const TPngShape& Shape, int X0, int Y0, int DX, int DY, TBytes& Raw) {
  // Emits the rows Y0, Y0 + DY, ... and, within each row, the pixels X0, X0 + DX, ...; every row
  // starts with filter byte 0, so the stream holds the samples unchanged.
  const int Channels = ChannelsOf(Shape.ColourType);
  for (int Y = Y0; Y < Shape.Height; Y += DY) {
    // A pass whose first column lies beyond the width holds no pixels, and PNG stores no rows for
    // it, not even filter bytes. With width 1, for example, the passes starting at columns 4, 2
    // and 1 are left out entirely.
    if (X0 >= Shape.Width)
      break;
    Raw.push_back(0);
    // Bits gathers samples below 8 bits and Count says how many bits it holds; both start again at
    // zero for each row, since rows never share a byte.
    uint32_t Bits = 0;
    int Count = 0;
    for (int X = X0; X < Shape.Width; X += DX)
      for (int C = 0; C < Channels; ++C) {
        const uint32_t V = Sample(X, Y, C, Shape.Depth, Shape.ColourType == 3 ? Shape.PaletteCount : 0);
        // 16-bit samples go out big-endian, high byte first.
        if (Shape.Depth == 16) {
          Raw.push_back(static_cast<uint8_t>(V >> 8));
          Raw.push_back(static_cast<uint8_t>(V));
        } else {
          // Samples below 8 bits pack from the most significant bit down: at depth 2, four samples
          // fill one byte, and the first sample lands in bits 7-6.
          Bits = Bits << Shape.Depth | V;
          Count += Shape.Depth;
          // Count reaches exactly 8 because each of the depths 1, 2, 4 and 8 divides 8.
          if (Count == 8) {
            Raw.push_back(static_cast<uint8_t>(Bits));
            Bits = 0;
            Count = 0;
          }
        }
      }
    // A row that ends mid-byte is padded on the right with zero bits. With width 5 at depth 1, for
    // example, 5 bits are held and shifted left by 3.
    if (Count != 0)
      Raw.push_back(static_cast<uint8_t>(Bits << (8 - Count)));
  }
}

TBytes RawImage(const TPngShape& Shape) {
  TBytes Raw;
  // Without interlacing the image is one pass over every pixel.
  if (!Shape.Interlaced) {
    PackRows(Shape, 0, 0, 1, 1, Raw);
    return Raw;
  }
  // The seven Adam7 passes, in the order a reader expects them: start column, start row, column
  // step and row step. Pass 0 takes every 8th pixel of every 8th row from (0, 0), and the last
  // pass takes every odd row whole.
  const int X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  const int DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  for (int Pass = 0; Pass < 7; ++Pass)
    PackRows(Shape, X0[Pass], Y0[Pass], DX[Pass], DY[Pass], Raw);
  return Raw;
}

TBytes PaletteBody(int Count) {
  // Count RGB triples, each derived from its index, with bytes wrapping through the cast. Entry 2,
  // for example, is (7, 253, 22). The green byte differs for every entry up to 256, so no two
  // entries are equal.
  TBytes Body(static_cast<size_t>(Count) * 3);
  for (size_t I = 0; I < Body.size() / 3; ++I) {
    Body[3 * I] = static_cast<uint8_t>(I * 3 + 1);
    Body[3 * I + 1] = static_cast<uint8_t>(255 - I);
    Body[3 * I + 2] = static_cast<uint8_t>(I * 11);
  }
  return Body;
}

// Optional chunks for MakePng to add; an empty body means the chunk is not written.
struct TExtra {
  TBytes Trns;   // a tRNS body, when not empty
  TBytes Offs;   // an oFFs body, when not empty
  bool TextBetweenIdat = false;  // a tEXt chunk between the two IDAT chunks
};

TBytes MakePng(const TPngShape& Shape, const TExtra& Extra = TExtra()) {
  // The chunk order is signature, IHDR, optional oFFs, PLTE for indexed files, optional tRNS, two
  // IDAT chunks and IEND; tRNS comes after PLTE, as PNG requires.
  TBytes Out = SignatureBytes;
  PutPngChunk(Out, "IHDR", Ihdr(static_cast<uint32_t>(Shape.Width), static_cast<uint32_t>(Shape.Height), Shape.Depth,
                          Shape.ColourType, Shape.Interlaced));
  if (!Extra.Offs.empty())
    PutPngChunk(Out, "oFFs", Extra.Offs);
  if (Shape.ColourType == 3)
    PutPngChunk(Out, "PLTE", PaletteBody(Shape.PaletteCount));
  if (!Extra.Trns.empty())
    PutPngChunk(Out, "tRNS", Extra.Trns);
  // Two IDAT chunks, so that the stream is read across a chunk boundary.
  const TBytes Stream = StoredZlib(RawImage(Shape));
  // Splits the stored zlib stream at half its size; for an odd size, the second IDAT gets the
  // extra byte.
  const size_t Half = Stream.size() / 2;
  PutPngChunk(Out, "IDAT", TBytes(Stream.begin(), Stream.begin() + static_cast<long>(Half)));
  // A tEXt chunk placed here separates the two IDAT chunks; the hostile-file test expects such a
  // file to be refused.
  if (Extra.TextBetweenIdat)
    PutPngChunk(Out, "tEXt", {'k', 0, 'v'});
  PutPngChunk(Out, "IDAT", TBytes(Stream.begin() + static_cast<long>(Half), Stream.end()));
  PutPngChunk(Out, "IEND", {});
  return Out;
}

// The 8-bit value of a sample as a reader must see it: scaled to 0-255 below 8 bits, the high byte
// of 16 bits.
uint8_t To8(uint32_t V, int Depth) {
  // Scales below 8 bits so that the largest value maps to 255: at depth 2, value 2 gives 2 * 255 /
  // 3 = 170. At depth 16, 0xABCD gives 0xAB.
  return static_cast<uint8_t>(Depth == 16 ? V >> 8 : V * 255 / ((1u << Depth) - 1));
}

TPngResult Decode(const TBytes& File, TPngImage& Image, TPngDecodeOptions Options = TPngDecodeOptions()) {
  return DecodePng(File.data(), File.size(), Image, Options);
}

// ---- Reading every kind of file --------------------------------------------------------------

TEST(PngDecode, EveryColourTypeAndDepthInterlacedOrNot) {
  // The depths PNG allows for each colour type. Each pair is tried with and without interlacing
  // and at widths 1, 5 and 13; 13 x 11 makes all seven passes non-empty, while width 1 leaves
  // several passes empty.
  const struct {
    int ColourType;
    std::vector<int> Depths;
  } Kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (const auto& Kind : Kinds)
    for (int Depth : Kind.Depths)
      for (bool Interlaced : {false, true})
        for (int Width : {1, 5, 13}) {
          TPngShape Shape;
          Shape.Width = Width;
          Shape.Height = Width == 13 ? 11 : 3;
          Shape.Depth = Depth;
          Shape.ColourType = Kind.ColourType;
          Shape.Interlaced = Interlaced;
          // One entry for each index the depth can hold, capped at 200, so at 8 bits the indices
          // come from Sample's modulo. At depth 1 the palette has 2 entries.
          Shape.PaletteCount = Kind.ColourType == 3 ? std::min(1 << Depth, 200) : 0;
          SCOPED_TRACE("colour type " + std::to_string(Kind.ColourType) + ", " + std::to_string(Depth) +
                       " bits, width " + std::to_string(Width) + (Interlaced ? ", interlaced" : ""));
          TPngImage Image;
          const TPngResult Result = Decode(MakePng(Shape), Image);
          ASSERT_EQ(Result.Outcome, TPngOutcome::Ok) << Result.Reason;
          ASSERT_EQ(Image.Width, Shape.Width);
          ASSERT_EQ(Image.Height, Shape.Height);
          ASSERT_EQ(Image.Indexed, Kind.ColourType == 3);
          // RGBA is 4 bytes per pixel for every colour type, indexed images included.
          ASSERT_EQ(Image.Rgba.Size(), static_cast<size_t>(Shape.Width * Shape.Height * 4));
          const TBytes Palette = PaletteBody(Shape.PaletteCount);
          for (int Y = 0; Y < Shape.Height; ++Y)
            for (int X = 0; X < Shape.Width; ++X) {
              const uint8_t* Pixel = Image.Rgba.Data() + 4 * (Y * Shape.Width + X);
              uint8_t Want[4];
              // Passes the palette size as Limit, which is 0 for files that are not indexed, just
              // as PackRows did when it wrote the samples.
              auto S = [&](int C) { return Sample(X, Y, C, Depth, Shape.PaletteCount); };
              switch (Kind.ColourType) {
                case 0: Want[0] = Want[1] = Want[2] = To8(S(0), Depth); Want[3] = 255; break;
                case 2: for (int C = 0; C < 3; ++C) Want[C] = To8(S(C), Depth); Want[3] = 255; break;
                case 3:
                  // Indexed images also keep their raw indices, one byte per pixel even at depths
                  // below 8, in rows Width bytes apart.
                  ASSERT_EQ(Image.Indices.Data()[Y * Shape.Width + X], S(0));
                  std::memcpy(Want, Palette.data() + 3 * S(0), 3);
                  Want[3] = 255;
                  break;
                // Grey with alpha: the grey value fills all three colour channels, and alpha is
                // scaled to 8 bits in the same way.
                case 4: Want[0] = Want[1] = Want[2] = To8(S(0), Depth); Want[3] = To8(S(1), Depth); break;
                default: for (int C = 0; C < 4; ++C) Want[C] = To8(S(C), Depth); break;
              }
              ASSERT_EQ(0, std::memcmp(Pixel, Want, 4)) << "pixel " << X << "," << Y;
            }
          if (Kind.ColourType == 3) {
            EXPECT_EQ(Image.PaletteCount, Shape.PaletteCount);
            EXPECT_EQ(0, std::memcmp(Image.Palette, Palette.data(), Palette.size()));
            // Without tRNS, AlphaCount is 0, yet the alpha table reads 255 up to the last palette
            // entry.
            EXPECT_EQ(Image.AlphaCount, 0);
            EXPECT_EQ(Image.Alpha[Shape.PaletteCount - 1], 255);
          }
        }
}

// tRNS of each colour type that may have one: a transparent pixel reads with alpha 0.
TEST(PngDecode, TransparencyChunkGivesAlpha) {
  TPngShape Shape;
  Shape.Width = 6;
  Shape.Height = 4;
  const struct {
    int ColourType, Depth;
  } Kinds[] = {{0, 8}, {0, 16}, {0, 2}, {2, 8}, {2, 16}};
  for (const auto& Kind : Kinds) {
    Shape.ColourType = Kind.ColourType;
    Shape.Depth = Kind.Depth;
    // The key colour: that of pixel (2, 1).
    TExtra Extra;
    // The tRNS key holds one 16-bit big-endian value per channel at full depth, so below 16 bits
    // the high byte is 0. At depth 2, for example, it is {0, V} with V at most 3.
    for (int C = 0; C < ChannelsOf(Kind.ColourType); ++C) {
      const uint32_t V = Sample(2, 1, C, Kind.Depth, 0);
      Extra.Trns.push_back(static_cast<uint8_t>(V >> 8));
      Extra.Trns.push_back(static_cast<uint8_t>(V));
    }
    SCOPED_TRACE("colour type " + std::to_string(Kind.ColourType) + ", " + std::to_string(Kind.Depth) + " bits");
    TPngImage Image;
    ASSERT_EQ(Decode(MakePng(Shape, Extra), Image).Outcome, TPngOutcome::Ok);
    // Byte 4 * (1 * 6 + 2) + 3 is the alpha of pixel (2, 1) in this 6-wide image. The second check
    // relies on pixel (0, 0) having a colour other than the key.
    EXPECT_EQ(Image.Rgba.Data()[4 * (1 * 6 + 2) + 3], 0);
    EXPECT_EQ(Image.Rgba.Data()[4 * 0 + 3], 255);
  }

  // Indexed: the listed entries get their alphas, the rest stay opaque; the indices are kept.
  Shape.ColourType = 3;
  // The PLTE holds 16 entries, but tRNS lists alphas only for the first three.
  Shape.Depth = 4;
  Shape.PaletteCount = 16;
  TExtra Extra;
  Extra.Trns = {0, 127, 128};
  TPngImage Image;
  ASSERT_EQ(Decode(MakePng(Shape, Extra), Image).Outcome, TPngOutcome::Ok);
  EXPECT_EQ(Image.AlphaCount, 3);
  EXPECT_EQ(Image.Alpha[0], 0);
  EXPECT_EQ(Image.Alpha[1], 127);
  EXPECT_EQ(Image.Alpha[2], 128);
  EXPECT_EQ(Image.Alpha[3], 255);
  for (size_t I = 0; I < Image.Indices.Size(); ++I) {
    const uint8_t Index = Image.Indices.Data()[I];
    // Each pixel's alpha follows its index: entries 0 to 2 take their tRNS byte, and every other
    // entry is 255.
    EXPECT_EQ(Image.Rgba.Data()[4 * I + 3], Index < 3 ? Extra.Trns[Index] : 255);
  }
}

TEST(PngDecode, IndexedRgbaOnDemand) {
  TPngShape Shape;
  Shape.Width = 9;
  Shape.Height = 7;
  Shape.ColourType = 3;
  Shape.Depth = 8;
  Shape.PaletteCount = 200;
  TExtra Extra;
  Extra.Trns = {0, 50};
  // The same file is decoded twice: once with the default options, and once with
  // TPngRgba::UnlessIndexed, which leaves Rgba empty for an indexed file until ExpandPngRgba fills
  // it with the same bytes.
  const TBytes File = MakePng(Shape, Extra);
  TPngImage Always, Lazy;
  ASSERT_EQ(Decode(File, Always).Outcome, TPngOutcome::Ok);
  TPngDecodeOptions Options;
  Options.Rgba = TPngRgba::UnlessIndexed;
  ASSERT_EQ(Decode(File, Lazy, Options).Outcome, TPngOutcome::Ok);
  EXPECT_TRUE(Lazy.Rgba.Empty());
  ASSERT_EQ(Lazy.Indices.Size(), Always.Indices.Size());
  EXPECT_EQ(0, std::memcmp(Lazy.Indices.Data(), Always.Indices.Data(), Always.Indices.Size()));
  ASSERT_TRUE(ExpandPngRgba(Lazy));
  ASSERT_EQ(Lazy.Rgba.Size(), Always.Rgba.Size());
  EXPECT_EQ(0, std::memcmp(Lazy.Rgba.Data(), Always.Rgba.Data(), Always.Rgba.Size()));

  // Not indexed: RGBA whatever was asked.
  Shape.ColourType = 2;
  TPngImage Rgb;
  ASSERT_EQ(Decode(MakePng(Shape), Rgb, Options).Outcome, TPngOutcome::Ok);
  EXPECT_EQ(Rgb.Rgba.Size(), 9u * 7 * 4);

  // An index past the palette is opaque black.
  Lazy.Indices.Data()[0] = 250;
  Lazy.Rgba = TLargeBuffer();
  ASSERT_TRUE(ExpandPngRgba(Lazy));
  EXPECT_EQ(0, std::memcmp(Lazy.Rgba.Data(), "\0\0\0\xFF", 4));
}

TEST(PngDecode, OffsetsInPixelsOnly) {
  TPngShape Shape;
  TExtra Extra;
  // The oFFs body holds X and Y as signed 32-bit big-endian values, then a unit byte, where 0
  // means pixels. -40000 goes in as its two's complement and must read back as signed.
  PutBE(Extra.Offs, static_cast<uint32_t>(-40000));
  PutBE(Extra.Offs, 17);
  Extra.Offs.push_back(0);
  TPngImage Image;
  ASSERT_EQ(Decode(MakePng(Shape, Extra), Image).Outcome, TPngOutcome::Ok);
  EXPECT_TRUE(Image.HasOffset);
  EXPECT_EQ(Image.OffsetX, -40000);
  EXPECT_EQ(Image.OffsetY, 17);

  // With unit 1 the decoder reports no offset, as it does for a file without oFFs; Image is
  // reused, so HasOffset is also shown to be cleared between decodes.
  Extra.Offs.back() = 1;  // micrometres
  ASSERT_EQ(Decode(MakePng(Shape, Extra), Image).Outcome, TPngOutcome::Ok);
  EXPECT_FALSE(Image.HasOffset);
  ASSERT_EQ(Decode(MakePng(Shape), Image).Outcome, TPngOutcome::Ok);
  EXPECT_FALSE(Image.HasOffset);
}

// ---- Hostile files ---------------------------------------------------------------------------

// The chunks of a file: type and offset of the length field.
struct TChunkAt {
  // Type is the four type bytes as a string, At the offset of the length field, and Length the
  // data size that field holds.
  std::string Type;
  size_t At;
  size_t Length;
};
std::vector<TChunkAt> Chunks(const TBytes& File) {
  std::vector<TChunkAt> List;
  // Each chunk takes 4 length bytes, 4 type bytes, its data and a 4-byte CRC, hence 12 + Length.
  // The walk starts after the signature and stops once fewer than 12 bytes remain.
  for (size_t At = 8; At + 12 <= File.size();) {
    const size_t Length = static_cast<size_t>(File[At]) << 24 | static_cast<size_t>(File[At + 1]) << 16 |
                          static_cast<size_t>(File[At + 2]) << 8 | File[At + 3];
    List.push_back({std::string(File.begin() + static_cast<long>(At) + 4, File.begin() + static_cast<long>(At) + 8), At, Length});
    At += 12 + Length;
  }
  return List;
}

// The file with one chunk moved in front of another.
TBytes MoveChunk(const TBytes& File, const std::string& Type, const std::string& Before) {
  // Rest starts with the signature. The first chunk of the given Type is lifted out whole, CRC
  // included, and every other chunk is copied in order.
  TBytes Moved, Rest(File.begin(), File.begin() + 8);
  for (const TChunkAt& C : Chunks(File)) {
    TBytes Whole(File.begin() + static_cast<long>(C.At), File.begin() + static_cast<long>(C.At + 12 + C.Length));
    if (C.Type == Type && Moved.empty())
      Moved = Whole;
    else
      Rest.insert(Rest.end(), Whole.begin(), Whole.end());
  }
  // Offsets from Chunks(Rest) index into Rest itself, so Moved goes in just before the first
  // Before chunk. If there is no such chunk, Rest comes back without the moved chunk.
  for (const TChunkAt& C : Chunks(Rest))
    if (C.Type == Before) {
      Rest.insert(Rest.begin() + static_cast<long>(C.At), Moved.begin(), Moved.end());
      break;
    }
  return Rest;
}

size_t ChunkAt(const TBytes& File, const std::string& Type) {
  // Returns the offset of the length field of the first chunk of Type, or 0 if there is none; 0
  // can never be a real chunk, since chunks start at 8.
  for (const TChunkAt& C : Chunks(File))
    if (C.Type == Type)
      return C.At;
  return 0;
}

TEST(PngDecode, HostileFilesFailCleanly) {
  // The base file is a 40 x 30 indexed image with 100 palette entries; it must decode before any
  // damaged copy is tried.
  TPngShape Shape;
  Shape.Width = 40;
  Shape.Height = 30;
  Shape.ColourType = 3;
  Shape.PaletteCount = 100;
  const TBytes Good = MakePng(Shape);
  TPngImage Check;
  ASSERT_EQ(Decode(Good, Check).Outcome, TPngOutcome::Ok);

  auto Flip = [&](size_t At) {
    TBytes File = Good;
    // Toggles one bit of a single byte in a copy of the good file.
    File[At] ^= 0x10;
    return File;
  };
  auto Cut = [&](size_t Length) { return TBytes(Good.begin(), Good.begin() + static_cast<long>(Length)); };
  // Builds a minimal 8-bit file with any sides, colour type and IDAT data, adding a 4-entry PLTE
  // when the image is indexed.
  auto Sides = [&](uint32_t Width, uint32_t Height, int ColourType, const TBytes& Stream) {
    TBytes File = SignatureBytes;
    PutPngChunk(File, "IHDR", Ihdr(Width, Height, 8, ColourType, false));
    if (ColourType == 3)
      PutPngChunk(File, "PLTE", PaletteBody(4));
    PutPngChunk(File, "IDAT", Stream);
    PutPngChunk(File, "IEND", {});
    return File;
  };
  TBytes WithText = Good;
  {
    // A copy of the good file with a tEXt chunk before the first IDAT, so that the CRC of an
    // ancillary chunk can be damaged on its own.
    TBytes Text(Good.begin(), Good.begin() + static_cast<long>(ChunkAt(Good, "IDAT")));
    PutPngChunk(Text, "tEXt", {'k', 0, 'v'});
    Text.insert(Text.end(), Good.begin() + static_cast<long>(ChunkAt(Good, "IDAT")), Good.end());
    WithText = Text;
  }
  // A zlib stream of a few zero bytes: the start of a bomb.
  const TBytes Zeros = StoredZlib(TBytes(1000, 0));
  // A 2 x 2 indexed file whose stream has the right 6 bytes (two rows of a filter byte plus two
  // indices) but no PLTE.
  TBytes NoPalette = SignatureBytes;
  PutPngChunk(NoPalette, "IHDR", Ihdr(2, 2, 8, 3, false));
  PutPngChunk(NoPalette, "IDAT", StoredZlib(TBytes(6, 0)));
  PutPngChunk(NoPalette, "IEND", {});

  TExtra Apart;
  Apart.TextBetweenIdat = true;
  TPngDecodeOptions Small;
  // One pixel fewer than the 40 x 30 file has; Narrow below is one column narrower than it.
  Small.MaxPixels = 40 * 30 - 1;
  TPngDecodeOptions Narrow;
  Narrow.MaxSide = 39;
  // Offsets in the cases: 8 + 8 + 13 is the first CRC byte after the 13-byte IHDR body. IEND - 1
  // is the last CRC byte of the second IDAT. In tEXt, + 4 + 4 + 3 lands just past its 3 data
  // bytes, on the CRC. Sides of 32768 or 40000 give TooLarge, whereas 32767 passes that check and
  // fails on the short stream as Broken.
  const struct {
    const char* Name;
    TBytes File;
    TPngOutcome Outcome;
    TPngDecodeOptions Options;
  } Cases[] = {
      {"empty", {}, TPngOutcome::Broken, {}},
      {"not a PNG", {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9}, TPngOutcome::Broken, {}},
      {"signature only", Cut(8), TPngOutcome::Broken, {}},
      {"cut in IHDR", Cut(20), TPngOutcome::Broken, {}},
      {"cut in IDAT", Cut(ChunkAt(Good, "IEND") - 20), TPngOutcome::Broken, {}},
      {"cut before IEND", Cut(ChunkAt(Good, "IEND")), TPngOutcome::Broken, {}},
      {"bad CRC of IHDR", Flip(8 + 8 + 13), TPngOutcome::Broken, {}},
      {"bad CRC of IDAT", Flip(ChunkAt(Good, "IEND") - 1), TPngOutcome::Broken, {}},
      {"bad CRC of tEXt", [&] { TBytes F = WithText; F[ChunkAt(F, "tEXt") + 4 + 4 + 3] ^= 1; return F; }(),
       TPngOutcome::Broken, {}},
      {"damaged deflate data", Flip(ChunkAt(Good, "IDAT") + 8 + 20), TPngOutcome::Broken, {}},
      {"wider than a page", Sides(32768, 1, 2, Zeros), TPngOutcome::TooLarge, {}},
      {"higher than a page", Sides(1, 40000, 0, Zeros), TPngOutcome::TooLarge, {}},
      {"sides past 2^31", Sides(0x80000000u, 1, 0, Zeros), TPngOutcome::Broken, {}},
      {"zero width", Sides(0, 1, 0, Zeros), TPngOutcome::Broken, {}},
      {"bomb: 32767 x 32767 from a few bytes", Sides(32767, 32767, 3, Zeros), TPngOutcome::Broken, {}},
      {"bomb: 32767 x 32767 RGB", Sides(32767, 32767, 2, Zeros), TPngOutcome::Broken, {}},
      {"more pixels than the caller takes", Good, TPngOutcome::TooLarge, Small},
      {"wider than the caller takes", Good, TPngOutcome::TooLarge, Narrow},
      {"PLTE after IDAT", MoveChunk(Good, "PLTE", "IEND"), TPngOutcome::Broken, {}},
      {"IDAT before PLTE", MoveChunk(Good, "IDAT", "PLTE"), TPngOutcome::Broken, {}},
      {"IHDR after PLTE", MoveChunk(Good, "IHDR", "IDAT"), TPngOutcome::Broken, {}},
      {"IDAT chunks apart", MakePng(Shape, Apart), TPngOutcome::Broken, {}},
      {"indexed without PLTE", NoPalette, TPngOutcome::Broken, {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPngImage Image;
    // A non-zero width is set beforehand, so a failing decode is seen to reset the output.
    Image.Width = 99;
    const TPngResult Result = DecodePng(Case.File.data(), Case.File.size(), Image, Case.Options);
    EXPECT_EQ(Result.Outcome, Case.Outcome) << Result.Reason;
    // Every failure must carry a reason and leave the image with width 0 and empty Indices and
    // Rgba buffers.
    EXPECT_FALSE(Result.Reason.empty());
    EXPECT_EQ(Image.Width, 0);
    EXPECT_TRUE(Image.Indices.Empty());
    EXPECT_TRUE(Image.Rgba.Empty());
  }
}

// ---- Writing ---------------------------------------------------------------------------------

TEST(PngEncode, IndexedRoundTripWithTransparencyAndOffsets) {
  const int Width = 37, Height = 5;
  // Stride 40 against width 37 leaves three 0xEE bytes after each row, and these must not reach
  // the file.
  const size_t Stride = 40;  // rows with padding between them
  TBytes Indices(Stride * Height, 0xEE);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      Indices[Y * Stride + X] = static_cast<uint8_t>((X * 7 + Y * 31) % 256);
  uint8_t Palette[768];
  for (int I = 0; I < 768; ++I)
    Palette[I] = static_cast<uint8_t>(I * 13 + 5);
  std::vector<uint8_t> File;
  // The arguments are width, height, indices, row stride, the 768-byte palette, the X and Y
  // offsets, and the output vector.
  ASSERT_EQ(EncodeIndexedPng(Width, Height, Indices.data(), Stride, Palette, -3, 32767, File).Outcome, TPngOutcome::Ok);

  // The chunks: IHDR of colour type 3, 8 bits; a tRNS of one entry; oFFs in pixels.
  std::vector<std::string> Types;
  for (const TChunkAt& C : Chunks(File))
    Types.push_back(C.Type);
  EXPECT_EQ(Types.front(), "IHDR");
  EXPECT_EQ(Types.back(), "IEND");
  // Byte 24 follows the signature (8), IHDR's length and type (8) and width and height (8), so it
  // is the depth, and byte 25 is the colour type.
  EXPECT_EQ(File[8 + 8 + 8], 8);
  EXPECT_EQ(File[8 + 8 + 9], 3);
  const size_t Trns = ChunkAt(File, "tRNS");
  ASSERT_NE(Trns, 0u);
  // Trns + 3 is the low byte of the tRNS length, which is one entry; Trns + 8 is its first data
  // byte, so entry 0 has alpha 0.
  EXPECT_EQ(File[Trns + 3], 1);
  EXPECT_EQ(File[Trns + 8], 0);
  ASSERT_NE(ChunkAt(File, "oFFs"), 0u);

  TPngImage Image;
  ASSERT_EQ(Decode(File, Image).Outcome, TPngOutcome::Ok);
  ASSERT_EQ(Image.Width, Width);
  ASSERT_EQ(Image.Height, Height);
  ASSERT_TRUE(Image.Indexed);
  for (int Y = 0; Y < Height; ++Y)
    EXPECT_EQ(0, std::memcmp(Image.Indices.Data() + Y * Width, Indices.data() + Y * Stride, Width)) << "row " << Y;
  EXPECT_EQ(Image.PaletteCount, 256);
  EXPECT_EQ(0, std::memcmp(Image.Palette, Palette, 768));
  EXPECT_EQ(Image.AlphaCount, 1);
  EXPECT_EQ(Image.Alpha[0], 0);
  EXPECT_EQ(Image.Alpha[1], 255);
  EXPECT_EQ(Image.Alpha[255], 255);
  // Pixel (0, 0) has index 0 and is transparent, while pixel (1, 0) has index 7 and stays opaque.
  EXPECT_EQ(Image.Rgba.Data()[3], 0);  // pixel (0, 0) has index 0
  EXPECT_EQ(Image.Rgba.Data()[7], 255);
  EXPECT_TRUE(Image.HasOffset);
  EXPECT_EQ(Image.OffsetX, -3);
  EXPECT_EQ(Image.OffsetY, 32767);

  // The same input gives the same bytes.
  std::vector<uint8_t> Again;
  // Encoding the same input a second time must give exactly the same bytes.
  ASSERT_EQ(EncodeIndexedPng(Width, Height, Indices.data(), Stride, Palette, -3, 32767, Again).Outcome, TPngOutcome::Ok);
  EXPECT_EQ(Again, File);
}

// Small pictures are stored in the zlib stream as they are, larger ones compressed; both read back
// to the same indices.
TEST(PngEncode, SmallPicturesStoredLargerOnesCompressed) {
  // An all-zero palette, since only the indices and the IDAT size matter here.
  uint8_t Palette[768] = {};
  const struct {
    int Width, Height;
    bool Compressed;
  } Cases[] = {{32, 32, false}, {60, 50, false}, {64, 64, true}, {300, 200, true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Width) + " x " + std::to_string(Case.Height));
    TBytes Indices(static_cast<size_t>(Case.Width) * Case.Height);
    for (size_t I = 0; I < Indices.size(); ++I)
      Indices[I] = static_cast<uint8_t>(I / 9 % 7);  // runs that deflate shrinks well
    std::vector<uint8_t> File;
    ASSERT_EQ(EncodeIndexedPng(Case.Width, Case.Height, Indices.data(), 0, Palette, 0, 0, File).Outcome,
              TPngOutcome::Ok);
    size_t Idat = 0;
    for (const TChunkAt& C : Chunks(File))
      if (C.Type == "IDAT")
        Idat += C.Length;
    // Rows is the raw stream size with filter bytes: 32 x 32 gives 33 * 32 = 1056. Storing adds
    // block and zlib framing, so stored data must exceed it, while compression must bring it below
    // a quarter.
    const size_t Rows = static_cast<size_t>(Case.Width + 1) * Case.Height;
    if (Case.Compressed)
      EXPECT_LT(Idat, Rows / 4);
    else
      EXPECT_GT(Idat, Rows);
    // Every file stays within 4096 bytes, even 300 x 200, whose raw rows take 60200.
    EXPECT_LE(File.size(), 4096u);
    TPngImage Image;
    ASSERT_EQ(Decode(File, Image).Outcome, TPngOutcome::Ok);
    ASSERT_EQ(Image.Indices.Size(), Indices.size());
    EXPECT_EQ(0, std::memcmp(Image.Indices.Data(), Indices.data(), Indices.size()));
  }
}

// The Adler-32 checksum of a zlib stream's contents, byte by byte.
uint32_t Adler32(const TBytes& Bytes) {
  // A starts at 1 and B at 0, both kept modulo 65521. The single byte 1 gives A = 2 and B = 2,
  // hence 0x00020002.
  uint32_t A = 1, B = 0;
  for (uint8_t Byte : Bytes) {
    A = (A + Byte) % 65521;
    B = (B + A) % 65521;
  }
  return B << 16 | A;
}

// A picture of more than 2 MiB of rows is compressed in parts that threads share: the same bytes on
// one thread or several and through either way of handing over the rows; one IDAT chunk a part, the
// zlib stream's header in the first and the checksum of all the rows at the end of the last; and it
// reads back to the picture.
TEST(PngEncode, LargePicturesInPartsSameBytesOnAnyThreads) {
  // 2000 x 3000 indices with a filter byte per row make 6,003,000 bytes of rows.
  const int Width = 2000, Height = 3000;  // 6 MB of rows: three parts of about 2 MiB
  TBytes Indices(static_cast<size_t>(Width) * Height);
  TBytes Filtered;  // the rows as the zlib stream holds them: filter byte 0, then the indices
  for (int Y = 0; Y < Height; ++Y) {
    Filtered.push_back(0);
    for (int X = 0; X < Width; ++X) {
      // Runs, each row repeated six times: matches reach back across the parts' boundaries.
      const uint8_t Index = static_cast<uint8_t>((X / 24 * 37 + Y / 6 * 11 + X / 200) % 256);
      Indices[static_cast<size_t>(Y) * Width + X] = Index;
      Filtered.push_back(Index);
    }
  }
  uint8_t Palette[768];
  for (int I = 0; I < 768; ++I)
    Palette[I] = static_cast<uint8_t>(I * 7);

  std::vector<uint8_t> One;
  // The last argument is the thread count. A single thread gives the reference bytes, and 0, 2, 3
  // and 8 must match them exactly.
  ASSERT_EQ(EncodeIndexedPng(Width, Height, Indices.data(), 0, Palette, 4, -2, One, 1).Outcome, TPngOutcome::Ok);
  for (unsigned Threads : {0u, 2u, 3u, 8u}) {
    std::vector<uint8_t> Many;
    ASSERT_EQ(EncodeIndexedPng(Width, Height, Indices.data(), 0, Palette, 4, -2, Many, Threads).Outcome,
              TPngOutcome::Ok);
    EXPECT_TRUE(Many == One) << Threads << " threads";
  }
  std::atomic<bool> InOrder{true};
  std::atomic<int> Next{0};
  // Copies Count rows starting at row First into Rows, Width bytes each, and records whether each
  // band starts where the last one ended.
  const TPngBandFill Fill = [&](int First, int Count, uint8_t* Rows) {
    if (First != Next)
      InOrder = false;
    Next = First + Count;
    std::memcpy(Rows, Indices.data() + static_cast<size_t>(First) * Width, static_cast<size_t>(Count) * Width);
  };
  std::vector<uint8_t> Banded;
  // The banded variant on 3 threads must give the same file and hand out all 3000 rows, in
  // ascending order, without gaps.
  ASSERT_EQ(EncodeIndexedPngBands(Width, Height, Fill, Palette, 4, -2, Banded, 3).Outcome, TPngOutcome::Ok);
  EXPECT_TRUE(Banded == One);
  EXPECT_TRUE(InOrder);
  EXPECT_EQ(Next, Height);

  TBytes Stream;
  size_t Idats = 0;
  // Joining the data of the IDAT chunks in file order rebuilds the whole zlib stream.
  for (const TChunkAt& C : Chunks(One))
    if (C.Type == "IDAT") {
      ++Idats;
      Stream.insert(Stream.end(), One.begin() + static_cast<long>(C.At + 8),
                    One.begin() + static_cast<long>(C.At + 8 + C.Length));
    }
  EXPECT_EQ(Idats, 3u);
  ASSERT_GT(Stream.size(), 6u);
  // The low nibble of the first zlib byte is the method, and CMF * 256 + FLG must be a multiple of
  // 31, as zlib requires.
  EXPECT_EQ(Stream[0] & 0x0F, 8);  // deflate
  EXPECT_EQ((Stream[0] << 8 | Stream[1]) % 31, 0);
  // The last 4 bytes hold the big-endian Adler-32 of all filtered rows, so the checksum covers
  // every part, not just the last.
  const size_t End = Stream.size() - 4;
  EXPECT_EQ(static_cast<uint32_t>(Stream[End]) << 24 | Stream[End + 1] << 16 | Stream[End + 2] << 8 | Stream[End + 3],
            Adler32(Filtered));
  // The repeated runs must shrink the stream to under a twentieth of the raw rows.
  EXPECT_LT(Stream.size(), Filtered.size() / 20);

  TPngImage Image;
  ASSERT_EQ(Decode(One, Image).Outcome, TPngOutcome::Ok);
  ASSERT_EQ(Image.Indices.Size(), Indices.size());
  EXPECT_EQ(0, std::memcmp(Image.Indices.Data(), Indices.data(), Indices.size()));
  EXPECT_EQ(Image.OffsetX, 4);
  EXPECT_EQ(Image.OffsetY, -2);
}

TEST(PngEncode, RgbRoundTrip) {
  for (int Width : {1, 3, 64}) {
    const int Height = 4;
    // Rows are packed Width * 3 bytes apart, and the stride passed is 0.
    TBytes Pixels(static_cast<size_t>(Width) * 3 * Height);
    for (size_t I = 0; I < Pixels.size(); ++I)
      Pixels[I] = static_cast<uint8_t>(I * 89 + I / 7);
    std::vector<uint8_t> File;
    ASSERT_EQ(EncodeRgbPng(Width, Height, Pixels.data(), 0, File).Outcome, TPngOutcome::Ok);
    // Byte 25 of an IHDR right after the signature is the colour type; an RGB file carries no
    // tRNS.
    EXPECT_EQ(File[8 + 8 + 9], 2);  // colour type 2
    EXPECT_EQ(ChunkAt(File, "tRNS"), 0u);
    TPngImage Image;
    ASSERT_EQ(Decode(File, Image).Outcome, TPngOutcome::Ok);
    ASSERT_FALSE(Image.Indexed);
    ASSERT_EQ(Image.Rgba.Size(), static_cast<size_t>(Width * Height * 4));
    for (int I = 0; I < Width * Height; ++I) {
      // Each pixel keeps its three RGB bytes and reads back with alpha 255.
      ASSERT_EQ(0, std::memcmp(Image.Rgba.Data() + 4 * I, Pixels.data() + 3 * I, 3)) << "pixel " << I;
      ASSERT_EQ(Image.Rgba.Data()[4 * I + 3], 255);
    }
    EXPECT_FALSE(Image.HasOffset);
  }
}

TEST(PngEncode, NoPixelsNoBytes) {
  const uint8_t Palette[768] = {};
  const uint8_t Pixel[3] = {};
  // Any zero side counts as success and yields an empty file; File starts as {1, 2, 3} to show its
  // old contents are cleared.
  for (const auto& Sides : {std::pair<int, int>{0, 5}, {5, 0}, {0, 0}}) {
    std::vector<uint8_t> File = {1, 2, 3};
    EXPECT_EQ(EncodeIndexedPng(Sides.first, Sides.second, Pixel, 0, Palette, 0, 0, File).Outcome, TPngOutcome::Ok);
    EXPECT_TRUE(File.empty());
    File = {1, 2, 3};
    EXPECT_EQ(EncodeRgbPng(Sides.first, Sides.second, Pixel, 0, File).Outcome, TPngOutcome::Ok);
    EXPECT_TRUE(File.empty());
  }
}

}  // namespace
