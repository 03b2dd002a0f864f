// Converting the picture of a 16-bit image into 24-bit rows.
#include "core/StiRgb.h"

#include "core/Sti.h"
#include "core/Picture.h"
#include "core/ByteOrder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One pixel word as three bytes red, green, blue (First 0, Last 2) or blue, green, red (First 2,
// Last 0). Green takes bits 10 to 6 only, so every output byte is a 5-bit field times 8.
inline void ConvertWord(uint32_t Word, uint8_t* Out, size_t First, size_t Last) {
  Out[First] = static_cast<uint8_t>((Word >> 11) << 3);
  Out[1] = static_cast<uint8_t>(((Word >> 6) & 31) << 3);
  Out[Last] = static_cast<uint8_t>((Word & 31) << 3);
}

}  // namespace

void ConvertRgbWords(const uint8_t* Words, size_t Count, uint8_t* Out, TChannelOrder Order) {
  const bool Bgr = Order == TChannelOrder::Bgr;
  size_t I = 0;
#if defined(__SSE2__)
  // Eight words at a time. Each field is moved to the top of its byte in 16-bit lanes, the lanes
  // are interleaved into 32-bit pixels 0, last, green, first (first being red or blue), two pixels of a 64-bit lane are joined
  // into 6 bytes, and each 6 bytes are stored as 8: the 2 bytes too many are overwritten by the next
  // store. The last group leaves them past the row's end, so the loop stops while the row still has
  // a pixel after the group; the plain loop below converts the rest.
  const __m128i High5 = _mm_set1_epi16(0xF8);
  const __m128i FirstPixel = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
  const auto Join = [&](__m128i Pixels) {
    return _mm_or_si128(_mm_and_si128(Pixels, FirstPixel), _mm_srli_epi64(_mm_andnot_si128(FirstPixel, Pixels), 8));
  };
  for (; Count - I > 8; I += 8) {
    const __m128i Word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Words + 2 * I));
    const __m128i Blue = _mm_and_si128(_mm_slli_epi16(Word, 3), High5);
    const __m128i Green = _mm_and_si128(_mm_srli_epi16(Word, 3), High5);
    const __m128i Red = _mm_and_si128(_mm_srli_epi16(Word, 8), High5);
    const __m128i First = Bgr ? Blue : Red;
    const __m128i Last = Bgr ? Red : Blue;
    const __m128i FirstGreen = _mm_or_si128(First, _mm_slli_epi16(Green, 8));
    const __m128i Low = Join(_mm_unpacklo_epi16(FirstGreen, Last));
    const __m128i High = Join(_mm_unpackhi_epi16(FirstGreen, Last));
    uint8_t* At = Out + 3 * I;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(At), Low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(At + 6), _mm_srli_si128(Low, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(At + 12), High);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(At + 18), _mm_srli_si128(High, 8));
  }
#endif
  for (; I < Count; ++I)
    ConvertWord(static_cast<uint32_t>(Words[2 * I]) | static_cast<uint32_t>(Words[2 * I + 1]) << 8, Out + 3 * I,
                Bgr ? 2 : 0, Bgr ? 0 : 2);
}

TPageSize TSti::RgbSize() const {
  return {std::max<int>(0, HeaderWidth()), std::max<int>(0, HeaderHeight())};
}

void TSti::DecodeRgbRow(int Row, uint8_t* Out, TChannelOrder Order) const {
  const TPageSize Size = RgbSize();
  assert(Row >= 0 && Row < Size.Height);
  const size_t Width = static_cast<size_t>(Size.Width);
  if (Width == 0)
    return;
  // The picture is always that of the first page. Loading guarantees Width × Height words; a
  // shorter buffer converts only the words it holds.
  const TStiRecord* Page = PageCount() > 0 ? &Record(0) : nullptr;
  const size_t Bytes = Page != nullptr ? Page->Data.size() : 0;
  const size_t Words = Bytes / 2;
  const size_t First = static_cast<size_t>(Row) * Width;
  const size_t Count = First < Words ? std::min(Width, Words - First) : 0;
  if (Count != 0) {
    const uint8_t* In = FieldsAt(Page->Data.data(), Bytes, First * 2, 2, Count);
    assert(In != nullptr);
    ConvertRgbWords(In, Count, Out, Order);
  }
  std::memset(Out + Count * 3, 0, (Width - Count) * 3);
}

TResult TSti::DecodeRgbPage(TPicture& Picture) const {
  const TPageSize Size = RgbSize();
  Picture.SetSize(Size.Width, Size.Height);
  for (int Row = 0; Row < Size.Height; ++Row)
    DecodeRgbRow(Row, Picture.Row(Row));
  return TResultCode::Ok;
}
