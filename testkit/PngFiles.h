// PNG files laid out by hand for the tests and the fuzz targets: big-endian fields, chunks with
// their CRC, and zlib streams of stored (uncompressed) blocks, so that no PNG code under test makes
// the files it is tested on.
#pragma once

#include "testkit/Bytes.h"

#include <cstddef>
#include <cstdint>

// Appends Value as four big-endian bytes, as PNG stores its numbers.
void PutBE(TBytes& Out, uint32_t Value);
// The CRC-32 of PNG chunks, bit by bit.
uint32_t PngCrc(const uint8_t* Data, size_t Size);
// Appends a chunk: its length, type, body and CRC.
void PutPngChunk(TBytes& Out, const char* Type, const TBytes& Body);
// A zlib stream holding Raw in stored blocks.
TBytes StoredZlib(const TBytes& Raw);
// The file with the CRC of every whole chunk after the signature made right, so that damage reaches
// the chunks' contents; bytes after the last whole chunk stay as they are.
TBytes WithRightCrcs(TBytes File);
