// Canonical Huffman decode tables with code lengths up to 15. Any set of
// lengths builds a table, complete, incomplete or over-full alike, and
// decoding always stays inside it.
#pragma once
#include "platform/types.h"
#include "unpack/bitreader.h"
#include "unpack/lzformat.h"

class HuffTable {
 public:
  // Codes this long or shorter are found by one lookup of that many bits.
  static constexpr int FastBits = 10;
  static constexpr int MaxSymbols = lz::MainSymbols;

  // Builds the table of n symbols (n ≤ MaxSymbols) from their code lengths;
  // only the low four bits of each length count. A symbol decodes to
  // values[symbol] when values are given (up to 28 bits, so that the
  // decoder gets what it needs of a symbol in one lookup), else to itself.
  void build(const uint8_t* lengths, int n, const uint32_t* values = nullptr);
  // An empty table: every decode takes 15 bits and gives symbol 0.
  void clear() { *this = HuffTable(); }
  // Decodes and consumes one symbol; returns its value.
  uint32_t decode(BitReader& in) const {
    uint32_t e = lookup(in.peek16());
    in.skipBits(static_cast<int>(e & LengthMask));
    return e >> ValueShift;
  }
  // The entry for the next 16 input bits: value << ValueShift | code length.
  uint32_t lookup(uint32_t next16) const {
    uint32_t e = fast_[next16 >> (16 - FastBits)];
    return e != 0 ? e : slowLookup(next16);
  }
  static constexpr int ValueShift = 4;
  static constexpr uint32_t LengthMask = (1u << ValueShift) - 1;

  // The decode rules, for a reader who checks them against the code.
  int symbolCount = 0;
  uint32_t limit[16] = {};  // left-aligned value just above the last code of length ≤ L
  uint32_t start[16] = {};  // index in the sorted symbols of the first code of length L

 private:
  uint32_t slowLookup(uint32_t next16) const;

  uint32_t values_[MaxSymbols] = {};   // values of the symbols sorted by code length
  uint32_t fast_[1 << FastBits] = {};  // 0: the code is longer than FastBits
};
