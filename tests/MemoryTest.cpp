// Images loaded from and saved to memory, new images, the page data's lifetime, and the texts of
// the result codes.
#include "testkit/ImageSetup.h"
#include "testkit/TestKit.h"

#include "core/Sti.h"
#include "app/Status.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

TTestPage Page(int16_t Width, int16_t Height, const TBytes& Data, int16_t X = 0, int16_t Y = 0) {
  TTestPage P;
  P.Width = Width;
  P.Height = Height;
  P.OffsetX = X;
  P.OffsetY = Y;
  P.Data = Data;
  return P;
}

}  // namespace

TEST(Memory, LoadAndSaveGiveBackTheSameBytes) {
  // Laid out as saving lays it out, with bytes after the data area: the bytes come back unchanged.
  const TBytes Trailing = {0xEE, 0, 0xDD};
  TBytes File = MakeSti8({Page(2, 1, {2, 4, 5, 0}, -3, 7), Page(1, 1, {0x81, 0}, 1, 2), Page(0, 0, {})});
  File.insert(File.end(), Trailing.begin(), Trailing.end());
  TSti Image;
  ASSERT_EQ(Image.LoadFromMemory(File.data(), File.size()), 0);
  ASSERT_EQ(Image.PageCount(), 3);
  EXPECT_EQ(Image.Name(2), "002.bmp");
  EXPECT_EQ(Image.Record(0).Data, (TBytes{2, 4, 5, 0}));
  EXPECT_EQ(Image.Record(1).OffsetY, 2);
  TBytes Saved;
  ASSERT_EQ(Image.SaveToMemory(Saved), 0);
  EXPECT_EQ(Saved, File);

  // After a deletion the rest is laid out anew, the trailing bytes behind it.
  ASSERT_EQ(Image.DeletePage("000.bmp"), 0);
  ASSERT_EQ(Image.SaveToMemory(Saved), 0);
  TBytes Expected = MakeSti8({Page(1, 1, {0x81, 0}, 1, 2), Page(0, 0, {})});
  Expected.insert(Expected.end(), Trailing.begin(), Trailing.end());
  EXPECT_EQ(Saved, Expected);
}

TEST(Memory, RefusedBytes) {
  const TBytes Good = MakeSti8({Page(2, 1, {2, 4, 5, 0})});
  const TBytes Cut(Good.begin(), Good.end() - 1);
  const TBytes NoMagic = {'S', 'T', 'C', 'X', 0, 0, 0, 0};
  for (const TBytes* Bytes : {&Cut, &NoMagic}) {
    TSti Image;
    EXPECT_EQ(Image.LoadFromMemory(Bytes->data(), Bytes->size()), TResultCode::NotSti);
    EXPECT_EQ(Image.PageCount(), 0);
  }
  TSti Empty;
  EXPECT_EQ(Empty.LoadFromMemory(nullptr, 0), TResultCode::NotSti);

  // A 16-bit image loads but cannot be laid out as an 8-bit one.
  const TBytes Rgb = MakeSti16(2, 1, {0x1234, 0xFFFF});
  TSti Image;
  ASSERT_EQ(Image.LoadFromMemory(Rgb.data(), Rgb.size()), 0);
  TBytes Saved = {1, 2, 3};
  EXPECT_EQ(Image.SaveToMemory(Saved), TResultCode::Is16BitImage);
  EXPECT_EQ(Saved, (TBytes{1, 2, 3}));
}

TEST(Memory, PageDataOutlivesTheLoadedBytesAndTheImage) {
  auto Bytes = std::make_unique<TBytes>(MakeSti8({Page(2, 1, {2, 4, 5, 0}), Page(1, 1, {0x81, 0})}));
  auto Image = std::make_unique<TSti>();
  ASSERT_EQ(Image->LoadFromMemory(Bytes->data(), Bytes->size()), 0);
  Bytes.reset();
  const TStiRecord Copy = Image->Record(1);
  Image.reset();
  EXPECT_EQ(Copy.Data, (TBytes{0x81, 0}));
}

TEST(Memory, NewImageTakesPagesAndSaves) {
  TSti Image;
  Image.Create();
  EXPECT_EQ(std::memcmp(Image.Header(), "STCI", 4), 0);
  EXPECT_FALSE(Image.Is16Bit());
  EXPECT_EQ(Image.PageCount(), 0);
  TBytes Saved;
  ASSERT_EQ(Image.SaveToMemory(Saved), 0);
  EXPECT_EQ(Saved, MakeSti8({}, TBytes(768, 0)));

  // The first page starts the palette afresh, with the given transparent colour first.
  const TRgb Red{255, 0, 0};
  const TRgb Magenta{255, 0, 255};
  ASSERT_EQ(Image.AddPage(PictureOf(PictureOfColors(2, {Magenta, Red})), "", false, 4, -5, 255, 0, 255), 0);
  ASSERT_EQ(Image.SaveToMemory(Saved), 0);
  const std::vector<TSavedPage> Back = SavedPages(Saved);
  ASSERT_EQ(Back.size(), 1u);
  ExpectSamePage(Back[0], Page(2, 1, {0x81, 0x01, 0x01, 0x00}, 4, -5), "the added page");
  ASSERT_GE(Saved.size(), 64u + 6);
  EXPECT_EQ(TBytes(Saved.begin() + 64, Saved.begin() + 70), (TBytes{255, 0, 255, 255, 0, 0}));
}

TEST(Memory, PictureSizeOfEitherKind) {
  const TBytes Eight = MakeSti8({Page(3, 2, {0x83, 0, 0x83, 0})});
  const TBytes Sixteen = MakeSti16(5, 1, {1, 2, 3, 4, 5});
  TSti Image;
  ASSERT_EQ(Image.LoadFromMemory(Eight.data(), Eight.size()), 0);
  EXPECT_EQ(Image.PictureSize(0).Width, 3);
  EXPECT_EQ(Image.PictureSize(0).Height, 2);
  ASSERT_EQ(Image.LoadFromMemory(Sixteen.data(), Sixteen.size()), 0);
  EXPECT_EQ(Image.PictureSize(0).Width, 5);
  EXPECT_EQ(Image.PictureSize(0).Height, 1);
}

TEST(AddPage, RefusesASideBeyondTheLargest) {
  TSti Image;
  Image.Create();
  AppendBlankPage(Image, "000.bmp", 7);
  TPicture Wide;
  Wide.SetSize(MaxPageSide + 1, 1);
  TPicture High;
  High.SetSize(1, MaxPageSide + 1);
  for (const TPicture* Bitmap : {&Wide, &High}) {
    EXPECT_EQ(Image.AddPage(*Bitmap, "", false, 0, 0, -1, -1, -1), TResultCode::PageTooLarge);
    EXPECT_EQ(Image.AddPage(*Bitmap, "000.bmp", false, 0, 0, -1, -1, -1), TResultCode::PageTooLarge);
  }
  ASSERT_EQ(Image.PageCount(), 1);
  EXPECT_EQ(Image.Record(0).Width, 7);
}

// Every result has a text of its own and an exit status; the statuses are those the command line
// has always given, and results of one status differ in their texts.
TEST(ResultText, EveryCodeHasItsOwnTextAndStatus) {
  const std::string Unknown = ResultText(static_cast<TResultCode>(ResultCodeCount));
  std::set<std::string> Texts;
  for (int Value = 0; Value < ResultCodeCount; ++Value) {
    const TResultCode Code = static_cast<TResultCode>(Value);
    const std::string Text = ResultText(Code);
    EXPECT_NE(Text, Unknown) << Value;
    EXPECT_TRUE(Texts.insert(Text).second) << "text of " << Value << " repeated";
  }
  const struct {
    TResultCode Code;
    int Status;
  } Statuses[] = {
      {TResultCode::Ok, 0},           {TResultCode::PaletteFull, 2},    {TResultCode::NotSti, 7},
      {TResultCode::CannotOpen, 14},  {TResultCode::NoSuchPage, 15},    {TResultCode::CannotSave, 16},
      {TResultCode::SaveFailed, 16},  {TResultCode::FileChanged, 16},   {TResultCode::CannotLayOut, 16},
      {TResultCode::Is16BitImage, 17}, {TResultCode::SaveMissing, 18},  {TResultCode::NotAtStart, 19},
      {TResultCode::NoSuchPosition, 20}, {TResultCode::PageTableFull, 20}, {TResultCode::BadPageSides, 20},
      {TResultCode::NotANumber, 100}, {TResultCode::Not24Bit, 101},     {TResultCode::PageTooLarge, 102},
      {TResultCode::OpenFailed, 1},   {TResultCode::ReadFailed, 1},     {TResultCode::WriteFailed, 1},
      {TResultCode::TextTooLong, 1},  {TResultCode::NotBmp, 1},         {TResultCode::BmpTooLarge, 1},
      {TResultCode::BadPng, 1},
      {TResultCode::NoMemory, 1},
  };
  EXPECT_EQ(std::size(Statuses), static_cast<size_t>(ResultCodeCount));
  for (const auto& Row : Statuses)
    EXPECT_EQ(ExitStatus(Row.Code), Row.Status) << Row.Code;
}

// A failure with a subject reads as the error line names it: the verb, the file, the reason.
TEST(ResultText, MessageNamesTheFileAndTheReason) {
  EXPECT_EQ(TResult(TResultCode::OpenFailed, "a.txt", "No such file").Message(), "cannot open 'a.txt': No such file");
  EXPECT_EQ(TResult(TResultCode::WriteFailed, "b.bmp", "Disk full").Message(), "cannot write 'b.bmp': Disk full");
  EXPECT_EQ(TResult(TResultCode::NotBmp, "c.bmp", "no signature").Message(), "cannot load 'c.bmp': no signature");
  EXPECT_EQ(TResult(TResultCode::NotSti).Message(), ResultText(TResultCode::NotSti));
}
