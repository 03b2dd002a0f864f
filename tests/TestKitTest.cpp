// The test kit's own files against bytes written out here by hand: every other test trusts the
// kit to lay out fields as the formats do (little-endian, at their fixed positions), and the kit
// shares no code with the library, so nothing else would catch a fault in it.
#include "testkit/TestKit.h"

namespace {

TBytes Slice(const TBytes& Bytes, size_t At, size_t Length) {
  if (At > Bytes.size() || Length > Bytes.size() - At)
    return {};
  return TBytes(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                Bytes.begin() + static_cast<std::ptrdiff_t>(At + Length));
}

}  // namespace

TEST(TestKit, FieldsAreWrittenAndReadLittleEndian) {
  TBytes Bytes;
  PutLE(Bytes, 1, 4, 0x04030201u);
  PutLE(Bytes, 5, 2, 0xBBAAu);
  EXPECT_EQ(Bytes, (TBytes{0x00, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB}));
  EXPECT_EQ(GetLE(Bytes, 1, 4), 0x04030201u);
  EXPECT_EQ(GetLE(Bytes, 4, 3), 0xBBAA04u);
  EXPECT_EQ(GetLE(Bytes, 5, 4), 0xBBAAu);  // bytes past the end count as 0
}

TEST(TestKit, StiAndBmpFilesAreLaidOutByteForByte) {
  TTestPage Page;
  Page.Width = 0x0102;
  Page.Height = 0x0304;
  Page.OffsetX = -2;
  Page.OffsetY = 0x0506;
  Page.Data = {0x81, 0x00, 0x82};
  const TBytes Eight = MakeSti8({Page});
  ASSERT_EQ(Eight.size(), 832u + 16 + 3);
  EXPECT_EQ(Slice(Eight, 0, 12), (TBytes{'S', 'T', 'C', 'I', 3, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Slice(Eight, 28, 2), (TBytes{1, 0}));
  EXPECT_EQ(Slice(Eight, 64, 6), (TBytes{0, 255, 0, 1, 254, 7}));  // the distinct palette
  EXPECT_EQ(Slice(Eight, 832, 16),
            (TBytes{0, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Slice(Eight, 848, 3), (TBytes{0x81, 0x00, 0x82}));

  const TBytes Sixteen = MakeSti16(0x0203, -2, {0xF800, 0x1234});
  ASSERT_EQ(Sixteen.size(), 64u + 4);
  EXPECT_EQ(Sixteen[16], 4);
  EXPECT_EQ(Slice(Sixteen, 20, 4), (TBytes{0xFE, 0xFF, 0x03, 0x02}));
  EXPECT_EQ(Slice(Sixteen, 64, 4), (TBytes{0x00, 0xF8, 0x34, 0x12}));

  // 2 × 1 pixels: one row of 6 bytes padded to 8, bottom-up.
  const TBytes Bmp = MakeBmp(PictureOfColors(2, {{1, 2, 3}, {4, 5, 6}}));
  ASSERT_EQ(Bmp.size(), 54u + 8);
  EXPECT_EQ(Slice(Bmp, 0, 30), (TBytes{'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                                       1, 0, 0, 0, 1, 0, 24, 0}));
  EXPECT_EQ(Slice(Bmp, 54, 8), (TBytes{3, 2, 1, 6, 5, 4, 0xEE, 0xEE}));
}
