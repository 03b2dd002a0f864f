// The pixels of a 16-bit image: the conversion of RGB 5-6-5 words to 24-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Picture.h"

// Converts Count little-endian pixel words at Words (2 × Count bytes) into Count pixels of 3 bytes
// at Out: red, green, blue as a picture holds them, or with TChannelOrder::Bgr blue, green, red as
// a BMP file stores them; each a 5-bit field times 8 (red bits 15-11, green bits 10-6, blue bits
// 4-0; bit 5 is dropped). Nothing outside the 3 × Count bytes at Out is written.
void ConvertRgbWords(const uint8_t* Words, size_t Count, uint8_t* Out, TChannelOrder Order = TChannelOrder::Rgb);
