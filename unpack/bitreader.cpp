/*
 * Owns the reader's zero-filled, padded buffer and decodes the two-bit-tagged variable-length
 * numbers of filter records and filter programs.
 */
#include "unpack/bitreader.h"

#include <cstdlib>
#include <cstring>

#include "platform/growarray.h"

static uint8_t* allocateZeroed() {
  void* p = std::calloc(BitReader::BufferSize + BitReader::Padding, 1);
  if (p == nullptr) fatalOutOfMemory();
  return static_cast<uint8_t*>(p);
}

BitReader::BitReader() : buffer(allocateZeroed()) {}

BitReader::BitReader(const uint8_t* data, size_t size) : buffer(allocateZeroed()) {
  if (size > BufferSize) size = BufferSize;
  if (size > 0) std::memcpy(buffer, data, size);
}

BitReader::~BitReader() { std::free(buffer); }

// The top two bits pick the width: 00 gives 4 bits (0x1234 gives 4 after 6 bits), 01 gives 8 bits
// or, with a zero nibble, a byte under 0xFFFFFF00, 10 gives 16 and 11 gives 32.
uint32_t BitReader::readVarNumber() {
  uint32_t v = peek16();
  switch (v & 0xC000) {
    case 0x0000:
      skipBits(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        skipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      skipBits(10);
      return (v >> 6) & 0xFF;
    case 0x8000:
      skipBits(2);
      return readBits(16);
    default: {
      skipBits(2);
      uint32_t high = readBits(16);
      return (high << 16) | readBits(16);
    }
  }
}
