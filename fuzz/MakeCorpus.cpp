// Writes the seed inputs of every fuzz target: make_corpus <directory> fills <directory>/<target>/.
// The seeds are small files made by kelpix's own code (the saver and the BMP writer) or by the
// test kit's builders, one for each shape an input path must handle: well-formed files of
// both kinds of image, odd layouts, broken page data, every BMP header and pixel format, and the
// texts of the name list and number rules.
#include "core/Sti.h"
#include "formats/Bmp.h"
#include "formats/Png.h"
#include "testkit/BmpFiles.h"
#include "testkit/Bytes.h"
#include "testkit/Reference.h"
#include "testkit/StiFiles.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path Root;

void Put(const std::string& Target, const std::string& Name, const TBytes& Bytes) {
  const fs::path Dir = Root / Target;
  fs::create_directories(Dir);
  if (!WriteFileBytes((Dir / Name).string(), Bytes)) {
    std::fprintf(stderr, "make_corpus: cannot write %s\n", (Dir / Name).string().c_str());
    std::exit(1);
  }
}

void Put(const std::string& Target, const std::string& Name, const std::string& Text) {
  Put(Target, Name, TBytes(Text.begin(), Text.end()));
}

// A 24-bit bitmap whose pixel (x, y) gets Colour(x, y) as 0xRRGGBB.
template <typename TColour>
void Paint(TPicture& Bitmap, int Width, int Height, TColour Colour) {
  Bitmap.SetSize(Width, Height);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const uint32_t C = Colour(X, Y);
      uint8_t* Pixel = Bitmap.Row(Y) + 3 * X;
      Pixel[2] = static_cast<uint8_t>(C);
      Pixel[1] = static_cast<uint8_t>(C >> 8);
      Pixel[0] = static_cast<uint8_t>(C >> 16);
    }
}

// A sprite 5 wide and 3 high: a magenta background (the top-left pixel, so it becomes transparent)
// around red, blue and green pixels that differ in red and blue.
void Sprite(TPicture& Bitmap) {
  Paint(Bitmap, 5, 3, [](int X, int Y) -> uint32_t {
    if (Y == 1 && X >= 1 && X <= 3)
      return X == 1 ? 0xE01000 : X == 2 ? 0x1000E0 : 0x20C040;
    return 0xFF00FF;
  });
}

// The sprite's page data: magenta, red, blue and green are entries 0 to 3 of a palette built from it.
TBytes EncodedSprite() {
  const TBytes Indices = {0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0};
  return PlainEncodeIndices(Indices, 5, 3);
}

// An 8-bit image of four pages made the way the add command makes them, saved by SaveToMemory: the
// sprite, one opaque pixel, a row of 130 opaque pixels (two literal runs) and a page 0 pixels wide.
TBytes SavedImage() {
  TSti Image;
  Image.Create();
  TPicture Bitmap;
  Sprite(Bitmap);
  Image.AddPage(Bitmap, "", false, -3, 7, -1, -1, -1);
  Paint(Bitmap, 1, 1, [](int, int) -> uint32_t { return 0xE01000; });
  Image.AddPage(Bitmap, "", false, 0, 0, -1, -1, -1);
  Paint(Bitmap, 130, 1, [](int X, int) -> uint32_t { return X % 2 ? 0x1000E0 : 0x20C040; });
  Image.AddPage(Bitmap, "", false, 1, -1, -1, -1, -1);
  Paint(Bitmap, 0, 2, [](int, int) -> uint32_t { return 0; });
  Image.AddPage(Bitmap, "", false, 0, 0, -1, -1, -1);
  TBytes Bytes;
  if (Image.SaveToMemory(Bytes) != TResultCode::Ok) {
    std::fprintf(stderr, "make_corpus: cannot save the four-page image\n");
    std::exit(1);
  }
  return Bytes;
}

// An 8-bit image laid out by hand: header, a palette, the given entries and data area.
struct TEntry {
  uint32_t DataOffset;
  uint32_t DataLength;
  int16_t Height;
  int16_t Width;
};
TBytes HandImage(const std::vector<TEntry>& Entries, const TBytes& DataArea, int16_t Count) {
  TSti8Layout Layout;
  for (size_t I = 0; I < PaletteSize; ++I)
    Layout.Palette[I] = static_cast<uint8_t>(I * 5 + 1);
  Layout.OriginalSize = 5000;
  Layout.StoredSize = static_cast<int64_t>(DataArea.size());
  Layout.PageCount = Count;
  Layout.HeaderBytes = {{40, 0x24}};  // a byte the tool does not interpret, carried through
  for (size_t I = 0; I < Entries.size(); ++I) {
    TTestPage Page;
    Page.DataOffset = Entries[I].DataOffset;
    Page.DataLength = Entries[I].DataLength;
    Page.OffsetX = static_cast<int16_t>(static_cast<int>(I) - 2);
    Page.OffsetY = 3;
    Page.Height = Entries[I].Height;
    Page.Width = Entries[I].Width;
    Layout.Pages.push_back(Page);
  }
  Layout.DataArea = DataArea;
  return MakeSti(Layout);
}

TBytes RgbImage(int16_t Width, int16_t Height) {
  const uint16_t Words[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0020, 0x7BEF};
  std::vector<uint16_t> Picture;
  for (int I = 0; I < Width * Height; ++I)
    Picture.push_back(Words[I % 6]);
  return MakeSti16(Width, Height, Picture);
}

void StiSeeds(const std::string& Target) {
  const TBytes Saved = SavedImage();
  Put(Target, "saved-four-pages.sti", Saved);
  Put(Target, "no-pages.sti", HandImage({}, {}, 0));
  Put(Target, "negative-count.sti", HandImage({}, {}, -1));
  // Data out of order, shared by two entries, with a gap and bytes after the last page's data.
  const TBytes Area = {0x81, 0x02, 0x05, 0x07, 0x00, 0xEE, 0x02, 0x04, 0x04, 0x00, 0x82, 0x00, 0x99};
  Put(Target, "odd-layout.sti",
      HandImage({{6, 6, 2, 2}, {0, 5, 1, 3}, {6, 6, 2, 2}, {5, 0, 0, 0}}, Area, 4));
  // Runs that overshoot their row, an empty transparent run, a literal run cut off by the end of
  // the data, a negative width and a page with more rows than data.
  const TBytes Broken = {0x85, 0x03, 0x01, 0x02, 0x03, 0x80, 0x00, 0x7F, 0x09, 0x81, 0x00, 0x05, 0x01, 0x02};
  Put(Target, "broken-data.sti",
      HandImage({{0, 14, 3, 2}, {0, 7, 1, -4}, {7, 7, 9, 1}, {0, 0, -2, 5}}, Broken, 4));
  // A page that claims the largest size a record can hold, with two bytes of data.
  Put(Target, "huge-page.sti", HandImage({{0, 2, 32767, 32767}}, {0x81, 0x00}, 1));
  // A data offset past the end of the file.
  Put(Target, "offset-past-end.sti", HandImage({{100, 4, 1, 1}}, {0x01, 0x05, 0x00, 0x00}, 1));
  Put(Target, "rgb-3x2.sti", RgbImage(3, 2));
  Put(Target, "rgb-empty.sti", RgbImage(0, 0));
  TBytes Short = RgbImage(4, 4);
  Short.resize(Short.size() - 3);
  Put(Target, "rgb-short.sti", Short);
  TBytes Wrong = HandImage({}, {}, 0);
  Wrong[3] = 'X';
  Put(Target, "wrong-magic.sti", Wrong);
  Put(Target, "header-only.sti", TBytes(Saved.begin(), Saved.begin() + 70));
}

// Page-decoder input: width, height, mode, palette seed, data.
TBytes DecoderInput(int16_t Width, int16_t Height, uint8_t Mode, const TBytes& Data) {
  TBytes Bytes;
  PutLE(Bytes, 0, 2, static_cast<uint16_t>(Width));
  PutLE(Bytes, 2, 2, static_cast<uint16_t>(Height));
  Bytes.push_back(Mode);
  Bytes.push_back(0x3C);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  return Bytes;
}

void DecoderSeeds() {
  const TBytes Sprite = EncodedSprite();
  Put("decode", "sprite", DecoderInput(5, 3, 0, Sprite));
  Put("decode", "sprite-half-claimed", DecoderInput(5, 3, 2, Sprite));
  Put("decode", "sprite-over-claimed", DecoderInput(5, 3, 4, Sprite));
  Put("decode", "sprite-too-narrow", DecoderInput(3, 3, 0, Sprite));
  Put("decode", "sprite-negative-width", DecoderInput(-5, 3, 0, Sprite));
  Put("decode", "sprite-no-rows", DecoderInput(5, 0, 0, Sprite));
  Put("decode", "broken", DecoderInput(4, 2, 0, {0x85, 0x03, 0x01, 0x02, 0x03, 0x80, 0x00, 0x7F, 0x09}));
  Put("decode", "long-runs", DecoderInput(300, 2, 0, {0xFF, 0xFF, 0xAE, 0x00, 0x7F, 0x01, 0x02, 0x00}));
  Put("decode", "rgb", DecoderInput(3, 2, 1, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x20, 0x00, 0xEF, 0x7B}));
  Put("decode", "rgb-short", DecoderInput(4, 4, 1, {0x00, 0xF8, 0xE0}));
}

TBytes WrittenBmp(const TPicture& Bitmap) {
  TLargeBuffer Bytes;
  EncodeBmp(Bitmap, Bytes);
  return TBytes(Bytes.Data(), Bytes.Data() + Bytes.Size());
}

// A BMP file of a 3 × 2 picture (or Width × Height), laid out as given.
TBytes Bmp(const TBmpLayout& Layout, int Width = 3, int Height = 2) {
  return MakeBmp(PatternPicture(Width, Height), Layout);
}

void BmpSeeds() {
  TPicture Bitmap;
  Sprite(Bitmap);
  Put("bmp", "written-5x3.bmp", WrittenBmp(Bitmap));
  Paint(Bitmap, 20, 15, [](int X, int Y) -> uint32_t { return static_cast<uint32_t>(X * 12 + Y * 4000 + 1); });
  Put("bmp", "written-300-colours.bmp", WrittenBmp(Bitmap));
  TBmpLayout TopDown;
  TopDown.TopDown = true;
  Put("bmp", "top-down.bmp", Bmp(TopDown));
  const struct {
    const char* Name;
    uint32_t InfoSize;
  } Headers[] = {{"core-header.bmp", 12}, {"v4-header.bmp", 108}, {"v5-header.bmp", 124}};
  for (const auto& Header : Headers) {
    TBmpLayout Layout;
    Layout.InfoSize = Header.InfoSize;
    Put("bmp", Header.Name, Bmp(Layout));
  }
  TBmpLayout Other;
  Other.Bits = 8;
  Put("bmp", "8-bit.bmp", Bmp(Other, 2, 2));
  Other.Compression = 1;
  Put("bmp", "rle8.bmp", Bmp(Other, 2, 2));
  Other = TBmpLayout();
  Other.Bits = 32;
  Put("bmp", "32-bit.bmp", Bmp(Other, 2, 1));
  Put("bmp", "empty.bmp", TBytes{});
  TBytes Oversized = MakeBmpHeaders(40000, 1, TBmpLayout(), 4);
  Oversized.insert(Oversized.end(), {1, 2, 3, 0});
  Put("bmp", "oversized.bmp", Oversized);
  const TBytes Rows = Bmp(TBmpLayout());
  TBytes Negative = MakeBmpHeaders(-3, 2, TBmpLayout(), Rows.size() - 54);
  Negative.insert(Negative.end(), Rows.begin() + 54, Rows.end());
  Put("bmp", "negative-width.bmp", Negative);
  TBmpLayout Planes;
  Planes.Planes = 2;
  Put("bmp", "two-planes.bmp", Bmp(Planes));
  TBytes Cut = Bmp(TBmpLayout());
  Cut.resize(Cut.size() - 5);
  Put("bmp", "rows-cut-short.bmp", Cut);
  Put("bmp", "no-signature.bmp", std::string("MB not a bitmap"));
  Put("bmp", "header-cut-short.bmp", TBytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0});
}

// Encoder input: width (2 bytes), height, mode, indices.
TBytes EncoderInput(int Width, int Height, uint8_t Mode, const TBytes& Indices) {
  TBytes Bytes;
  PutLE(Bytes, 0, 2, static_cast<uint16_t>(Width));
  Bytes.push_back(static_cast<uint8_t>(Height));
  Bytes.push_back(Mode);
  Bytes.insert(Bytes.end(), Indices.begin(), Indices.end());
  return Bytes;
}

void EncoderSeeds() {
  Put("encode", "row-0-0-3-4-0", EncoderInput(5, 1, 0, {0, 0, 3, 4, 0}));
  Put("encode", "transparent-10x3", EncoderInput(10, 3, 0, {0}));
  Put("encode", "opaque-300x2", EncoderInput(300, 2, 0, {5}));
  Put("encode", "transparent-200", EncoderInput(200, 1, 0, {0}));
  Put("encode", "one-wide", EncoderInput(1, 4, 0, {7, 0}));
  Put("encode", "zero-wide", EncoderInput(0, 5, 0, {}));
  Put("encode", "alternating-nearest", EncoderInput(9, 3, 1, {0, 255, 0, 1}));
  Put("encode", "runs-128", EncoderInput(256, 1, 0, TBytes(128, 0)));
  // Palettes with many equal and equally near entries (seed, mask), pixels of any colour.
  TBytes Pixels = {0x12, 0x34, 0x56, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x80, 0x7F, 0x81, 0x20, 0x20, 0x20};
  TBytes Coarse = {0x39, 0x05, 0xC0};
  Coarse.insert(Coarse.end(), Pixels.begin(), Pixels.end());
  Put("encode", "coarse-palette-exact", EncoderInput(7, 3, 2, Coarse));
  Put("encode", "coarse-palette-nearest", EncoderInput(7, 3, 3, Coarse));
  TBytes Fine = {0x02, 0x71, 0xFF};
  Fine.insert(Fine.end(), Pixels.begin(), Pixels.end());
  Put("encode", "full-palette-nearest", EncoderInput(40, 20, 3, Fine));
}

void ListSeeds() {
  const char* Texts[][2] = {
      {"crlf", "a\r\nb"},     {"lf-lf", "a\n\nb"},         {"trailing-lf", "a\n"},
      {"trailing-cr", "a\r"}, {"lf-cr", "a\n\r"},          {"blanks", " a \tb"},
      {"empty", ""},          {"names", "000.bmp\r\n001.BMP\r\nart\\002.bmp\n"}, {"only-ends", "\r\n\r\n\n\r"},
  };
  for (const auto& Text : Texts)
    Put("list", Text[0], std::string(Text[1]));
  Put("list", "nul", std::string("a\0b\nc", 5));
}

// Page-table operations: the number of pages, then lines of an operation letter and a name.
void NameSeeds() {
  const struct {
    const char* Name;
    int Pages;
    const char* Lines;
  } Seeds[] = {
      {"delete-two", 4, "d001.bmp\nd002.bmp\nf003.bmp\nf001.bmp"},
      {"delete-twice", 5, "d001.BMP\nd001.bmp\nf000.bmp"},
      {"refresh-and-append", 3, "m002.bmp\nm099.bmp\nm099.bmp\nf\nd\nf\na\nf"},
      {"empty-names", 2, "a\na\nd\nd\nd\nm000.bmp"},
      {"many-pages", 200, "d150.bmp\nd015.bmp\nf199.bmp\nm100.BMP\nd100.bmp\nf101.bmp"},
      {"no-pages", 0, "f000.bmp\nd000.bmp\nm000.bmp\nf"},
  };
  for (const auto& Seed : Seeds) {
    Put("names", Seed.Name, std::string(1, static_cast<char>(Seed.Pages)) + Seed.Lines);
  }
}

void NumberSeeds() {
  const char* Texts[][2] = {
      {"decimal", "12"},          {"blank", " 12"},          {"plus", "+7"},           {"minus-zero", "-0"},
      {"zeros", "007"},           {"dollar", "$1F"},         {"x", "x1f"},             {"0X", "0X1f"},
      {"all-ones", "$FFFFFFFF"},  {"max", "2147483647"},     {"min", "-2147483648"},   {"above-max", "2147483648"},
      {"below-min", "-2147483649"}, {"point", "1.5"},        {"signed-hex", "-$10"},   {"bare-0x", "0x"},
      {"bare-dollar", "$"},       {"bare-minus", "-"},       {"trailing-blank", "12 "}, {"empty", ""},
      {"tab", "\t12"},            {"hex-too-big", "0x100000000"}, {"hex-zeros", "$00000000FF"},
  };
  for (const auto& Text : Texts)
    Put("numbers", Text[0], std::string(Text[1]));
}


// A PNG file of Width x Height pixels of the given kind, its samples a pattern, written by libspng's
// own encoder (PNG kinds the codec does not write: grey, alpha, 16-bit, interlaced, low depths).
TBytes SpngFile(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColourType, bool Interlaced) {
  spng_ctx* Ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(Ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr Header = {Width, Height, Depth, ColourType, 0, 0, static_cast<uint8_t>(Interlaced ? 1 : 0)};
  spng_set_ihdr(Ctx, &Header);
  const unsigned Channels = ColourType == 2 ? 3 : ColourType == 4 ? 2 : ColourType == 6 ? 4 : 1;
  const size_t RowBytes = (Width * Channels * Depth + 7) / 8;
  TBytes Raw(RowBytes * Height);
  for (size_t I = 0; I < Raw.size(); ++I)
    Raw[I] = static_cast<uint8_t>(I * 29 + I / 5);
  if (ColourType == 3) {
    spng_plte Plte = {};
    Plte.n_entries = 1u << Depth;
    for (uint32_t I = 0; I < Plte.n_entries; ++I)
      Plte.entries[I] = {static_cast<uint8_t>(I), static_cast<uint8_t>(I * 7), static_cast<uint8_t>(255 - I), 0};
    spng_set_plte(Ctx, &Plte);
    spng_trns Trns = {};
    Trns.n_type3_entries = 2;
    Trns.type3_alpha[0] = 0;
    Trns.type3_alpha[1] = 100;
    spng_set_trns(Ctx, &Trns);
  } else if (ColourType == 0 || ColourType == 2) {
    spng_trns Trns = {};
    spng_set_trns(Ctx, &Trns);
  }
  spng_offs Offs = {-2, 5, 0};
  spng_set_offs(Ctx, &Offs);
  TBytes File;
  if (spng_encode_image(Ctx, Raw.data(), Raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t Length = 0;
    int Error = 0;
    void* Buffer = spng_get_png_buffer(Ctx, &Length, &Error);
    if (Buffer != nullptr)
      File.assign(static_cast<uint8_t*>(Buffer), static_cast<uint8_t*>(Buffer) + Length);
    std::free(Buffer);
  }
  spng_ctx_free(Ctx);
  if (File.empty()) {
    std::fprintf(stderr, "make_corpus: libspng cannot write a PNG of colour type %d, %d bits\n", ColourType, Depth);
    std::exit(1);
  }
  return File;
}

void PngSeeds() {
  const struct {
    uint8_t ColourType;
    uint8_t Depth;
  } Kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  for (const auto& Kind : Kinds)
    for (bool Interlaced : {false, true})
      Put("png", "type" + std::to_string(Kind.ColourType) + "-" + std::to_string(Kind.Depth) + "bit" +
                     (Interlaced ? "-interlaced" : "") + ".png",
          SpngFile(Interlaced ? 11 : 7, 5, Kind.Depth, Kind.ColourType, Interlaced));
  // The pages kelpix writes: indexed with its palette, tRNS and oFFs, and RGB.
  uint8_t Palette[768];
  for (int I = 0; I < 768; ++I)
    Palette[I] = static_cast<uint8_t>(I * 5 + 1);
  const TBytes Indices = {0, 0, 3, 4, 0, 1, 2, 3, 0, 0, 0, 0, 255, 9, 0};
  std::vector<uint8_t> File;
  EncodeIndexedPng(5, 3, Indices.data(), 0, Palette, -3, 7, File);
  Put("png", "page-5x3.png", File);
  EncodeRgbPng(3, 2, Palette, 0, File);
  Put("png", "rgb-3x2.png", File);
  // Cut short, and a CRC that does not match.
  TBytes Cut = SpngFile(7, 5, 8, 3, false);
  Cut.resize(Cut.size() - 20);
  Put("png", "cut-short.png", Cut);
  TBytes BadCrc = SpngFile(7, 5, 8, 2, false);
  BadCrc[8 + 8 + 13] ^= 1;
  Put("png", "bad-crc.png", BadCrc);
}

// The C interface's target: settings (sides, page, adapt and transparent, offsets) before each
// image seed; offsets inside 16 bits, and one beyond.
TBytes Joined(TBytes Settings, const TBytes& Image) {
  Settings.insert(Settings.end(), Image.begin(), Image.end());
  return Settings;
}

void CapiSeeds() {
  const TBytes Sti = SavedImage();
  const TBytes Inside = {5, 3, 1, 0, 0xF9, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0};
  const TBytes Adapt = {7, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const TBytes Beyond = {2, 2, 2, 2, 0x40, 0x9C, 0, 0, 0, 0, 0, 0};  // x = 40000
  Put("capi", "saved-four-pages.sti", Joined(Inside, Sti));
  Put("capi", "adapt.sti", Joined(Adapt, Sti));
  Put("capi", "offset-beyond-16-bits.sti", Joined(Beyond, Sti));
  Put("capi", "no-pages-transparent.sti", Joined({3, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, HandImage({}, {}, 0)));
  Put("capi", "16-bit.sti", Joined(Inside, RgbImage(3, 2)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <directory>\n");
    return 2;
  }
  Root = argv[1];
  fs::create_directories(Root);
  StiSeeds("sti_open");
  StiSeeds("save");
  DecoderSeeds();
  BmpSeeds();
  EncoderSeeds();
  ListSeeds();
  NumberSeeds();
  NameSeeds();
  PngSeeds();
  CapiSeeds();
  return 0;
}
