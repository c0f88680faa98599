// Bit input and the Huffman decode tables.
#include <gtest/gtest.h>

#include <random>

#include "test_lz_support.h"
#include "unpack/bitreader.h"
#include "unpack/huffman.h"

namespace {

using lztest::BitStream;
using lztest::Bytes;

BitReader readerOver(const Bytes& b) { return BitReader(b.data(), b.size()); }

TEST(BitReader, FieldsComeMostSignificantBitFirstAcrossBytes) {
  Bytes b = {0xA5, 0x3C, 0xFF, 0x01};
  BitReader r = readerOver(b);
  EXPECT_EQ(r.peek16(), 0xA53Cu);
  // The three bits are the top of 0xA5 (1010 0101): 101. The next seven cross into the second
  // byte: 00101 from 0xA5 and 00 from 0x3C.
  EXPECT_EQ(r.readBits(3), 0x5u);  // 101
  EXPECT_EQ(r.readBits(7), 0x14u);  // 0010100
  // Ten bits have been read, so the reader stands at bit 2 of byte 1.
  EXPECT_EQ(r.bytePos, 1);
  EXPECT_EQ(r.bitPos, 2);
  // The next sixteen bits are the six left in 0x3C, all eight of 0xFF and the top two of 0x01.
  EXPECT_EQ(r.peek16(), 0xF3FCu);  // 111100 11111111 00
  // Aligning skips the six unread bits of byte 1.
  r.alignToByte();
  EXPECT_EQ(r.bytePos, 2);
  EXPECT_EQ(r.bitPos, 0);
  r.alignToByte();  // already aligned: nothing moves
  EXPECT_EQ(r.bytePos, 2);
  EXPECT_EQ(r.readBits(16), 0xFF01u);
  EXPECT_EQ(r.readBits(0), 0u);
}

TEST(BitReader, ReadsPastTheBufferGiveZerosAndStayInside) {
  Bytes b(BitReader::BufferSize, 0xFF);
  BitReader r = readerOver(b);
  // At the last real byte, peek16 pairs it with the first padding byte.
  r.bytePos = BitReader::BufferSize - 1;
  EXPECT_EQ(r.peek16(), 0xFF00u);  // the padding reads as zeros
  // Each position must read as zero bytes: one near the end of the padding, one far past it, and
  // one at 2^24.
  for (int pos : {BitReader::BufferSize + BitReader::Padding - 3, BitReader::BufferSize + 1000, 1 << 24}) {
    r.bytePos = pos;
    EXPECT_EQ(r.peek16(), 0u) << pos;
    EXPECT_EQ(r.readByte(), 0u) << pos;
  }
}

TEST(BitReader, VarNumberForms) {
  struct Case {
    uint32_t prefix;  // the bits, left-aligned in 32
    int prefixBits;
    uint32_t value;
    int consumed;
  };
  // The first two bits choose the form. 00 is followed by four bits. 01 is followed by eight bits,
  // unless their top four are zero: then eight more follow, and the value is 0xFFFFFF00 plus
  // those. 10 is followed by sixteen bits, and 11 by thirty-two (below).
  const Case cases[] = {
      {0x00u << 26, 6, 0, 6},                       // 00 0000
      {0x0Fu << 26, 6, 15, 6},                      // 00 1111
      {0x10AAu << 18, 14, 0xFFFFFFAAu, 14},         // 01 0000 10101010
      {0x0110u << 22, 10, 16, 10},                  // 01 00010000
      {0x01FFu << 22, 10, 255, 10},                 // 01 11111111
      {(0x2u << 30) | (0xBEEFu << 14), 18, 0xBEEF, 18},
  };
  for (const Case& c : cases) {
    BitStream s;
    // The prefix is shifted down, so that its prefixBits low bits are the ones written.
    s.bits(c.prefix >> (32 - c.prefixBits), c.prefixBits);
    // The trailing bits show that the reader stops exactly after the number.
    s.bits(0x5, 3);  // something after it
    BitReader r = readerOver(s.bytes());
    EXPECT_EQ(r.readVarNumber(), c.value) << c.value;
    EXPECT_EQ(r.bytePos * 8 + r.bitPos, c.consumed) << c.value;
  }
  // In the 11 form, the 32-bit value is written as two 16-bit halves, so 2 + 32 = 34 bits are
  // consumed.
  BitStream s;
  s.bits(0x3, 2);
  s.bits(0x1234, 16);
  s.bits(0xABCD, 16);
  BitReader r = readerOver(s.bytes());
  EXPECT_EQ(r.readVarNumber(), 0x1234ABCDu);
  EXPECT_EQ(r.bytePos * 8 + r.bitPos, 34);
}

// The decode rules written out literally: a fixed binary search over the
// limits, then the position in the sorted symbol list.
struct ReferenceTable {
  // limit[l] is the first left-aligned 16-bit value past all codes of length l or less, capped at
  // 0xFFFF. start[l] is the index in symbols of the first code of length l.
  uint32_t limit[16] = {}, start[16] = {};
  std::vector<int> symbols;
  int n = 0;
  ReferenceTable(const uint8_t* lengths, int count) : symbols(count, 0), n(count) {
    uint32_t cnt[16] = {};
    // Lengths are counted modulo 16. cnt[0] is cleared so that unused symbols do not shift
    // start[1].
    for (int i = 0; i < n; i++) cnt[lengths[i] & 15]++;
    cnt[0] = 0;
    uint32_t next = 0;
    for (int l = 1; l < 16; l++) {
      // This is the canonical rule. Example {1,1}: next = 2 * (0 + 2) = 4, and 4 << 14 = 0x10000
      // is capped to 0xFFFF.
      next = 2 * (next + cnt[l]);
      limit[l] = std::min<uint32_t>(next << (15 - l), 0xFFFF);
      start[l] = start[l - 1] + cnt[l - 1];
    }
    uint32_t cur[16];
    std::copy(start, start + 16, cur);
    // The symbols are listed by length, and by index within each length.
    for (int i = 0; i < n; i++)
      if (lengths[i] & 15) symbols[cur[lengths[i] & 15]++] = i;
  }
  // Symbol and length for the 16 bits v.
  std::pair<int, int> decode(uint32_t v) const {
    // Codes have at most 15 bits, so bit 0 never counts. Clearing it also keeps v below the 0xFFFF
    // cap, so {1,1} decodes 0xFFFF in one bit.
    v &= 0xFFFE;
    int l;
    if (v < limit[8]) {
      if (v < limit[4])
        l = v < limit[2] ? (v < limit[1] ? 1 : 2) : (v < limit[3] ? 3 : 4);
      else
        l = v < limit[6] ? (v < limit[5] ? 5 : 6) : (v < limit[7] ? 7 : 8);
    } else {
      // Any v at or past limit[14] takes 15 bits, including values past every code.
      if (v < limit[12])
        l = v < limit[10] ? (v < limit[9] ? 9 : 10) : (v < limit[11] ? 11 : 12);
      else
        l = v < limit[14] ? (v < limit[13] ? 13 : 14) : 15;
    }
    // Example {1,1}, v = 0x8000: l = 1, and p = 0 + (0x8000 >> 15) = 1, which gives symbol 1.
    uint32_t p = start[l] + ((v - limit[l - 1]) >> (16 - l));
    // A position past the list falls back to symbols[0]. Unfilled slots stay 0: for {0,0,1}, v =
    // 0x8000 reaches slot 1, which gives symbol 0.
    if (p >= static_cast<uint32_t>(n)) p = 0;
    return {symbols[p], l};
  }
};

void expectSameAsReference(const std::vector<uint8_t>& lengths, const char* what) {
  HuffTable t;
  t.build(lengths.data(), static_cast<int>(lengths.size()));
  ReferenceTable ref(lengths.data(), static_cast<int>(lengths.size()));
  // All 65536 inputs are checked; ASSERT stops at the first mismatch.
  for (uint32_t v = 0; v < 0x10000; v++) {
    auto [symbol, length] = ref.decode(v);
    uint32_t e = t.lookup(v);
    ASSERT_EQ(static_cast<int>(e >> HuffTable::ValueShift), symbol) << what << " v=" << v;
    ASSERT_EQ(static_cast<int>(e & HuffTable::LengthMask), length) << what << " v=" << v;
  }
}

TEST(HuffTable, EveryInputDecodesAsTheLimitSearchSaysForAnyLengths) {
  // Complete, incomplete, over-full and random sets, with lengths above 15.
  std::vector<std::vector<uint8_t>> sets = {
      std::vector<uint8_t>(20, 0),
      {0, 0, 1},
      {1, 1},
      {1, 1, 1, 1},
      {2, 2, 2, 2, 5},
      {15, 15, 14, 1, 0, 3},
      {17, 18, 33, 0, 2},
  };
  // The fixed seed gives the same sets on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 40; i++) {
    int n = 1 + static_cast<int>(rng() % 299);
    std::vector<uint8_t> l(n);
    int maxLen = 1 + static_cast<int>(rng() % 15);
    for (auto& x : l) x = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % maxLen);
    // Every fifth set gets one length from 16 to 255, to exercise the modulo-16 rule.
    if (i % 5 == 0) l[rng() % n] = static_cast<uint8_t>(16 + rng() % 240);
    sets.push_back(l);
  }
  for (size_t i = 0; i < sets.size(); i++) expectSameAsReference(sets[i], ("set " + std::to_string(i)).c_str());
}

TEST(HuffTable, EdgeCasesOfThePrefixRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> lengths;
    uint32_t next16;
    int symbol;
    int consumed;
  };
  const Case cases[] = {
      {"all lengths zero take 15 bits and give symbol 0", std::vector<uint8_t>(20, 0), 0x1234, 0, 15},
      {"a lone length-1 code: bit 0 decodes it", {0, 0, 1}, 0x7FFF, 2, 1},
      {"a lone length-1 code: bit 1 falls to position 1, symbol 0", {0, 0, 1}, 0x8000, 0, 15},
      {"two length-1 codes: 0xFFFF still decodes with one bit", {1, 1}, 0xFFFF, 1, 1},
      {"lengths count modulo 16", {17, 17}, 0x8000, 1, 1},
  };
  for (const Case& c : cases) {
    HuffTable t;
    t.build(c.lengths.data(), static_cast<int>(c.lengths.size()));
    // A zero byte follows the sixteen bits that are given.
    Bytes b = {static_cast<uint8_t>(c.next16 >> 8), static_cast<uint8_t>(c.next16), 0};
    BitReader r = readerOver(b);
    EXPECT_EQ(static_cast<int>(t.decode(r)), c.symbol) << c.what;
    EXPECT_EQ(r.bytePos * 8 + r.bitPos, c.consumed) << c.what;
  }
  // A table that was never built decodes like an all-zero length set: symbol 0 after 15 bits.
  HuffTable empty;
  Bytes b = {0xFF, 0xFF, 0xFF};
  BitReader r = readerOver(b);
  EXPECT_EQ(empty.decode(r), 0u) << "a cleared table";
  EXPECT_EQ(r.bitPos + 8 * r.bytePos, 15);
}

}  // namespace
