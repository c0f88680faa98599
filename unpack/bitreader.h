// Bit input of the decompressor: bits are taken most significant first from
// a byte buffer that its owner fills and moves.
#pragma once
#include "platform/types.h"

class BitReader {
 public:
  static constexpr int BufferSize = 0x8000;
  // Zero bytes past the buffer: wide loads near its end, and positions that a
  // corrupt stream carries beyond the data, read zeros instead of leaving
  // the allocation.
  static constexpr int Padding = 64;

  BitReader();
  // A reader over a copy of at most BufferSize bytes of data.
  BitReader(const uint8_t* data, size_t size);
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits, not consumed.
  uint32_t peek16() const {
    uint32_t at = static_cast<uint32_t>(bytePos);
    if (at > BufferSize + Padding - 3) return 0;
    uint32_t v = (uint32_t{buffer[at]} << 16) | (uint32_t{buffer[at + 1]} << 8) | buffer[at + 2];
    return (v >> (8 - bitPos)) & 0xFFFF;
  }
  void skipBits(int n) {
    int t = bitPos + n;
    bytePos += t >> 3;
    bitPos = t & 7;
  }
  void alignToByte() { skipBits((8 - bitPos) & 7); }
  // An n-bit field, n at most 16.
  uint32_t readBits(int n) {
    uint32_t v = peek16() >> (16 - n);
    skipBits(n);
    return v;
  }
  // One byte at the byte position (the bit position is taken as 0).
  uint8_t readByte() {
    uint32_t at = static_cast<uint32_t>(bytePos);
    bytePos++;
    return at < BufferSize + Padding ? buffer[at] : 0;
  }
  // The variable-length number of filter records and programs.
  uint32_t readVarNumber();

  uint8_t* buffer;
  int bytePos = 0;
  int bitPos = 0;
};
