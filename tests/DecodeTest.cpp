// The indexed page decoder, the 16-bit conversion and the lookup of pages by name.
#include "testkit/ImageSetup.h"
#include "testkit/Reference.h"
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "core/StiRgb.h"
#include "core/Picture.h"

#include <algorithm>
#include <cstring>

namespace {

// Expected writes it as three zero bytes, which no entry of the distinct palette can equal,
// because red P and green 255 - P are never both 0; DecodePageIndices gives such cells index 0
// instead.
constexpr int Black = -1;  // a pixel the page data does not cover

// Appends a page to the image; its DataLength is the data's length unless given.
void AddPage(TSti& Image, const std::string& Name, int16_t Width, int16_t Height, const TBytes& Data,
             int64_t Length = -1) {
  TStiRecord Page;
  Page.Width = Width;
  Page.Height = Height;
  Page.Data = Data;
  // A Length of -1 keeps DataLength equal to Data.size(); any other value sets it apart from the
  // data, as the cases with a DataLength of 2 or 100 need.
  Page.DataLength = static_cast<uint32_t>(Length >= 0 ? Length : static_cast<int64_t>(Data.size()));
  Image.AppendPage(Name, std::move(Page));
}

void UseDistinctPalette(TSti& Image) {
  const TBytes Palette = DistinctPalette();
  // Expected relies on entry P of this palette being (P, 255 - P, P * 7 & 255); the palette fills
  // PaletteCount() entries of the image.
  SetPaletteBytes(Image, Palette.data(), Image.PaletteCount());
}

// The picture bytes expected for palette indices of the distinct palette, row after row.
TBytes Expected(const std::vector<int>& Indices) {
  TBytes Bytes;
  for (int P : Indices) {
    if (P == Black) {
      Bytes.insert(Bytes.end(), {0, 0, 0});
    } else {
      // For example, index 12 gives (12, 243, 84), and index 130 gives (130, 125, 142), as 910 &
      // 255 is 142.
      Bytes.push_back(static_cast<uint8_t>(P));              // red
      Bytes.push_back(static_cast<uint8_t>(255 - P));        // green
      Bytes.push_back(static_cast<uint8_t>((P * 7) & 255));  // blue
    }
  }
  return Bytes;
}

// Rows go top first, RowBytes bytes each, back to back, so a picture can be compared as one byte
// string with Expected or with an earlier decode.
TBytes Pixels(const TPicture& Bitmap) {
  TBytes Bytes;
  for (int Row = 0; Row < Bitmap.Height(); ++Row)
    Bytes.insert(Bytes.end(), Bitmap.Row(Row), Bitmap.Row(Row) + Bitmap.RowBytes());
  return Bytes;
}

// Loads the bytes of a whole image (as MakeSti8 or MakeSti16 give them) into Image.
void Load(TSti& Image, const TBytes& Bytes) {
  // An ASSERT_EQ in a helper leaves only the helper on failure; the calling test goes on, so a
  // failed load also shows up as later failures.
  ASSERT_EQ(Image.LoadFromMemory(Bytes.data(), Bytes.size()), 0);
}

struct TDecodeCase {
  const char* What;
  int16_t Width;
  int16_t Height;
  TBytes Data;
  int64_t Length;  // DataLength, or -1 for the data's length
  std::vector<int> Indices;
};

std::vector<TDecodeCase> DecodeCases() {
  // The first row is a transparent run of 127 (0xFF) and one of 3 (0x83), 130 in all, closed by
  // 0x00. The second is a literal run of 127 (0x7F, indices 1 to 127) and one of 3 (128 to 130),
  // so a width of 130 needs two runs per row.
  TBytes Long = {0xFF, 0x83, 0x00, 0x7F};
  std::vector<int> LongPixels(130, 0);
  for (int I = 1; I <= 127; ++I)
    Long.push_back(static_cast<uint8_t>(I));
  Long.insert(Long.end(), {0x03, 128, 129, 130, 0x00});
  for (int I = 1; I <= 130; ++I)
    LongPixels.push_back(I);

  const int B = Black;
  // Read from these cases: a byte with the high bit set is a transparent run of its low seven bits
  // (entry 0), any other nonzero byte n is n literal indices, and 0x00 moves on only once the row
  // is full. Pixels past the row's end are dropped, so in "literal run past the row end" 4 and 5
  // fall off, 0x00 closes row 0, and 6 starts row 1. Only DataLength bytes are read, capped by the
  // data: with DataLength 2, just 0x03 and 1 are read, leaving {1, B, B}.
  return {
      // Well-formed page data.
      {"transparent and literal runs", 6, 1, {0x82, 0x02, 0x05, 0x07, 0x82, 0x00}, -1, {0, 0, 5, 7, 0, 0}},
      {"row ending in a literal run", 3, 1, {0x81, 0x02, 0x09, 0x09, 0x00}, -1, {0, 9, 9}},
      {"rows top first", 2, 2, {0x02, 0x04, 0x04, 0x00, 0x82, 0x00}, -1, {4, 4, 0, 0}},
      {"asymmetric page", 5, 3,
       {0x02, 0x0A, 0x0B, 0x83, 0x00, 0x85, 0x00, 0x81, 0x03, 0x0C, 0x0D, 0x0E, 0x81, 0x00}, -1,
       {10, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 13, 14, 0}},
      {"runs of 127 pixels and more", 130, 2, Long, -1, LongPixels},
      {"0x80 writes nothing", 3, 2, {0x01, 0x05, 0x80, 0x02, 0x06, 0x07, 0x00, 0x83, 0x00}, -1, {5, 6, 7, 0, 0, 0}},
      {"end-of-row byte below the width closes nothing", 3, 2,
       {0x01, 0x05, 0x00, 0x02, 0x06, 0x07, 0x00, 0x83, 0x00}, -1, {5, 6, 7, 0, 0, 0}},
      {"literal index 0 is entry 0", 3, 1, {0x01, 0x00, 0x82, 0x00}, -1, {0, 0, 0}},
      {"DataLength 0", 3, 2, {}, -1, {B, B, B, B, B, B}},
      {"data ends after the first row", 2, 3, {0x02, 0x01, 0x02, 0x00}, -1, {1, 2, B, B, B, B}},
      // Data that breaks the grammar.
      {"literal run past the row end", 3, 2, {0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x01, 0x06, 0x00}, -1,
       {1, 2, 3, 6, B, B}},
      {"transparent run past the row end", 2, 2, {0x85, 0x00}, -1, {0, 0, B, B}},
      {"0x80 after a full row is no row test", 3, 2, {0x83, 0x80, 0x03, 0x05, 0x06, 0x07, 0x00}, -1,
       {0, 0, 0, B, B, B}},
      {"rows beyond the height", 1, 1, {0x01, 0x05, 0x00, 0x01, 0x06, 0x00, 0x83, 0x00}, -1, {5}},
      {"literal run cut off by the data's end", 4, 1, {0x04, 0x01, 0x02}, -1, {1, 2, B, B}},
      {"DataLength below the data", 3, 1, {0x03, 0x01, 0x02, 0x03, 0x00}, 2, {1, B, B}},
      {"DataLength beyond the data", 3, 1, {0x03, 0x01, 0x02}, 100, {1, 2, B}},
      {"height 0", 2, 0, {0x02, 0x01, 0x02, 0x00}, -1, {}},
      {"width 0", 0, 2, {0x01, 0x05, 0x00, 0x83, 0x00}, -1, {}},
      {"negative width", -3, 2, {0x03, 0x01, 0x02, 0x03, 0x00}, -1, {}},
      {"negative height", 2, -1, {0x02, 0x01, 0x02, 0x00}, -1, {}},
  };
}

}  // namespace

TEST(DecodePage, RunsRowTestAndMalformedData) {
  for (const TDecodeCase& Case : DecodeCases()) {
    SCOPED_TRACE(Case.What);
    TSti Image;
    UseDistinctPalette(Image);
    AddPage(Image, "000.bmp", Case.Width, Case.Height, Case.Data, Case.Length);
    TPicture Bitmap;
    // Malformed data and zero or negative sides still return 0: damage shows only in the pixels,
    // and a negative side gives an empty picture.
    ASSERT_EQ(Image.DecodePage(0, Bitmap), 0);
    EXPECT_EQ(Bitmap.Width(), std::max<int>(0, Case.Width));
    EXPECT_EQ(Bitmap.Height(), std::max<int>(0, Case.Height));
    EXPECT_EQ(Pixels(Bitmap), Expected(Case.Indices));
  }
}

TEST(DecodePage, RedecodingGivesFreshPixelsAndKeepsTheRecord) {
  TSti Image;
  UseDistinctPalette(Image);
  const TBytes Full = {0x03, 0x01, 0x02, 0x03, 0x00, 0x81, 0x02, 0x04, 0x05, 0x00};
  AddPage(Image, "000.bmp", 3, 2, Full);
  AddPage(Image, "001.bmp", 3, 2, {0x02, 0x07, 0x08, 0x00});
  TPicture Bitmap;
  ASSERT_EQ(Image.DecodePage(0, Bitmap), 0);
  const TBytes First = Pixels(Bitmap);
  EXPECT_EQ(First, Expected({1, 2, 3, 0, 4, 5}));
  // Nothing of the earlier page shows through where the next one has no data.
  ASSERT_EQ(Image.DecodePage(1, Bitmap), 0);
  EXPECT_EQ(Pixels(Bitmap), Expected({7, 8, Black, Black, Black, Black}));
  ASSERT_EQ(Image.DecodePage(0, Bitmap), 0);
  EXPECT_EQ(Pixels(Bitmap), First);
  // Decoding reads the record without touching it: Data and DataLength stay as they were added.
  EXPECT_EQ(Image.Record(0).Data, Full);
  EXPECT_EQ(Image.Record(0).DataLength, Full.size());
}

TEST(DecodePage, IndexOutsideTheTableLeavesTheBitmapAlone) {
  TSti Image;
  UseDistinctPalette(Image);
  AddPage(Image, "000.bmp", 2, 1, {0x02, 0x01, 0x02, 0x00});
  AddPage(Image, "001.bmp", 2, 1, {0x82, 0x00});
  TSti Rgb;
  Load(Rgb, MakeSti16(2, 1, {0xF800, 0x001F}));

  for (const TSti* Source : {&Image, &Rgb}) {
    // -2147483647 - 1 is the lowest int, written this way because 2147483648 alone does not fit in
    // an int; PageCount() is the first index past the end.
    for (int Index : {-1, Source->PageCount(), Source->PageCount() + 1, -2147483647 - 1}) {
      SCOPED_TRACE(Index);
      TPicture Bitmap;
      // A 3x1 picture with a marker byte at offset 4 makes any write, resize or clearing visible;
      // a refusal with 20 must leave it as it was.
      Bitmap.SetSize(3, 1);
      Bitmap.Row(0)[4] = 0x5A;
      const TBytes Before = Pixels(Bitmap);
      EXPECT_EQ(Source->DecodePage(Index, Bitmap), 20);
      EXPECT_EQ(Bitmap.Width(), 3);
      EXPECT_EQ(Bitmap.Height(), 1);
      EXPECT_EQ(Pixels(Bitmap), Before);
    }
  }
}

TEST(DecodePageIndices, GivesTheIndicesOfTheSameRunsAsThePixels) {
  // Cells the data does not cover are 0; the record is left as it was.
  for (const TDecodeCase& Case : DecodeCases()) {
    SCOPED_TRACE(Case.What);
    TSti Image;
    UseDistinctPalette(Image);
    AddPage(Image, "000.bmp", Case.Width, Case.Height, Case.Data, Case.Length);
    TPageIndices Out;
    // All five 0xEE bytes must be replaced, so the cases with no cells require the vector to come
    // back empty.
    Out.Indices.assign(5, 0xEE);  // nothing of what was there before stays
    ASSERT_EQ(Image.DecodePageIndices(0, Out), 0);
    EXPECT_EQ(Out.Width, std::max<int>(0, Case.Width));
    EXPECT_EQ(Out.Height, std::max<int>(0, Case.Height));
    TBytes Want;
    for (const int P : Case.Indices)
      Want.push_back(static_cast<uint8_t>(P == Black ? 0 : P));
    EXPECT_EQ(Out.Indices, Want);
    EXPECT_EQ(Image.Record(0).Data, Case.Data);
  }
}

TEST(DecodePageIndices, RefusesPositionsOutsideTheTableAnd16BitImages) {
  TSti Image;
  AddPage(Image, "000.bmp", 2, 1, {0x02, 0x01, 0x02, 0x00});
  TSti Rgb;
  Load(Rgb, MakeSti16(2, 1, {0xF800, 0x001F}));
  TPageIndices Out;
  EXPECT_EQ(Image.DecodePageIndices(-1, Out), TResultCode::NoSuchPosition);
  EXPECT_EQ(Image.DecodePageIndices(1, Out), TResultCode::NoSuchPosition);
  EXPECT_EQ(Rgb.DecodePageIndices(0, Out), TResultCode::Is16BitImage);
  // None of the three refusals put anything into Out.
  EXPECT_TRUE(Out.Indices.empty());
}

TEST(ExtractPage, FindsThePageByNameIgnoringCase) {
  TSti Image;
  UseDistinctPalette(Image);
  AddPage(Image, "000.bmp", 1, 1, {0x01, 0x03, 0x00});
  // This name differs from abc.bmp only in case; since Abc.bmp and ABC.BMP both find index 4, the
  // first matching page in order wins.
  AddPage(Image, "abc.bmp", 1, 1, {0x01, 0x04, 0x00});
  AddPage(Image, "ABC.BMP", 1, 1, {0x01, 0x05, 0x00});

  const struct {
    const char* Name;
    int Result;
    int Index;  // the pixel expected, or Black for an untouched bitmap
  } Cases[] = {
      {"000.bmp", 0, 3}, {"000.BMP", 0, 3}, {"Abc.bmp", 0, 4}, {"ABC.BMP", 0, 4},
      {"zzz", 15, Black}, {"", 15, Black}, {"000.bm", 15, Black}, {"sub\\000.bmp", 15, Black},
  };
  // A name matches only whole and without a directory: 000.bm and sub\000.bmp fail with 15 just as
  // an unknown name does, and the fresh bitmap stays empty.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPicture Bitmap;
    EXPECT_EQ(Image.ExtractPage(Case.Name, Bitmap), Case.Result);
    if (Case.Result == 0) {
      EXPECT_EQ(Pixels(Bitmap), Expected({Case.Index}));
    } else {
      EXPECT_EQ(Bitmap.Width(), 0);
      EXPECT_EQ(Bitmap.Size(), 0u);
    }
  }

  TSti Empty;
  TPicture Bitmap;
  // An image without pages refuses any name in the same way.
  EXPECT_EQ(Empty.ExtractPage("000.bmp", Bitmap), 15);
}

// Each field is five bits shifted left by 3: red comes from bits 11-15, green from bits 6-10 with
// bit 5 dropped (0x07C0 and 0x07E0 both give 248, 0x0020 gives 0), and blue from bits 0-4. For
// example, 0x1234 gives red 2 * 8 = 16, green 8 * 8 = 64 and blue 20 * 8 = 160.
TEST(DecodeRgbPage, ConvertsEachWordThroughFiveBitFields) {
  const struct {
    uint16_t Word;
    uint8_t Blue, Green, Red;
  } Cases[] = {
      {0x0000, 0, 0, 0},       {0xFFFF, 248, 248, 248}, {0x0020, 0, 0, 0},   {0xF800, 0, 0, 248},
      {0x07E0, 0, 248, 0},     {0x07C0, 0, 248, 0},     {0x001F, 248, 0, 0}, {0x1234, 160, 64, 16},
      {0x0841, 8, 8, 8},       {0xA815, 168, 0, 168},
  };
  // Five words a row, two rows: the first five words are the top row.
  std::vector<uint16_t> Words;
  TBytes Want;
  for (const auto& Case : Cases) {
    Words.push_back(Case.Word);
    Want.insert(Want.end(), {Case.Red, Case.Green, Case.Blue});
  }
  TSti Image;
  Load(Image, MakeSti16(5, 2, Words));
  const TPageData Data = Image.Record(0).Data;

  TPicture Bitmap;
  // Sized 7x1 beforehand, so the checks below show that DecodePage resizes the picture to the
  // page's sides.
  Bitmap.SetSize(7, 1);
  ASSERT_EQ(Image.DecodePage(0, Bitmap), 0);
  EXPECT_EQ(Bitmap.Width(), 5);
  EXPECT_EQ(Bitmap.Height(), 2);
  EXPECT_EQ(Pixels(Bitmap), Want);
  // A second conversion gives the same pixels and leaves the data alone.
  ASSERT_EQ(Image.DecodeRgbPage(Bitmap), 0);
  EXPECT_EQ(Pixels(Bitmap), Want);
  EXPECT_EQ(Image.Record(0).Data, Data);
  // The image holds a single page, so index 1 is refused with 20.
  EXPECT_EQ(Image.DecodePage(1, Bitmap), 20);
}

TEST(DecodeRgbPage, EmptyOrShortPictures) {
  const struct {
    int16_t Width, Height;
    size_t Words;  // words the page really holds
    int Covered;   // pixels expected from them
  } Cases[] = {{0, 3, 0, 0}, {4, 0, 0, 0}, {2, 2, 3, 3}, {20, 3, 25, 25}, {20, 3, 20, 20}, {20, 3, 59, 59}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Width << "x" << Case.Height);
    TSti Image;
    Load(Image, MakeSti16(Case.Width, Case.Height, std::vector<uint16_t>(static_cast<size_t>(Case.Width * Case.Height), 0xFFFF)));
    const TPageData& Full = Image.Record(0).Data;
    // Only the first Words words, two bytes each, are kept; for 20x3 with 59 words, the last of
    // the 60 pixels stays black and the rest are 248, 248, 248.
    Image.Record(0).Data = TBytes(Full.begin(), Full.begin() + Case.Words * 2);
    TPicture Bitmap;
    ASSERT_EQ(Image.DecodePage(0, Bitmap), 0);
    EXPECT_EQ(Bitmap.Width(), Case.Width);
    EXPECT_EQ(Bitmap.Height(), Case.Height);
    TBytes Want(static_cast<size_t>(Case.Width * Case.Height) * 3, 0);
    std::fill(Want.begin(), Want.begin() + Case.Covered * 3, 248);
    EXPECT_EQ(Pixels(Bitmap), Want);
  }
}

TEST(DecodeRgbPage, RowConversionOfEveryWordAndLength) {
  // All 65536 words, in runs of every length up to a few groups of the wide loop and of all of them;
  // guard bytes on both sides of the output must stay as they are.
  TBytes Words;
  for (uint32_t Word = 0; Word < 65536; ++Word)
    Words.insert(Words.end(), {static_cast<uint8_t>(Word * 40503u), static_cast<uint8_t>(Word * 40503u >> 8)});
  std::vector<size_t> Counts;
  for (size_t Count = 0; Count <= 40; ++Count)
    Counts.push_back(Count);
  Counts.push_back(65535);
  Counts.push_back(65536);
  constexpr size_t Guard = 32;
  for (const size_t Count : Counts) {
    SCOPED_TRACE(Count);
    for (const size_t Skip : {size_t{0}, size_t{1}}) {
      // With a Skip of 1, the input starts one word in and at most 65535 words remain, so Taken is
      // capped there.
      const size_t Taken = std::min(Count, 65536 - Skip);
      const uint8_t* In = Words.data() + 2 * Skip;
      TBytes Out(Guard + 3 * Taken + Guard, 0xA5);
      ConvertRgbWords(In, Taken, Out.data() + Guard);
      TBytes Want(Guard, 0xA5);
      const TBytes Plain = PlainDecodeRgb(static_cast<int64_t>(Taken), 1, In, 2 * Taken);
      Want.insert(Want.end(), Plain.begin(), Plain.end());
      Want.insert(Want.end(), Guard, 0xA5);
      // PlainDecodeRgb over a one-row page of Taken pixels is the reference, and Out must match it
      // between the untouched 0xA5 guards.
      ASSERT_EQ(Out, Want);
    }
  }
}
