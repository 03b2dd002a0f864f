// The buffer for large arrays: zeroed bytes of the size asked for, from the heap when small and (on
// Linux) from a 2 MiB aligned mapping when large; moves hand the bytes over.
#include "core/Picture.h"
#include "core/LargeBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

// True when every byte is 0; looks at the first, the last and a spread of bytes in between, and
// at every byte of a small buffer.
bool AllZero(const TLargeBuffer& Buffer) {
  const size_t Step = Buffer.Size() <= 65536 ? 1 : 4093;
  for (size_t I = 0; I < Buffer.Size(); I += Step)
    if (Buffer.Data()[I] != 0)
      return false;
  return Buffer.Size() == 0 || Buffer.Data()[Buffer.Size() - 1] == 0;
}

}  // namespace

TEST(LargeBuffer, GivesZeroedBytesOfTheSizeAsked) {
  const size_t Threshold = TLargeBuffer::LargeBufferThreshold;
  const size_t Sizes[] = {1, 3, 4096, Threshold - 1, Threshold, Threshold + 1, (size_t{2} << 20) + 5,
                          (size_t{8} << 20) + 3};
  for (size_t Size : Sizes) {
    SCOPED_TRACE(Size);
    TLargeBuffer Buffer(Size);
    ASSERT_EQ(Buffer.Size(), Size);
    ASSERT_NE(Buffer.Data(), nullptr);
    EXPECT_FALSE(Buffer.Empty());
    EXPECT_TRUE(AllZero(Buffer));
    // Every byte is writable, the last one included.
    std::memset(Buffer.Data(), 0x5A, Size);
    EXPECT_EQ(Buffer.Data()[Size - 1], 0x5A);
#ifdef __linux__
    EXPECT_EQ(Buffer.Mapped(), Size >= Threshold);
    if (Buffer.Mapped()) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Buffer.Data()) % (size_t{2} << 20), 0u);
    }
#else
    EXPECT_FALSE(Buffer.Mapped());
#endif
  }
}

TEST(LargeBuffer, EmptyBufferHoldsNothing) {
  const TLargeBuffer Default;
  const TLargeBuffer Zero(0);
  for (const TLargeBuffer* Buffer : {&Default, &Zero}) {
    EXPECT_TRUE(Buffer->Empty());
    EXPECT_EQ(Buffer->Size(), 0u);
    EXPECT_EQ(Buffer->Data(), nullptr);
  }
}

TEST(LargeBuffer, MovesHandTheBytesOver) {
  for (size_t Size : {size_t{100}, size_t{3} << 20}) {
    SCOPED_TRACE(Size);
    TLargeBuffer First(Size);
    First.Data()[Size - 1] = 7;
    const uint8_t* Bytes = First.Data();

    TLargeBuffer Second(std::move(First));
    EXPECT_EQ(Second.Data(), Bytes);
    EXPECT_EQ(Second.Size(), Size);
    EXPECT_EQ(Second.Data()[Size - 1], 7);
    EXPECT_TRUE(First.Empty());
    EXPECT_EQ(First.Data(), nullptr);

    // Assignment frees what the target held and takes the source's bytes.
    TLargeBuffer Third(5);
    Third = std::move(Second);
    EXPECT_EQ(Third.Data(), Bytes);
    EXPECT_EQ(Third.Size(), Size);
    EXPECT_TRUE(Second.Empty());
    Third = TLargeBuffer();
    EXPECT_TRUE(Third.Empty());
  }
}

TEST(Bitmap, EverySizeSetGivesZeroedPixels) {
  // Small and mapped sizes; each time the size is set to the same size again, to another, or the
  // bitmap is cleared and set up anew, whatever was written before is gone.
  struct TStep {
    int Width;
    int Height;
    bool ClearFirst;
  };
  const TStep Steps[] = {{3, 2, false}, {3, 2, false}, {2, 3, false}, {1024, 400, false},
                         {1024, 400, false}, {1024, 400, true}, {3, 2, true}};
  TPicture Bitmap;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(std::to_string(Step.Width) + " x " + std::to_string(Step.Height));
    if (Step.ClearFirst)
      Bitmap.Clear();
    Bitmap.SetSize(Step.Width, Step.Height);
    ASSERT_EQ(Bitmap.RowBytes(), static_cast<size_t>(Step.Width) * 3);
    for (int Row = 0; Row < Step.Height; ++Row) {
      uint8_t* Line = Bitmap.Row(Row);
      for (size_t I = 0; I < Bitmap.RowBytes(); ++I)
        ASSERT_EQ(Line[I], 0) << "row " << Row << ", byte " << I;
      std::memset(Line, 0xA5, Bitmap.RowBytes());
    }
  }
}
