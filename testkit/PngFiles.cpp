/*
 * Builds PNG pieces byte by byte. PutBE appends big-endian numbers, and PngCrc computes the CRC-32
 * bit by bit with no table. PutPngChunk frames a body with its length, type and CRC. StoredZlib
 * wraps raw bytes in stored blocks followed by the Adler-32 trailer. WithRightCrcs walks an
 * already built file and rewrites each whole chunk's CRC in place.
 */
#include "testkit/PngFiles.h"

#include <algorithm>

namespace {

// The eight bytes every PNG file starts with.
constexpr size_t SignatureSize = 8;

}  // namespace

void PutBE(TBytes& Out, uint32_t Value) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
}

uint32_t PngCrc(const uint8_t* Data, size_t Size) {
  uint32_t C = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; ++I) {
    C ^= Data[I];
    for (int K = 0; K < 8; ++K)
      C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1)));
  }
  return ~C;
}

void PutPngChunk(TBytes& Out, const char* Type, const TBytes& Body) {
  PutBE(Out, static_cast<uint32_t>(Body.size()));
  const size_t Start = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Body.begin(), Body.end());
  // The CRC covers the type and the body but not the length, which is why Start is taken after the
  // length is written.
  PutBE(Out, PngCrc(Out.data() + Start, Out.size() - Start));
}

TBytes StoredZlib(const TBytes& Raw) {
  TBytes Out = {0x78, 0x01};
  size_t Done = 0;
  // A do-while, so an empty Raw still gives one final stored block of length 0. 70000 bytes give a
  // block of 65535 with the final bit clear, then one of 4465 with it set. Each length is followed
  // by its complement, both little-endian.
  do {
    const size_t Block = std::min<size_t>(Raw.size() - Done, 65535);
    Out.push_back(Done + Block == Raw.size() ? 1 : 0);
    Out.push_back(static_cast<uint8_t>(Block));
    Out.push_back(static_cast<uint8_t>(Block >> 8));
    Out.push_back(static_cast<uint8_t>(~Block));
    Out.push_back(static_cast<uint8_t>(~Block >> 8));
    Out.insert(Out.end(), Raw.begin() + static_cast<long>(Done), Raw.begin() + static_cast<long>(Done + Block));
    Done += Block;
  } while (Done < Raw.size());
  uint32_t A = 1, B = 0;
  for (uint8_t Byte : Raw) {
    A = (A + Byte) % 65521;
    B = (B + A) % 65521;
  }
  PutBE(Out, B << 16 | A);
  return Out;
}

TBytes WithRightCrcs(TBytes File) {
  size_t At = SignatureSize;
  while (At + 12 <= File.size()) {
    const uint32_t Length = static_cast<uint32_t>(File[At]) << 24 | static_cast<uint32_t>(File[At + 1]) << 16 |
                            static_cast<uint32_t>(File[At + 2]) << 8 | File[At + 3];
    // Each chunk takes 12 bytes besides its body (length, type and CRC); a length that would run
    // past the end stops the walk.
    if (Length > File.size() - At - 12)
      break;
    const uint32_t Value = PngCrc(File.data() + At + 4, 4 + Length);
    const size_t CrcAt = At + 8 + Length;
    for (int I = 0; I < 4; ++I)
      File[CrcAt + static_cast<size_t>(I)] = static_cast<uint8_t>(Value >> (24 - 8 * I));
    At = CrcAt + 4;
  }
  return File;
}
