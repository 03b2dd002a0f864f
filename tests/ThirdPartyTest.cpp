// BMP and PNG files written by other programs (Pillow, ImageMagick and GIMP, when installed) are
// read right. The pictures are made here and handed to each program as raw RGBA bytes (GIMP: as
// BMP files written here); every file it writes must decode to those pixels (and, where the file
// keeps alpha, to their opacity). Pages extracted as PNG, opened and exported again by GIMP,
// refresh an image back to its very bytes. A program that is missing skips its cases; CI installs
// all three.
#include "testkit/TestKit.h"

#include "core/StiFormat.h"
#include "formats/Bmp.h"
#include "formats/Png.h"
#include "io/BmpFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32

namespace {

constexpr int Width = 13;
constexpr int Height = 7;

// 16 colours, a grey ramp, and black and white: each picture fits the palettes of the kinds that
// are written from it, so no program has to reduce its colours.
enum class TColours { Sixteen, Grey, Mono };

// Colour I (0 to 15) of a set.
TRgb Colour(TColours Colours, int I) {
  switch (Colours) {
    case TColours::Grey: {
      const uint8_t V = static_cast<uint8_t>(I * 17);
      return TRgb{V, V, V};
    }
    case TColours::Mono: {
      const uint8_t V = I % 2 ? 255 : 0;
      return TRgb{V, V, V};
    }
    default:
      return TRgb{static_cast<uint8_t>(I * 16 + 5), static_cast<uint8_t>(255 - I * 13), static_cast<uint8_t>((I * 77) & 0xFF)};
  }
}

TRgb ColourAt(TColours Colours, int X, int Y) {
  return Colour(Colours, (X * 3 + Y * 5) % 16);
}

// Alpha 0, 100 (both transparent) and 255 in a pattern.
uint8_t AlphaAt(int X, int Y) {
  const uint8_t Alphas[] = {255, 0, 255, 100};
  return Alphas[(X + 2 * Y) % 4];
}

TPlainPicture Picture(TColours Colours) {
  std::vector<TRgb> Pixels;
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      Pixels.push_back(ColourAt(Colours, X, Y));
  return PictureOfColors(Width, Pixels);
}

TBytes Opacity() {
  TBytes Plane;
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      Plane.push_back(AlphaAt(X, Y) >= OpaqueAlpha ? 1 : 0);
  return Plane;
}

// The raw RGBA bytes the programs read.
void WriteRaw(const std::string& Path, TColours Colours) {
  TBytes Raw;
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const TRgb C = ColourAt(Colours, X, Y);
      Raw.insert(Raw.end(), {C.R, C.G, C.B, AlphaAt(X, Y)});
    }
  WriteFileBytes(Path, Raw);
}

bool Runs(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

struct TMade {
  const char* What;
  TColours Colours;
  std::string Command;  // writes out.bmp or out.png from raw.rgba
  bool KeepsAlpha;      // the file has alpha that the reader takes
};

// Decodes the BMP or PNG file at Path and compares with the picture.
void ExpectRead(const TMade& Case, bool Png, const std::string& Path) {
  const TPlainPicture Want = Picture(Case.Colours);
  const TBytes Plane = Opacity();
  if (!Png) {
    TPicture Read;
    const TResult Result = ReadBmpFile(Path, MaxPageSide, Read);
    ASSERT_EQ(Result.Code(), TResultCode::Ok) << Result;
    EXPECT_EQ(PlainOf(Read), Want);
    if (Case.KeepsAlpha) {
      ASSERT_TRUE(Read.HasOpacity());
      EXPECT_EQ(TBytes(Read.Opacity(), Read.Opacity() + Plane.size()), Plane);
    } else {
      EXPECT_FALSE(Read.HasOpacity());
    }
    return;
  }
  const TBytes Bytes = ReadFileBytes(Path);
  TPngImage Image;
  const TPngResult Result = DecodePng(Bytes.data(), Bytes.size(), Image);
  ASSERT_EQ(Result.Outcome, TPngOutcome::Ok) << Result.Reason;
  ASSERT_EQ(Image.Width, Width);
  ASSERT_EQ(Image.Height, Height);
  for (size_t I = 0; I < Plane.size(); ++I) {
    const uint8_t* Pixel = Image.Rgba.Data() + 4 * I;
    const bool Opaque = Pixel[3] >= OpaqueAlpha;
    EXPECT_EQ(Opaque, Case.KeepsAlpha ? Plane[I] != 0 : true) << "pixel " << I;
    // A transparent pixel's colour is not kept by every writer.
    if (Opaque) {
      EXPECT_EQ((TRgb{Pixel[0], Pixel[1], Pixel[2]}), (TRgb{Want.Pixels[3 * I], Want.Pixels[3 * I + 1], Want.Pixels[3 * I + 2]}))
          << "pixel " << I;
    }
  }
}

void RunCases(const std::vector<TMade>& Cases, bool Png) {
  for (const TMade& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteRaw("raw.rgba", Case.Colours);
    std::remove(Png ? "out.png" : "out.bmp");
    ASSERT_TRUE(Runs(Case.Command)) << Case.Command;
    ExpectRead(Case, Png, Png ? "out.png" : "out.bmp");
  }
}

// Pillow, through the system's Python (which has Debian's python3-pil).
std::string Pillow(const std::string& Steps) {
  return "/usr/bin/python3 -c \"from PIL import Image; im = Image.frombytes('RGBA', (" + std::to_string(Width) + ", " +
         std::to_string(Height) + "), open('raw.rgba', 'rb').read()); " + Steps + "\"";
}

// ImageMagick's convert from the raw bytes, with Options between input and output.
std::string Magick(const std::string& Options, const std::string& Out) {
  return "/usr/bin/convert -size " + std::to_string(Width) + "x" + std::to_string(Height) + " -depth 8 rgba:raw.rgba " +
         Options + " " + Out;
}


// GIMP's batch mode runs Script with its profile in a folder of the scratch directory, so that no
// setting of the machine's user plays a part. One run does every export: GIMP takes seconds to
// start.
bool GimpInstalled() {
  return Runs("gimp-console-2.10 --version") || Runs("gimp-console --version");
}

bool RunGimp(const std::string& Script) {
  WriteFileText("gimp.scm", Script + "\n(gimp-quit 0)\n");
  const std::string Program = Runs("gimp-console-2.10 --version") ? "gimp-console-2.10" : "gimp-console";
  return Runs("mkdir -p gimp-profile && HOME=\"$PWD/gimp-profile\" GIMP2_DIRECTORY=\"$PWD/gimp-profile\" " + Program +
              " -i -d -f -b - < gimp.scm");
}

// Script-Fu helpers: load a file, export the image's layer as PNG (oFFs written from the layer's
// offsets, or not with png-without-offsets; no other optional chunk) or as BMP in one of GIMP's RGB
// formats (3: 24 bits, 4: 32 bits with alpha, 5: 32 bits without), and run one export so that its
// failure is told and the others still run.
const char* const GimpPrelude = R"(
(define (load f) (car (gimp-file-load RUN-NONINTERACTIVE f f)))
(define (layer img) (car (gimp-image-get-active-layer img)))
(define (png img f interlace) (file-png-save2 RUN-NONINTERACTIVE img (layer img) f f interlace 9 0 0 1 0 0 0 0))
(define (png-without-offsets img f) (file-png-save2 RUN-NONINTERACTIVE img (layer img) f f 0 9 0 0 0 0 0 0 0))
(define (bmp img f format) (file-bmp-save2 RUN-NONINTERACTIVE img (layer img) f f 0 0 format))
(define (try name thunk) (catch (begin (display (string-append "export failed: " name)) (newline)) (thunk)))
)";

// A GIMP palette of the sixteen colours (last first) and, when Extra, sixteen more that no pixel has: a
// palette of more than 16 entries makes GIMP write an 8-bit palette BMP.
std::string GimpPalette(const std::string& Name, bool Extra) {
  std::string Script = "(define " + Name + " (car (gimp-palette-new \"" + Name + "\")))\n";
  for (int I = 0; I < (Extra ? 32 : 16); ++I) {
    const TRgb C = I < 16 ? Colour(TColours::Sixteen, 15 - I) : TRgb{static_cast<uint8_t>(I), 1, 2};
    Script += "(gimp-palette-add-entry " + Name + " \"\" '(" + std::to_string(C.R) + " " + std::to_string(C.G) + " " +
              std::to_string(C.B) + "))\n";
  }
  return Script;
}

}  // namespace

TEST_F(TScratchDir, FilesWrittenByPillowReadRight) {
  if (!Runs("/usr/bin/python3 -c 'import PIL'"))
    GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  RunCases({
               {"24-bit BMP", TColours::Sixteen, Pillow("im.convert('RGB').save('out.bmp')"), false},
               {"32-bit BMP (no alpha mask: opaque)", TColours::Sixteen, Pillow("im.save('out.bmp')"), false},
               {"8-bit palette BMP", TColours::Sixteen, Pillow("im.convert('RGB').quantize(16).save('out.bmp')"), false},
               {"1-bit BMP", TColours::Mono, Pillow("im.convert('1').save('out.bmp')"), false},
               {"8-bit grey BMP", TColours::Grey, Pillow("im.convert('L').save('out.bmp')"), false},
           },
           false);
  RunCases({
               {"RGB PNG", TColours::Sixteen, Pillow("im.convert('RGB').save('out.png')"), false},
               {"RGBA PNG", TColours::Sixteen, Pillow("im.save('out.png')"), true},
               {"grey PNG", TColours::Grey, Pillow("im.convert('L').save('out.png')"), false},
               {"grey and alpha PNG", TColours::Grey, Pillow("im.convert('LA').save('out.png')"), true},
               {"16-bit grey PNG", TColours::Grey, Pillow("im.convert('L').point(lambda v: v * 257, 'I').convert('I;16').save('out.png')"), false},
               {"indexed PNG", TColours::Sixteen, Pillow("im.convert('RGB').quantize(16).save('out.png')"), false},
               {"indexed 4-bit PNG", TColours::Sixteen, Pillow("im.convert('RGB').quantize(16).save('out.png', bits=4)"), false},
               {"indexed PNG with tRNS", TColours::Sixteen, Pillow("q = im.convert('RGB').quantize(16); q.putpalette(q.getpalette()[:48] + [0, 0, 0]); q.putdata([16 if a < 128 else v for v, a in zip(q.getdata(), im.getchannel('A').getdata())]); q.save('out.png', transparency=bytes([255] * 16 + [0]))"), true},
           },
           true);
}

TEST_F(TScratchDir, FilesWrittenByImageMagickReadRight) {
  if (!Runs("/usr/bin/convert -version"))
    GTEST_SKIP() << "ImageMagick (convert) is not installed";
  RunCases({
               {"24-bit BMP, 40-byte header", TColours::Sixteen, Magick("-alpha off -type TrueColor", "BMP3:out.bmp"), false},
               {"24-bit BMP, core header", TColours::Sixteen, Magick("-alpha off -type TrueColor", "BMP2:out.bmp"), false},
               {"24-bit BMP, V5 header", TColours::Sixteen, Magick("-alpha off -type TrueColor", "BMP:out.bmp"), false},
               {"32-bit BMP with alpha, V5 header", TColours::Sixteen, Magick("-type TrueColorAlpha", "BMP:out.bmp"), true},
               {"4-bit palette BMP (16 colours)", TColours::Sixteen, Magick("-alpha off -type Palette", "BMP3:out.bmp"), false},
               {"1-bit BMP", TColours::Mono, Magick("-alpha off -type Bilevel", "BMP3:out.bmp"), false},
           },
           false);
  RunCases({
               {"RGB PNG, interlaced", TColours::Sixteen, Magick("-alpha off -interlace PNG", "PNG24:out.png"), false},
               {"RGBA PNG", TColours::Sixteen, Magick("", "PNG32:out.png"), true},
               {"16-bit RGB PNG", TColours::Sixteen, Magick("-alpha off -depth 16", "PNG48:out.png"), false},
               {"16-bit RGBA PNG, interlaced", TColours::Sixteen, Magick("-depth 16 -interlace PNG", "PNG64:out.png"), true},
               {"grey PNG", TColours::Grey, Magick("-alpha off -colorspace Gray", "PNG:out.png"), false},
               {"indexed PNG", TColours::Sixteen, Magick("-alpha off", "PNG8:out.png"), false},
               {"indexed PNG with tRNS", TColours::Sixteen, Magick("-channel A -threshold 50% +channel", "PNG8:out.png"), true},
           },
           true);
}

TEST_F(TScratchDir, FilesWrittenByGimpReadRight) {
  if (!GimpInstalled())
    GTEST_SKIP() << "GIMP (gimp-console) is not installed";
  // GIMP opens BMP files written here: 24-bit ones, and 32-bit ones whose V5 header gives an alpha mask.
  TBytes Alpha;
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      Alpha.push_back(AlphaAt(X, Y));
  const TBmp32Layout WithAlphaMask{124, 3};
  WriteFileBytes("sixteen.bmp", MakeBmp(Picture(TColours::Sixteen)));
  WriteFileBytes("grey.bmp", MakeBmp(Picture(TColours::Grey)));
  WriteFileBytes("mono.bmp", MakeBmp(Picture(TColours::Mono)));
  WriteFileBytes("alpha.bmp", MakeBmp32(Picture(TColours::Sixteen), Alpha, WithAlphaMask));
  WriteFileBytes("grey-alpha.bmp", MakeBmp32(Picture(TColours::Grey), Alpha, WithAlphaMask));

  // Script is the Script-Fu that writes File; Kind is what the file must be: a BMP file's bits per
  // pixel, a PNG file's colour type.
  struct TGimpMade {
    const char* What;
    TColours Colours;
    const char* File;
    int Kind;
    bool KeepsAlpha;
    const char* Script;
  };
  const TGimpMade Cases[] = {
      {"RGB PNG", TColours::Sixteen, "rgb.png", 2, false,
       "(png (load \"sixteen.bmp\") \"rgb.png\" 0)"},
      {"RGB PNG, interlaced", TColours::Sixteen, "rgb-interlaced.png", 2, false,
       "(png (load \"sixteen.bmp\") \"rgb-interlaced.png\" 1)"},
      {"RGBA PNG", TColours::Sixteen, "rgba.png", 6, true,
       "(png (load \"alpha.bmp\") \"rgba.png\" 0)"},
      {"grey PNG", TColours::Grey, "grey.png", 0, false,
       "(let ((i (load \"grey.bmp\"))) (gimp-image-convert-grayscale i) (png i \"grey.png\" 0))"},
      {"grey and alpha PNG", TColours::Grey, "grey-alpha.png", 4, true,
       "(let ((i (load \"grey-alpha.bmp\"))) (gimp-image-convert-grayscale i) (png i \"grey-alpha.png\" 0))"},
      {"indexed PNG, generated palette, tRNS", TColours::Sixteen, "indexed-alpha.png", 3, true,
       "(let ((i (load \"alpha.bmp\"))) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\") (png i \"indexed-alpha.png\" 0))"},
      {"indexed PNG, custom palette", TColours::Sixteen, "indexed-custom.png", 3, false,
       "(let ((i (load \"sixteen.bmp\"))) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-CUSTOM 0 FALSE FALSE \"kelpix-sixteen\") (png i \"indexed-custom.png\" 0))"},
      {"24-bit BMP", TColours::Sixteen, "rgb888.bmp", 24, false,
       "(bmp (load \"sixteen.bmp\") \"rgb888.bmp\" 3)"},
      {"32-bit BMP, no alpha (RGBX)", TColours::Sixteen, "rgbx8888.bmp", 32, false,
       "(bmp (load \"sixteen.bmp\") \"rgbx8888.bmp\" 5)"},
      {"32-bit BMP with alpha (RGBA)", TColours::Sixteen, "rgba8888.bmp", 32, true,
       "(bmp (load \"alpha.bmp\") \"rgba8888.bmp\" 4)"},
      {"32-bit BMP with alpha (file-bmp-save)", TColours::Sixteen, "bmp-save.bmp", 32, true,
       "(let ((i (load \"alpha.bmp\"))) (file-bmp-save RUN-NONINTERACTIVE i (layer i) \"bmp-save.bmp\" \"bmp-save.bmp\"))"},
      {"4-bit palette BMP", TColours::Sixteen, "palette4.bmp", 4, false,
       "(let ((i (load \"sixteen.bmp\"))) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\") (bmp i \"palette4.bmp\" 0))"},
      {"8-bit palette BMP, custom palette", TColours::Sixteen, "palette8.bmp", 8, false,
       "(let ((i (load \"sixteen.bmp\"))) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-CUSTOM 0 FALSE FALSE \"kelpix-thirty-two\") (bmp i \"palette8.bmp\" 0))"},
      {"8-bit grey BMP", TColours::Grey, "grey8.bmp", 8, false,
       "(let ((i (load \"grey.bmp\"))) (gimp-image-convert-grayscale i) (bmp i \"grey8.bmp\" 0))"},
      {"1-bit BMP", TColours::Mono, "mono1.bmp", 1, false,
       "(let ((i (load \"mono.bmp\"))) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-MONO 0 FALSE FALSE \"\") (bmp i \"mono1.bmp\" 0))"},
  };
  std::string Script = std::string(GimpPrelude) + GimpPalette("kelpix-sixteen", false) + GimpPalette("kelpix-thirty-two", true);
  for (const TGimpMade& Case : Cases)
    Script += std::string("(try \"") + Case.File + "\" (lambda () " + Case.Script + "))\n";
  ASSERT_TRUE(RunGimp(Script));
  for (const TGimpMade& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::string File = Case.File;
    const bool Png = File.compare(File.size() - 4, 4, ".png") == 0;
    const TBytes Bytes = ReadFileBytes(File);
    ASSERT_GT(Bytes.size(), 30u) << File << " was not written";
    EXPECT_EQ(Png ? Bytes[25] : Bytes[28] | Bytes[29] << 8, Case.Kind) << (Png ? "colour type" : "bits per pixel");
    ExpectRead(TMade{Case.What, Case.Colours, Case.Script, Case.KeepsAlpha}, Png, File);
  }
}

TEST_F(TScratchDir, PagesExportedAgainByGimpRefreshToTheSameBytes) {
  if (!GimpInstalled())
    GTEST_SKIP() << "GIMP (gimp-console) is not installed";
  // Pages with offsets on every side, transparent pixels (entry 0) and opaque ones of entry 9, which
  // has entry 0's colour; one page without transparent pixels.
  TBytes Palette = DistinctPalette();
  std::memcpy(Palette.data() + 27, Palette.data(), 3);
  struct TShape {
    int16_t Width, Height, OffsetX, OffsetY;
  };
  const TShape Shapes[] = {{7, 5, 3, -4}, {12, 3, -20, 15}, {1, 1, 0, 0}, {20, 9, 100, -100}};
  std::vector<TTestPage> Pages;
  std::vector<TBytes> PageIndices;
  for (const TShape& Shape : Shapes) {
    const int P = static_cast<int>(Pages.size());
    TBytes Indices;
    for (int Y = 0; Y < Shape.Height; ++Y)
      for (int X = 0; X < Shape.Width; ++X) {
        const int V = (X * 7 + Y * 13 + P * 5) % 23;
        Indices.push_back(P == 1 ? static_cast<uint8_t>(1 + V * 11) : V % 5 == 0 ? 0 : V % 5 == 1 ? 9 : static_cast<uint8_t>(V * 11 + P));
      }
    Pages.push_back({Shape.Width, Shape.Height, Shape.OffsetX, Shape.OffsetY, PlainEncodeIndices(Indices, Shape.Width, Shape.Height)});
    PageIndices.push_back(Indices);
  }
  const TBytes Original = MakeSti8(Pages, Palette);
  WriteFileBytes("x.sti", Original);

  // GIMP exports each page twice: with its offsets (in gimp/) and without (in plain/, as GIMP's
  // export does by default).
  std::string Script = GimpPrelude, List;
  for (size_t P = 0; P < Pages.size(); ++P) {
    const std::string Name = PageName(static_cast<int>(P)).substr(0, 3) + ".png";
    Script += "(try \"" + Name + "\" (lambda () (let ((i (load \"" + Name + "\"))) (png i \"gimp/" + Name +
              "\" 0) (png-without-offsets i \"plain/" + Name + "\"))))\n";
    List += Name + "\n";
  }
  WriteFileText("list.txt", List);
  const TProgramRun Extracted = RunKelpix({"e", "x.sti", "@list.txt"});
  ASSERT_TRUE(Extracted.End.Exited && Extracted.End.Status == 0) << Extracted.Err;
  ASSERT_TRUE(Runs("mkdir gimp plain"));
  ASSERT_TRUE(RunGimp(Script));

  for (const std::string Folder : {"gimp", "plain"}) {
    SCOPED_TRACE(Folder);
    // GIMP keeps an indexed file indexed, its indices and the palette at every index the page
    // uses. It writes tRNS only for a page with transparent pixels, and oFFs when asked to and the
    // offsets are not 0, 0.
    for (size_t P = 0; P < Pages.size(); ++P) {
      const std::string Name = PageName(static_cast<int>(P)).substr(0, 3) + ".png";
      SCOPED_TRACE(Name);
      const TBytes Bytes = ReadFileBytes(Folder + "/" + Name);
      TPngImage Image;
      const TPngResult Result = DecodePng(Bytes.data(), Bytes.size(), Image);
      ASSERT_EQ(Result.Outcome, TPngOutcome::Ok) << Result.Reason;
      ASSERT_TRUE(Image.Indexed);
      ASSERT_EQ(Image.Width * Image.Height, static_cast<int>(PageIndices[P].size()));
      EXPECT_EQ(TBytes(Image.Indices.Data(), Image.Indices.Data() + PageIndices[P].size()), PageIndices[P]);
      for (const uint8_t Index : PageIndices[P])
        ASSERT_EQ(0, std::memcmp(Image.Palette + 3 * Index, Palette.data() + 3 * Index, 3)) << "entry " << int(Index);
      const TShape& Shape = Shapes[P];
      EXPECT_EQ(Image.HasOffset, Folder == "gimp" && (Shape.OffsetX != 0 || Shape.OffsetY != 0));
      if (Image.HasOffset) {
        EXPECT_EQ(Image.OffsetX, Shape.OffsetX);
        EXPECT_EQ(Image.OffsetY, Shape.OffsetY);
      }
      const bool Transparent = std::find(PageIndices[P].begin(), PageIndices[P].end(), 0) != PageIndices[P].end();
      EXPECT_EQ(Image.AlphaCount > 0, Transparent);
    }

    // Refreshing every page from GIMP's files gives the image back byte for byte: from oFFs, or
    // with each page keeping its offsets.
    ASSERT_TRUE(WriteFileText(Folder + "/list.txt", List));
    for (const char* Command : {"m", "ma"}) {
      const TProgramRun Refreshed = RunKelpix({Command, "../x.sti", "@list.txt"}, Folder);
      ASSERT_TRUE(Refreshed.End.Exited && Refreshed.End.Status == 0) << Command << ": " << Refreshed.Err;
      EXPECT_EQ(ReadFileBytes("x.sti"), Original) << Command;
    }
  }
}

#endif  // !_WIN32
