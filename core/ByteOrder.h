// Little-endian fields in byte buffers. Every multi-byte field of a file goes through these
// helpers, which know how many bytes the buffer holds and refuse to run past them.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads an unsigned field of Width bytes (1 to 4) at Offset of a buffer of Size bytes.
// Returns false, leaving Value alone, when the field does not lie wholly inside the buffer.
inline bool ReadLE(const uint8_t* Data, size_t Size, size_t Offset, size_t Width, uint32_t& Value) {
  if (Width < 1 || Width > 4 || Offset > Size || Size - Offset < Width)
    return false;
  uint32_t Result = 0;
  for (size_t I = 0; I < Width; ++I)
    Result |= static_cast<uint32_t>(Data[Offset + I]) << (8 * I);
  Value = Result;
  return true;
}

// Writes the low Width bytes (1 to 4) of Value at Offset; false when they do not fit.
inline bool WriteLE(uint8_t* Data, size_t Size, size_t Offset, size_t Width, uint32_t Value) {
  if (Width < 1 || Width > 4 || Offset > Size || Size - Offset < Width)
    return false;
  for (size_t I = 0; I < Width; ++I)
    Data[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
  return true;
}

// The first byte of Count fields of Width bytes each, back to back from Offset on, when all of them
// lie wholly inside a buffer of Size bytes; null otherwise. One check for a loop that then reads
// every field of the run, such as the pixel words of a row.
inline const uint8_t* FieldsAt(const uint8_t* Data, size_t Size, size_t Offset, size_t Width, size_t Count) {
  if (Offset > Size || (Width != 0 && Count > (Size - Offset) / Width))
    return nullptr;
  return Data + Offset;
}

// A cursor over a byte buffer. A read that would pass the end fails, returns 0 and marks the
// reader as failed; later reads keep failing, so a sequence of reads can be checked once.
class TByteReader {
public:
  TByteReader(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}

  uint32_t U16() { return Field(2); }
  uint32_t U32() { return Field(4); }
  int16_t S16() { return static_cast<int16_t>(static_cast<uint16_t>(Field(2))); }
  int32_t S32() { return static_cast<int32_t>(Field(4)); }

  // Passes over Count bytes; fails when fewer remain.
  bool Skip(size_t Count) {
    if (!Ok || Count > Size - Position) {
      Ok = false;
      return false;
    }
    Position += Count;
    return true;
  }

  bool Good() const { return Ok; }

private:
  uint32_t Field(size_t Width) {
    uint32_t Value = 0;
    if (!Ok || !ReadLE(Data, Size, Position, Width, Value)) {
      Ok = false;
      return 0;
    }
    Position += Width;
    return Value;
  }

  const uint8_t* Data;
  size_t Size;
  size_t Position = 0;
  bool Ok = true;
};
