// zekpack's streams of LZ and PPM blocks through the decoder: files that
// switch between the two, the automatic choice, solid sets, filter records
// inside PPM blocks, and repeats sent as matches.
#include <gtest/gtest.h>

#include <random>

#include "pack/ppmstream.h"
#include "test_lz_support.h"
#include "test_ppm_support.h"

namespace {

using lztest::Bytes;
using lztest::DecoderRig;
using zekw::ForeignPart;

// x86-64 machine code with calls (E8) to a set of functions, under an ELF
// header: what the E8 filter is planned for.
Bytes elfWithCalls(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> functions(200);
  for (auto& f : functions) f = rng() % static_cast<uint32_t>(n);
  Bytes b;
  while (b.size() + 5 <= n) {
    if (rng() % 3 == 0) {
      int32_t relative = static_cast<int32_t>(functions[rng() % functions.size()] - static_cast<uint32_t>(b.size() + 5));
      b.push_back(0xE8);
      for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(relative) >> (8 * k)));
    } else {
      b.push_back(static_cast<uint8_t>("\x8B\x45\x89\x55\x48\x83\xC4\x0F"[rng() % 8]));
    }
  }
  b.resize(n, 0x90);
  const uint8_t header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 62, 0};
  std::copy(std::begin(header), std::end(header), b.begin());
  return b;
}

// Packs data with the given parts in PPM blocks.
Bytes packWithParts(const Bytes& data, const std::vector<ForeignPart>& parts, int level = 2, bool filters = false) {
  zekw::LzState lz(level);
  zekw::PpmPartCoder ppm(6, 4);
  return lz.compress(data, filters, &ppm, parts);
}

TEST(PpmCompress, FilesSwitchBetweenLzAndPpmBlocks) {
  using namespace ppmtest;
  const Bytes data = concat({text(150000, 1), binary(100000, 2), text(80000, 3), noise(20000, 4), text(50000, 5)});
  const size_t n = data.size();
  struct Case {
    const char* what;
    std::vector<ForeignPart> parts;
  };
  const Case cases[] = {
      {"PPM first, LZ last", {{0, 150000}, {250000, 80000}}},
      {"LZ first, PPM last", {{150000, 100000}, {n - 50000, 50000}}},
      {"all PPM", {{0, n}}},
      {"short parts close together", {{10, 1}, {12, 300}, {5000, 20}, {5021, 4000}, {n - 1, 1}}},
  };
  for (const Case& c : cases) {
    for (int level : {1, 4}) {
      Bytes packed = packWithParts(data, c.parts, level);
      EXPECT_EQ(lztest::decodeOnce(packed, n), data) << c.what << ", level " << level;
    }
  }
  // Text in PPM blocks packs smaller than all LZ.
  Bytes mixed = packWithParts(data, cases[0].parts);
  Bytes lz = zekw::compressLz(data, 2);
  EXPECT_LT(mixed.size(), lz.size());
}

TEST(PpmCompress, AutomaticChoiceTakesPpmForTextOnly) {
  using namespace ppmtest;
  // Stretches of a megabyte: text, machine code, text.
  const Bytes data = concat({text(1u << 20, 11), elfWithCalls(1u << 20, 12), text(700000, 13)});
  zekw::PpmSettings automatic;
  std::vector<ForeignPart> parts = zekw::planPpm(data, automatic, 3);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].offset, 0u);
  EXPECT_EQ(parts[0].length, 1u << 20);
  EXPECT_EQ(parts[1].offset, 2u << 20);
  EXPECT_EQ(parts[1].length, data.size() - (2u << 20));

  zekw::PpmSettings never{zekw::PpmUse::Never};
  zekw::PpmSettings always{zekw::PpmUse::Always};
  EXPECT_TRUE(zekw::planPpm(data, never, 3).empty());
  EXPECT_EQ(zekw::planPpm(data, always, 3).size(), 1u);
  EXPECT_TRUE(zekw::planPpm(noise(300000, 14), automatic, 3).empty());

  Bytes packed = zekw::compressMixed(data, 3, automatic, nullptr, true);
  EXPECT_EQ(lztest::decodeOnce(packed, data.size()), data);
  EXPECT_LT(packed.size(), zekw::compressLz(data, 3, nullptr, true).size());
}

TEST(PpmCompress, SolidSetsCarryTheModelAndTheWindowAcrossFiles) {
  using namespace ppmtest;
  const Bytes t1 = text(120000, 21), t2 = text(60000, 22);
  const std::vector<Bytes> files = {t1, binary(50000, 23), t2, {}, t1, concat({t2, binary(20000, 24)})};
  for (zekw::PpmUse use : {zekw::PpmUse::Always, zekw::PpmUse::Auto}) {
    zekw::PpmSettings settings{use, 4, 8};
    zekw::MixedStream stream(2, settings);
    DecoderRig rig;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < files.size(); i++) {
      Bytes packed = stream.compress(files[i], false);
      sizes.push_back(packed.size());
      EXPECT_EQ(rig.run(packed, files[i].size(), i > 0), files[i]) << "file " << i;
    }
    // Automatically, small files of a solid stream stay LZ.
    if (use == zekw::PpmUse::Always)
      EXPECT_GT(stream.ppmBytes(), 0u);
    else
      EXPECT_EQ(stream.ppmBytes(), 0u);
    // The first file again costs next to nothing.
    EXPECT_LT(sizes[4] * 10, sizes[0]);
  }
  // A whole megabyte of text in a solid stream goes to PPM by itself.
  {
    zekw::MixedStream stream(2, zekw::PpmSettings{});
    const Bytes large = text(1u << 20, 25);
    DecoderRig rig;
    EXPECT_EQ(rig.run(stream.compress(t1, false), t1.size(), false), t1);
    EXPECT_EQ(rig.run(stream.compress(large, false), large.size(), true), large);
    EXPECT_EQ(stream.ppmBytes(), large.size());
  }
  // Mixed within and between files: PPM parts, then LZ, in turn.
  zekw::LzState lz(3);
  zekw::PpmPartCoder ppm(6, 2);
  DecoderRig rig;
  for (int i = 0; i < 6; i++) {
    Bytes data = concat({text(30000, 30 + i), binary(20000, 40 + i)});
    std::vector<ForeignPart> parts;
    if (i % 3 == 0) parts = {{0, 30000}};
    if (i % 3 == 1) parts = {{30000, 20000}};
    Bytes packed = lz.compress(data, false, &ppm, parts);
    EXPECT_EQ(rig.run(packed, data.size(), i > 0), data) << "file " << i;
  }
}

TEST(PpmCompress, FilterRecordsGoInsidePpmBlocks) {
  // Machine code with its E8 filter blocks, and a filter block cut by the
  // parts' edges: the record goes with the block's first byte, in whichever
  // block that is.
  const Bytes code = elfWithCalls(600000, 51);
  zekw::PpmSettings always{zekw::PpmUse::Always, 6, 4};
  Bytes ppmOnly = zekw::compressMixed(code, 2, always, nullptr, true);
  EXPECT_EQ(lztest::decodeOnce(ppmOnly, code.size()), code);
  EXPECT_LT(ppmOnly.size(), zekw::compressMixed(code, 2, always, nullptr, false).size());

  Bytes cut = packWithParts(code, {{100000, 150000}, {400000, 123457}}, 2, true);
  EXPECT_EQ(lztest::decodeOnce(cut, code.size()), code);
}

TEST(PpmCompress, LongRepeatsAreSentAsMatches) {
  // A model too small to remember the first copy (1 MB at order 16): the
  // second copy still costs little.
  const Bytes once = ppmtest::concat({ppmtest::text(300000, 61), ppmtest::noise(100000, 62)});
  const Bytes twice = ppmtest::concat({once, once});
  Bytes one = zekw::compressPpm(once, 16, 1);
  Bytes two = zekw::compressPpm(twice, 16, 1);
  EXPECT_LT(two.size(), one.size() + one.size() / 10);
  EXPECT_EQ(lztest::decodeOnce(two, twice.size()), twice);
}

}  // namespace
