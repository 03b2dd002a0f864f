// BMP and PNG files written by other programs (Pillow and ImageMagick, when installed) are read
// right. The pictures are made here and handed to each program as raw RGBA bytes; every file it
// writes must decode to those pixels (and, where the file keeps alpha, to their opacity). A
// program that is missing skips its cases; CI installs both.
#include "testkit/TestKit.h"

#include "core/StiFormat.h"
#include "formats/Bmp.h"
#include "formats/Png.h"
#include "io/BmpFile.h"

#include <cstdlib>
#include <string>

#ifndef _WIN32

namespace {

constexpr int Width = 13;
constexpr int Height = 7;

// 16 colours, a grey ramp, and black and white: each picture fits the palettes of the kinds that
// are written from it, so no program has to reduce its colours.
enum class TColours { Sixteen, Grey, Mono };

TRgb ColourAt(TColours Colours, int X, int Y) {
  const int I = (X * 3 + Y * 5) % 16;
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

// Decodes out.bmp or out.png and compares with the picture.
void ExpectRead(const TMade& Case, bool Png) {
  const TPlainPicture Want = Picture(Case.Colours);
  const TBytes Plane = Opacity();
  if (!Png) {
    TPicture Read;
    const TResult Result = ReadBmpFile("out.bmp", MaxPageSide, Read);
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
  const TBytes Bytes = ReadFileBytes("out.png");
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
    ExpectRead(Case, Png);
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

#endif  // !_WIN32
