// The LZ decoder on hand-assembled streams: each case writes the symbols
// and bits of the format directly and says what they mean.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "test_lz_support.h"
#include "unpack/lzformat.h"

namespace {

using namespace lztest;

// How an explicit match above slot 9 gives its low four distance bits.
enum class Low { Code, Reuse, None };

// The distance fields of an explicit match.
void putDistance(LzStream& s, uint32_t distance, Low low = Low::Code) {
  uint32_t d = distance - 1;
  int j = lz::DistSymbols - 1;
  while (lz::Distance.base[j] > d) j--;
  s.dist(j);
  uint32_t extra = d - lz::Distance.base[j];
  int bits = lz::Distance.bits[j];
  if (j <= lz::LastDirectSlot) {
    s.bits(extra, bits);
    return;
  }
  if (bits > 4) s.bits(extra >> 4, bits - 4);
  if (low == Low::Code) s.low(static_cast<int>(extra & 15));
  if (low == Low::Reuse) s.low(16);
}

// The main symbol and bits of a length code (length - 3 - distance bonus).
void putLength(LzStream& s, uint32_t code) {
  int k = lz::LengthSlots - 1;
  while (lz::LengthBase[k] > code) k--;
  s.main(lz::FirstLengthSlot + k);
  s.bits(code - lz::LengthBase[k], lz::LengthBits[k]);
}

// An explicit match of length code `code`; e follows it with the length
// the decoder must produce.
void putMatch(LzStream& s, Expect& e, uint32_t code, uint32_t distance, Low low = Low::Code) {
  putLength(s, code);
  putDistance(s, distance, low);
  uint32_t bonus = (distance >= 0x2000) + (distance >= 0x40000);
  e.copy(code + 3 + bonus, distance);
}

// n more copies of the last byte, through distance-1 matches.
void putRun(LzStream& s, Expect& e, size_t n) {
  while (n >= 3) {
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(n >= 258 + 3 ? 258 : n, 258));
    putMatch(s, e, len - 3, 1);
    n -= len;
  }
  for (; n > 0; n--) {
    s.literal(static_cast<uint8_t>(e.s.back()));
    e.lit(std::string(1, e.s.back()));
  }
}

std::string randomText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string t;
  for (size_t i = 0; i < n; i++) t.push_back(static_cast<char>(rng() & 0xFF));
  return t;
}

TEST(LzDecoder, MatchAtDistanceOneRepeatsTheByte) {
  LzStream s;
  Expect e;
  s.flatHeader();
  s.literals("a");
  e.lit("a");
  putMatch(s, e, 7, 1);  // length 10
  s.endOfFile();
  EXPECT_EQ(e.s, std::string(11, 'a'));
  EXPECT_EQ(decodeOnce(s.bytes(), 11), e.bytes());
}

// Symbols and extra bits written by hand from the format's tables (length
// bases 8 and 224, distance bases 3 and 4, short base 16, the repeat
// length), so that a wrong entry in the decoder's tables cannot round-trip.
TEST(LzDecoder, SlotBasesAndExtraBitsAsTheFormatGivesThem) {
  LzStream s;
  s.flatHeader();
  s.literals("abcdefgh");
  s.main(271 + 8), s.bits(1, 1);   // length slot 8: 8 + 1 extra + 3 = 12
  s.dist(3);                       // distance slot 3: 3 + 1 = 4
  s.main(271 + 27), s.bits(31, 5);  // length slot 27: 224 + 31 + 3 = 258
  s.dist(4), s.bits(1, 1);         // distance slot 4: 4 + 1 extra + 1 = 6
  s.main(263 + 3), s.bits(5, 4);   // short code 3: 16 + 5 + 1 = 22, length 2
  s.main(259), s.repLen(9), s.bits(1, 1);  // the last distance (22), 10 + 1 + 2 = 13
  s.main(258);                     // the last match again: 13 at 22
  s.endOfFile();

  std::string out = "abcdefgh";
  auto copy = [&out](size_t length, size_t distance) {
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  };
  copy(12, 4), copy(258, 6), copy(2, 22), copy(13, 22), copy(13, 22);
  ASSERT_EQ(out.size(), 8u + 12 + 258 + 2 + 13 + 13);
  EXPECT_EQ(decodeOnce(s.bytes(), out.size()), Bytes(out.begin(), out.end()));
}

TEST(LzDecoder, LongDistancesAddToTheLengthButRepeatsDoNot) {
  struct Case {
    uint32_t distance;
    uint32_t matchLength;  // of length code 0
  };
  const Case cases[] = {{0x1FFF, 3}, {0x2000, 4}, {0x3FFFF, 4}, {0x40000, 5}, {0x3FFF00, 5}};
  for (const Case& c : cases) {
    LzStream s;
    Expect e;
    s.flatHeader();
    s.literals("ba");
    e.lit("ba");
    putRun(s, e, c.distance - 2);
    size_t before = e.s.size();
    putMatch(s, e, 0, c.distance);
    EXPECT_EQ(e.s.size() - before, c.matchLength);
    s.main(lz::RepeatLast);  // the same length and distance again
    e.copy(c.matchLength, c.distance);
    s.main(lz::FirstRepMatch);  // recent distance 0, repeat length slot 1: 3 bytes
    s.repLen(1);
    e.copy(3, c.distance);
    s.endOfFile();
    EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes()) << c.distance;
  }
}

TEST(LzDecoder, RecentDistancesMoveToTheFront) {
  LzStream s;
  Expect e;
  s.flatHeader();
  std::string history = randomText(100, 1);
  s.literals(history);
  e.lit(history);
  putMatch(s, e, 0, 10);
  putMatch(s, e, 0, 20);
  putMatch(s, e, 0, 30);  // recent: 30 20 10 0
  s.main(lz::FirstRepMatch + 2);  // 10, now first: 10 30 20 0
  s.repLen(0);
  e.copy(2, 10);
  s.main(lz::FirstRepMatch + 2);  // 20: 20 10 30 0
  s.repLen(8);
  s.bits(1, 1);  // length 8 + 1 + 2
  e.copy(11, 20);
  s.main(lz::FirstRepMatch + 1);  // 10
  s.repLen(0);
  e.copy(2, 10);
  s.main(lz::FirstShortMatch + 1);  // short distance 4 + 1 + 3, length 2, pushed in front
  s.bits(3, 2);
  e.copy(2, 8);
  s.main(lz::FirstRepMatch + 3);  // 30, the oldest kept
  s.repLen(1);
  e.copy(3, 30);
  s.endOfFile();
  EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes());
}

TEST(LzDecoder, LongestCodesBackToBack) {
  // Every code 15 bits long: two literals and a repeat match with the
  // longest length need more bits than one refill of the bit word holds.
  LzStream s(15, 15, 15, 15);
  Expect e;
  s.flatHeader();
  s.literals("ab");
  e.lit("ab");
  putMatch(s, e, 255, 2);
  uint32_t recent = 2;
  for (int i = 0; i < 4; i++) {
    s.literals("xy");  // two literals, and the repeat match is the third code of one refill
    e.lit("xy");
    s.main(lz::FirstRepMatch);
    s.repLen(27);
    s.bits(31, 5);  // 224 + 31 + 2
    e.copy(257, recent);
    recent = 0x3FFFF - static_cast<uint32_t>(i);
    putMatch(s, e, 255, recent);  // 15-bit code, 14 bits above the low four, 15-bit low code
  }
  std::string tail(100, 't');  // so that decoding goes on without a stop for input
  s.literals(tail);
  e.lit(tail);
  s.endOfFile();
  EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes());
}

TEST(LzDecoder, ShortDistanceSlots) {
  const std::string history = randomText(300, 2);
  for (int k = 0; k < lz::ShortSlots; k++) {
    for (uint32_t extra : {0u, (1u << lz::ShortBits[k]) - 1}) {
      LzStream s;
      Expect e;
      s.flatHeader();
      s.literals(history);
      e.lit(history);
      s.main(lz::FirstShortMatch + k);
      s.bits(extra, lz::ShortBits[k]);
      e.copy(2, lz::ShortBase[k] + 1 + extra);
      s.main(lz::RepeatLast);  // repeats length 2 at that distance
      e.copy(2, lz::ShortBase[k] + 1 + extra);
      s.endOfFile();
      EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes()) << k << " " << extra;
    }
  }
}

TEST(LzDecoder, LowDistanceSymbol16ReusesTheLowBitsForFifteenMoreLongMatches) {
  LzStream s;
  Expect e;
  s.flatHeader();
  std::string history;
  for (int i = 0; i < 64; i++) history.push_back(static_cast<char>(32 + i));
  s.literals(history);
  e.lit(history);
  putMatch(s, e, 0, 38);              // slot 10, low bits 5 coded
  putMatch(s, e, 0, 38, Low::Reuse);  // symbol 16: 33 + 5
  // Slots 10 and 11 alternate: only the low bits are reused.
  for (int i = 0; i < 7; i++) putMatch(s, e, 0, i % 2 ? 38 : 54, Low::None);
  putMatch(s, e, 0, 5);  // slot 4 takes no low bits and uses up no reuse
  for (int i = 0; i < 8; i++) putMatch(s, e, 0, i % 2 ? 38 : 54, Low::None);
  putMatch(s, e, 0, 41);  // the seventeenth long match reads its low bits again
  s.endOfFile();
  EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes());
}

TEST(LzDecoder, TableHeadersReplaceOrChangeTheLastLengths) {
  // After the flat set (main 9, distance 6, low 5, repeat length 5 bits):
  struct Case {
    const char* what;
    bool keep;
    std::vector<int> symbols;  // 404 code-length symbols
    int mainBits;
    int repLenBits;
  };
  std::vector<int> zeros(404, 0), ones(404, 1), flatPlusOne;
  for (uint8_t l : LzStream().flatLengths()) flatPlusOne.push_back(l + 1);
  std::vector<int> repWraps(404, 0);
  for (int i = 376; i < 404; i++) repWraps[i] = 15;  // 5 + 15 = 4 modulo 16
  const Case cases[] = {
      {"changes of zero keep every length", true, zeros, 9, 5},
      {"changes of one lengthen every code", true, ones, 10, 6},
      {"without the keep bit the lengths are absolute", false, flatPlusOne, 10, 6},
      {"changes wrap modulo 16", true, repWraps, 9, 4},
  };
  for (const Case& c : cases) {
    LzStream s;
    Expect e;
    s.flatHeader();
    s.literals("ab");
    e.lit("ab");
    putMatch(s, e, 0, 2);
    s.newBlock();
    s.header(c.keep, c.symbols);
    s.bits('c', c.mainBits);
    e.lit("c");
    s.bits(lz::FirstRepMatch, c.mainBits);  // distance 2 again, repeat length slot 0: 2 bytes
    s.bits(0, c.repLenBits);
    e.copy(2, 2);
    s.bits('d', c.mainBits);
    e.lit("d");
    s.bits(256, c.mainBits);
    s.bits(0, 2);
    EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes()) << c.what;
  }
}

TEST(LzDecoder, SolidEntriesKeepWindowTablesAndDistances) {
  DecoderRig rig;
  LzStream a;
  a.flatHeader();
  a.literals("hello");
  putLength(a, 0);
  putDistance(a, 5);  // "hel"
  a.endOfFile(false);  // the next entry keeps these tables
  EXPECT_EQ(rig.run(a.bytes(), 8), toBytes("hellohel"));

  LzStream b;  // no header
  b.literals(" ");
  b.main(lz::RepeatLast);  // length 3 at distance 5, reaching into the last entry
  putLength(b, 1);
  putDistance(b, 9);  // length 4
  b.endOfFile(true);  // the next entry brings tables
  EXPECT_EQ(rig.run(b.bytes(), 8, true), toBytes(" ohelohe"));

  LzStream c;
  c.flatHeader();
  c.literals("!");
  c.newBlock();  // a new block as the first thing is fine too
  c.header(true, std::vector<int>(404, 0));
  c.literals("?");
  c.endOfFile();
  EXPECT_EQ(rig.run(c.bytes(), 2, true), toBytes("!?"));

  // Not solid: the same bytes as entry b mean nothing without tables.
  EXPECT_EQ(rig.run(b.bytes(), 8, false), Bytes());
}

TEST(LzDecoder, OutputStopsAtTheExpectedSize) {
  LzStream s;
  Expect e;
  s.flatHeader();
  s.literals("a");
  e.lit("a");
  putRun(s, e, 5000);
  s.endOfFile();
  DecoderRig rig;
  EXPECT_EQ(rig.run(s.bytes(), 100), Bytes(100, 'a'));
  EXPECT_EQ(rig.channel.unpackedWritten, 100u);
}

TEST(LzDecoder, DecodingEndsAtTheFlushThatPassesTheExpectedSize) {
  // More than a window of output, then input that is never needed.
  LzStream s;
  Expect e;
  s.flatHeader();
  s.literals("x");
  e.lit("x");
  putRun(s, e, lz::WindowSize + 10);
  std::string tail = randomText(200000, 3);
  s.literals(tail);
  s.endOfFile();
  DecoderRig rig;
  EXPECT_EQ(rig.run(s.bytes(), 1000), Bytes(1000, 'x'));
  EXPECT_LT(rig.channel.at, rig.channel.packed.size());
}

TEST(LzDecoder, OnlyVersions29And36Decode) {
  LzStream s;
  s.flatHeader();
  s.literals("abc");
  s.endOfFile();
  for (int version : {29, 36}) EXPECT_EQ(decodeOnce(s.bytes(), 3, version), toBytes("abc")) << version;
  for (int version : {0, 20, 26, 30, 35, 50}) {
    DecoderRig rig;
    EXPECT_EQ(rig.run(s.bytes(), 3, false, version), Bytes()) << version;
    EXPECT_EQ(rig.channel.reads, 0) << version;
  }
}

TEST(LzDecoder, DamagedOrUnsupportedStreamsEndTheEntryCleanly) {
  struct Case {
    const char* what;
    std::function<void(LzStream&)> build;
    std::string expected;
  };
  const Case cases[] = {
      {"a repeat code first in the lengths rejects the header",
       [](LzStream& s) {
         std::vector<int> symbols = {16, 0};  // "repeat the last length" with none before it
         for (uint8_t l : LzStream().flatLengths()) symbols.push_back(l);
         s.header(false, symbols);
         s.literals("ab");
         s.endOfFile();
       },
       ""},
      {"a long repeat code first too", [](LzStream& s) { s.header(false, {17, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, ""},
      {"a filter record stops the entry",
       [](LzStream& s) {
         s.flatHeader();
         s.literals("ab");
         s.main(lz::FilterRecord);
         s.bits(0x80, 8);
         s.literals("cd");
       },
       "ab"},
      {"a PPM block stops the entry",
       [](LzStream& s) {
         s.bits(0x80, 8);
         s.bits(0x2000, 16);
       },
       ""},
      {"a PPM block after LZ data",
       [](LzStream& s) {
         s.flatHeader();
         s.literals("ab");
         s.newBlock();
         s.align();
         s.bits(0xA5, 8);
       },
       "ab"},
      {"data that ends inside the tables", [](LzStream& s) { s.header(false, std::vector<int>(100, 9)); }, ""},
      {"data that ends without an end code",
       [](LzStream& s) {
         s.flatHeader();
         s.literals("abc");
       },
       "abc"},
  };
  for (const Case& c : cases) {
    LzStream s;
    c.build(s);
    // Whatever follows in the buffer is zero bits.
    Bytes out = decodeOnce(s.bytes(), 100);
    std::string got(out.begin(), out.end());
    // Without an end code the zero bits after it go on decoding (as
    // literals) up to the expected size; every other case stops exactly.
    if (c.what == std::string("data that ends without an end code"))
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what;
    else
      EXPECT_EQ(got, c.expected) << c.what;
  }
  // A channel read error ends the entry too.
  LzStream s;
  s.flatHeader();
  s.literals("abc");
  s.endOfFile();
  DecoderRig rig;
  rig.channel.failReads = true;
  rig.channel.packed = s.bytes();
  rig.decoder.expectedSize = 3;
  rig.decoder.decode(29, false);
  EXPECT_EQ(rig.channel.unpackedWritten, 0u);
}

TEST(LzDecoder, DistancesBeforeTheFirstByteReadZeros) {
  LzStream s;
  Expect e;
  s.flatHeader();
  putMatch(s, e, 0, 5);
  s.literals("x");
  e.lit("x");
  putMatch(s, e, 0, 3);
  putMatch(s, e, 0, 0x300000);
  s.endOfFile();
  EXPECT_EQ(e.s, std::string("\0\0\0x\0\0x\0\0\0\0\0", 12));
  EXPECT_EQ(decodeOnce(s.bytes(), e.s.size()), e.bytes());
}

TEST(LzDecoder, MatchesAcrossTheWindowEndWrapAndNeverWritePastIt) {
  // A window of exactly the window size, so that a write past it is caught.
  std::unique_ptr<uint8_t[]> window(new uint8_t[lz::WindowSize]);
  LzStream s;
  Expect e;
  s.flatHeader();
  std::string pattern = randomText(256, 4);
  s.literals(pattern);
  e.lit(pattern);
  while (e.s.size() < lz::WindowSize - 300) putMatch(s, e, 255, 256);
  std::string fresh = randomText(300 - (e.s.size() - (lz::WindowSize - 300)) - 40, 5);
  s.literals(fresh);
  e.lit(fresh);
  putMatch(s, e, 255, 150);  // from 40 bytes before the end to 218 bytes after it
  putMatch(s, e, 255, 300);  // its source lies before the end, its target after
  s.main(lz::RepeatLast);
  e.copy(258, 300);
  std::string more = randomText(100, 6);
  s.literals(more);
  e.lit(more);
  s.endOfFile();
  DecoderRig rig(window.get());
  Bytes out = rig.run(s.bytes(), e.s.size());
  ASSERT_EQ(out.size(), e.s.size());
  EXPECT_TRUE(out == e.bytes());
}

TEST(LzDecoder, ShortReadsFromTheChannelGiveTheSameOutput) {
  LzStream s;
  Expect e;
  s.flatHeader();
  std::string text = randomText(5000, 7);
  s.literals(text);
  e.lit(text);
  for (int i = 0; i < 2000; i++) putMatch(s, e, static_cast<uint32_t>(i % 200), 1 + static_cast<uint32_t>(i * 7 % 4000));
  s.endOfFile();
  for (int step : {1, 16, 100, 4096}) {
    DecoderRig rig;
    rig.channel.maxStep = step;
    EXPECT_TRUE(rig.run(s.bytes(), e.s.size()) == e.bytes()) << step;
  }
}

}  // namespace
