// Huffman coding of the LZ compressor's blocks (pack/ only): code lengths
// and canonical codes for a block's symbol counts, the bit writer, and the
// table headers that carry the code lengths.
#pragma once
#include <cstdint>

#include "pack/lzcommon.h"
#include "pack/writer.h"

namespace zekw::detail {

// ---- Huffman codes ----

// Code lengths of at most maxLength bits: a Huffman code whose too-long
// codes are shortened, taking the room from the longest shorter ones.
void buildLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths);

// Canonical codes, shorter codes first and in symbol order within a length,
// as the decoder's tables assign them.
void makeCodes(const uint8_t* lengths, int n, uint16_t* codes);

struct TableSet {
  uint8_t lengths[TableLengths] = {};
  uint16_t codes[TableLengths] = {};
};

void buildTables(const Freqs& freqs, TableSet& t);

uint64_t symbolBits(const Freqs& freqs, const uint8_t* lengths);

// ---- bits ----

class BitWriter {
 public:
  // Appends the low n bits of value (n ≤ 32), most significant first.
  void put(uint32_t value, int n) {
    acc_ = (acc_ << n) | value;
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  void alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
  }
  Bytes take() {
    alignToByte();
    return std::move(out_);
  }
  // The bytes so far, at a byte boundary, for another coder to append to.
  Bytes& alignedBytes() {
    alignToByte();
    return out_;
  }

 private:
  uint64_t acc_ = 0;
  int count_ = 0;
  Bytes out_;
};

// ---- table headers ----

// Bits of a table header for lengths (after the block-kind bit), written to
// out when given: as changes to prev when that is shorter.
uint32_t tableHeader(const uint8_t* lengths, const uint8_t* prev, BitWriter* out);

}  // namespace zekw::detail
