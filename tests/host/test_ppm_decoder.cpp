// PPM blocks through the LZ decoder: streams written by zekpack's PPM coder
// (pack/ppmcompress) with every escape code, mixed with LZ blocks, solid,
// filtered, damaged.
#include <gtest/gtest.h>

#include <functional>

#include "pack/filterasm.h"
#include "pack/ppmcompress.h"
#include "test_lz_support.h"
#include "test_ppm_support.h"
#include "unpack/lzformat.h"
#include "unpack/ppmcoding.h"

namespace {

using lztest::Bytes;
using lztest::DecoderRig;
using lztest::LzStream;
using zekw::PpmCoder;

// A stream of one PPM block that the script fills; it ends the file.
Bytes ppmStream(int order, uint32_t mb, const std::function<void(PpmCoder&, Bytes&)>& script, int escape = 2) {
  PpmCoder coder(order, mb);
  Bytes out;
  coder.beginBlock(out, escape);
  script(coder, out);
  coder.endFile();
  return out;
}

void literals(PpmCoder& c, const Bytes& b) {
  for (uint8_t x : b) c.literal(x);
}

TEST(PpmDecoder, WholeFilesRoundTripAtEveryOrder) {
  using namespace ppmtest;
  const Bytes data = concat({text(50000, 1), binary(30000, 2), noise(5000, 3), text(20000, 4)});
  for (int order : {2, 3, 6, 16, 19, 64}) {
    Bytes packed = zekw::compressPpm(data, order, 4);
    EXPECT_EQ(lztest::decodeOnce(packed, data.size()), data) << order;
  }
  // A memory that runs out many times over.
  const Bytes big = concat({noise(300000, 5), text(200000, 6)});
  EXPECT_EQ(lztest::decodeOnce(zekw::compressPpm(big, 8, 1), big.size()), big);
  EXPECT_TRUE(lztest::decodeOnce(zekw::compressPpm({}, 6, 1), 0).empty());
}

TEST(PpmDecoder, EscapeCodes) {
  // Every byte value, the escape among them, and escape symbols that change
  // between blocks.
  Bytes all(256 * 3);
  for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint8_t>(i * 7);
  lztest::Expect e;
  Bytes packed = ppmStream(4, 1, [&](PpmCoder& c, Bytes& out) {
    literals(c, all);
    c.endBlock();
    c.beginBlock(out, 0x41);  // a new escape; the model carries on
    literals(c, all);
    c.match(32, 2);    // shortest match, shortest distance
    c.match(287, 500); // longest
    c.run(4);
    c.run(259);
    literals(c, lztest::toBytes("AAA"));
  });
  Bytes expect = all;
  expect.insert(expect.end(), all.begin(), all.end());
  auto copy = [&](size_t length, size_t distance) {
    for (size_t i = 0; i < length; i++) expect.push_back(expect[expect.size() - distance]);
  };
  copy(32, 2);
  copy(287, 500);
  copy(4, 1);
  copy(259, 1);
  for (char ch : std::string("AAA")) expect.push_back(static_cast<uint8_t>(ch));
  EXPECT_EQ(lztest::decodeOnce(packed, expect.size()), expect);
}

TEST(PpmDecoder, LongestMatchesRightBeforeTheFlushPoint) {
  // 2973 literals (103 more than a multiple of 287), then matches of 287
  // bytes only: one of them starts 270 bytes before unwritten data. A flush
  // margin of 260 lets it overwrite 17 bytes that were never written out.
  const size_t total = lz::WindowSize + lz::WindowSize / 4;
  Bytes expect = ppmtest::noise(103 + 287 * 10, 9);
  Bytes packed = ppmStream(2, 1, [&](PpmCoder& c, Bytes&) {
    literals(c, expect);
    uint32_t distance = 103;
    while (expect.size() + 287 <= total) {
      c.match(287, distance);
      for (size_t i = 0; i < 287; i++) expect.push_back(expect[expect.size() - distance]);
      distance = distance == 103 ? 2000 : 103;
    }
  });
  EXPECT_EQ(lztest::decodeOnce(packed, expect.size()), expect);
}

TEST(PpmDecoder, MatchesReachBackAcrossTheWindowEnd) {
  // Data longer than the window with long repeats: matches whose source or
  // target wraps around the window end, and distances up to the window.
  using namespace ppmtest;
  Bytes chunk = text(300000, 11);
  Bytes data;
  while (data.size() < lz::WindowSize + 600000) {
    data.insert(data.end(), chunk.begin(), chunk.end());
    Bytes n = noise(1000 + data.size() % 777, static_cast<unsigned>(data.size()));
    data.insert(data.end(), n.begin(), n.end());
  }
  Bytes packed = zekw::compressPpm(data, 6, 16);
  EXPECT_LT(packed.size(), data.size() / 20);
  EXPECT_EQ(lztest::decodeOnce(packed, data.size()), data);

  // A distance of the whole window less the margin, straight from the coder:
  // noise, zeros up to the window size, then the noise again.
  Bytes expect = noise(1000, 12);
  const uint32_t distance = lz::WindowSize - lz::FlushMargin;
  Bytes packedFar = ppmStream(2, 1, [&](PpmCoder& c, Bytes&) {
    literals(c, expect);
    c.literal(0);
    expect.push_back(0);
    while (expect.size() < lz::WindowSize) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(PpmCoder::MaxRun, lz::WindowSize - expect.size()));
      if (n < PpmCoder::MinRun) n = PpmCoder::MinRun;
      c.run(n);
      expect.insert(expect.end(), n, 0);
    }
    c.match(287, distance);
  });
  for (size_t i = 0; i < 287; i++) expect.push_back(expect[expect.size() - distance]);
  EXPECT_EQ(lztest::decodeOnce(packedFar, expect.size()), expect);
}

TEST(PpmDecoder, SwitchesBetweenPpmAndLzBlocksInOneFile) {
  // PPM, then LZ tables (escape 0), then PPM again (LZ end of block with
  // "new tables"): the model, the window and the escape carry over.
  const Bytes one = ppmtest::text(3000, 21);
  PpmCoder coder(6, 2);
  Bytes packed;
  coder.beginBlock(packed, 2);
  literals(coder, one);
  coder.endBlock();
  LzStream s;
  s.flatHeader();
  s.literals("lz block ");
  s.main(lz::FirstLengthSlot + 6);  // length 9 at distance 9: the block's text again
  s.dist(6);
  s.bits(0, 2);
  s.main(lz::EndOfBlock);
  s.bits(1, 1);  // new tables follow in this file
  s.align();
  Bytes lz = s.bytes();
  packed.insert(packed.end(), lz.begin(), lz.end());
  coder.beginBlock(packed, 2);
  literals(coder, one);
  coder.match(40, static_cast<uint32_t>(one.size() + 30));
  coder.endFile();

  Bytes expect = one;
  std::string mid = "lz block lz block ";
  expect.insert(expect.end(), mid.begin(), mid.end());
  expect.insert(expect.end(), one.begin(), one.end());
  for (size_t i = 0; i < 40; i++) expect.push_back(expect[expect.size() - (one.size() + 30)]);
  EXPECT_EQ(lztest::decodeOnce(packed, expect.size()), expect);
}

TEST(PpmDecoder, SolidFilesKeepTheModel) {
  // The second file's block starts without a new model and knows the first
  // file's words: it codes smaller than the first.
  const Bytes text = ppmtest::text(40000, 31);
  PpmCoder coder(6, 4);
  Bytes first, second;
  coder.beginBlock(first, 2);
  literals(coder, text);
  coder.endFile();
  coder.beginBlock(second, 2);
  literals(coder, text);
  coder.endFile();
  EXPECT_EQ(second[0], 0x80);  // no new model
  EXPECT_LT(second.size(), first.size() * 3 / 4);

  DecoderRig rig;
  EXPECT_EQ(rig.run(first, text.size()), text);
  EXPECT_EQ(rig.run(second, text.size(), true), text);
}

// Entries that start models of different sizes one after the other: a
// smaller model works in the block a larger one left, and must run out of
// memory (and restart) exactly where a model of its own size does.
TEST(PpmDecoder, ModelsOfEverySizeInTurnDecodeAsIfFresh) {
  // Enough to fill a larger model's units around a smaller one's top, and
  // to exhaust a 1 MB model.
  const Bytes data = ppmtest::binary(1000000, 33);
  DecoderRig rig;
  for (uint32_t mb : {4u, 1u, 2u, 1u}) EXPECT_EQ(rig.run(zekw::compressPpm(data, 8, mb), data.size()), data) << mb;
}

TEST(PpmDecoder, FilterRecordsInsidePpmBlocks) {
  // An E8 filter over code-like bytes, then a Delta filter: the records go
  // through the model as plain symbols, the escape value among them.
  Bytes code = ppmtest::binary(20000, 41);
  for (size_t i = 0; i + 5 < code.size(); i += 37) code[i] = 0xE8;
  Bytes channels(9000);
  for (size_t i = 0; i < channels.size(); i++) channels[i] = static_cast<uint8_t>(i / 3 + (i % 3) * 50);

  Bytes e8 = code;
  ASSERT_TRUE(zekw::encodeE8(e8.data(), static_cast<uint32_t>(e8.size()), 0, false));
  Bytes delta = zekw::encodeDelta(channels.data(), static_cast<uint32_t>(channels.size()), 3);

  zekw::FilterRecord r1;
  r1.nameProgram = true;
  r1.programNumber = 0;
  r1.blockLength = static_cast<uint32_t>(e8.size());
  r1.code = zekw::standardCode(StdFilterKind::E8);
  zekw::FilterRecord r2;
  r2.nameProgram = true;
  r2.programNumber = 1;
  r2.blockLength = static_cast<uint32_t>(delta.size());
  r2.registerMask = 1;
  r2.registers[0] = 3;
  r2.code = zekw::standardCode(StdFilterKind::Delta);

  Bytes packed = ppmStream(6, 2, [&](PpmCoder& c, Bytes&) {
    c.filterRecord(zekw::recordBytes(r1));
    literals(c, e8);
    c.filterRecord(zekw::recordBytes(r2));
    literals(c, delta);
  }, zekw::recordBytes(r1)[0]);  // the escape is also a record byte
  Bytes expect = code;
  expect.insert(expect.end(), channels.begin(), channels.end());
  EXPECT_EQ(lztest::decodeOnce(packed, expect.size()), expect);
}

TEST(PpmDecoder, BlockHeaders) {
  // What zekpack's coder writes for order and memory: order 64 is 0xBF;
  // 10 MB, order 4 and escape 7 is 0xE3 9 7.
  struct Written {
    int order;
    uint32_t mb;
    int escape;
    Bytes header;
  };
  for (const Written& w : {Written{64, 1, 2, {0xBF, 0x00}}, Written{4, 10, 7, {0xE3, 0x09, 0x07}},
                           Written{19, 3, 2, {0xB0, 0x02}}, Written{2, 256, 0, {0xE1, 0xFF, 0x00}}}) {
    const Bytes hello = lztest::toBytes("hel\x07lo\x00");
    Bytes packed = ppmStream(w.order, w.mb, [&](PpmCoder& c, Bytes&) { literals(c, hello); }, w.escape);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + static_cast<long>(w.header.size())), w.header);
    EXPECT_EQ(lztest::decodeOnce(packed, hello.size()), hello) << w.order;
  }

  // Headers that start no block: order 1 (which also discards a running
  // model), and a block without a new model when there is none.
  PpmCoder coder(2, 1);
  Bytes first, second;
  coder.beginBlock(first, 2);
  coder.literal('x');
  coder.endFile();
  coder.beginBlock(second, 2);  // 0x80: continues the model
  literals(coder, lztest::toBytes("hello"));
  coder.endFile();
  ASSERT_EQ(second[0], 0x80);
  Bytes orderOne = {0xA0, 0x00};
  orderOne.insert(orderOne.end(), second.begin() + 1, second.end());

  DecoderRig fresh;
  EXPECT_TRUE(fresh.run(second, 5).empty());
  EXPECT_TRUE(fresh.run(orderOne, 5).empty());
  DecoderRig running;
  ASSERT_EQ(running.run(first, 1), lztest::toBytes("x"));
  EXPECT_EQ(running.run(second, 5, true), lztest::toBytes("hello"));
  EXPECT_TRUE(running.run(orderOne, 5, true).empty());
  EXPECT_TRUE(running.run(second, 5, true).empty());  // the model is gone
}

TEST(PpmDecoder, AModelLeftInTheMiddleOfASymbolIsNotContinued) {
  // The escape symbol, then an escape out of the root (what no byte value
  // codes): the second symbol of the escape code fails with the model in
  // the middle of a symbol. A solid entry that goes on with that model
  // (header 0x80) is refused; one that starts a new model decodes.
  PpmModel model;
  ASSERT_TRUE(model.start(2, 1));
  Bytes first = {0xA1, 0x00};
  zekw::PpmRangeEncoder rc(first);
  for (uint8_t b : lztest::toBytes("abcabcabd")) model.encodeWith(rc, b);
  model.encodeWith(rc, 2);    // the escape symbol
  model.encodeWith(rc, 256);  // no symbol at all
  rc.flush();
  // Coder bytes for the model the decoder would go on with, had it one.
  Bytes second = zekw::compressPpm(ppmtest::text(3000, 71), 2, 1);
  second.erase(second.begin(), second.begin() + 2);
  second.insert(second.begin(), 0x80);
  const Bytes fresh = zekw::compressPpm(lztest::toBytes("a new model"), 2, 1);

  DecoderRig rig;
  EXPECT_EQ(rig.run(first, 300), lztest::toBytes("abcabcabd"));
  EXPECT_TRUE(rig.run(second, 500, true).empty());
  EXPECT_EQ(rig.run(fresh, 11, true), lztest::toBytes("a new model"));
}

TEST(PpmDecoder, SmallReadsRefillInTheMiddleOfSymbols) {
  const Bytes data = ppmtest::concat({ppmtest::text(200000, 51), ppmtest::noise(50000, 52)});
  Bytes packed = zekw::compressPpm(data, 8, 4);
  for (int step : {1, 7, 4096}) {
    DecoderRig rig;
    rig.channel.maxStep = step;
    EXPECT_EQ(rig.run(packed, data.size()), data) << step;
  }
}

TEST(PpmDecoder, DamagedStreamsEndCleanly) {
  const Bytes data = ppmtest::concat({ppmtest::text(30000, 61), ppmtest::binary(10000, 62)});
  const Bytes packed = zekw::compressPpm(data, 6, 1);
  std::mt19937 rng(63);
  for (int i = 0; i < 60; i++) {
    Bytes bad = packed;
    if (i % 3 == 0) {
      bad.resize(rng() % bad.size());
    } else {
      for (int k = 0; k <= i % 4; k++) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    DecoderRig rig;
    Bytes out = rig.run(bad, data.size());
    EXPECT_LE(out.size(), data.size());
    // The decoder stays usable: the next file decodes.
    EXPECT_EQ(rig.run(packed, data.size()), data);
  }
  // A read failure in the middle of the block.
  struct FailingChannel : lztest::MemoryChannel {
    int readPacked(uint8_t* buffer, int count) override {
      if (at >= packed.size() / 2) return -1;
      return MemoryChannel::readPacked(buffer, count < 1000 ? count : 1000);
    }
  } channel;
  channel.packed = packed;
  Bytes out(data.size());
  channel.setMemoryTarget(out.data(), static_cast<uint32_t>(out.size()));
  LzDecoder decoder(channel, channel);
  decoder.init();
  decoder.expectedSize = data.size();
  decoder.decode(29, false);
  EXPECT_LT(channel.unpackedWritten, data.size());
}

}  // namespace
