// zekpack's compressor against the module's decoder: round trips at every
// level, solid streams, and damaged streams that must end cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/reader.h"
#include "pack/lzcompress.h"
#include "pack/writer.h"
#include "platform/crc32.h"
#include "platform/os.h"
#include "test_lz_support.h"

namespace {

using lztest::Bytes;
using lztest::DecoderRig;

// ---- test data ----

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Words with a skewed frequency, in lines: compresses like prose.
Bytes textLike(size_t n, unsigned seed) {
  static const char* words[] = {"the",   "archive", "of",     "module",  "and",    "window", "a",
                                "file",  "is",      "data",   "install", "folder", "to",     "setup",
                                "when",  "block",   "header", "with",    "match",  "length", "distance",
                                "table", "code",    "zekpack", "bytes",  "solid",  "stream", "entry"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    uint32_t r = rng();
    s += words[(r % 28) * (r % 28) / 28];
    s += (r >> 8) % 13 == 0 ? ".\n" : " ";
    if ((r >> 16) % 97 == 0) s += std::to_string(r % 100000);
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Fixed-size records with counters, small integers and repeated fields:
// compresses like program data.
Bytes binaryLike(size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  auto rng = [&] { return static_cast<uint32_t>(engine()); };
  Bytes b;
  uint32_t counter = 0x401000;
  while (b.size() < n) {
    uint32_t fields[6] = {counter, rng() % 16, 0xE8000000u | (rng() & 0xFFFF), rng() % 3 == 0 ? rng() : 0,
                          counter ^ 0x5A5A, rng() % 256};
    for (uint32_t f : fields)
      for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(f >> (8 * i)));
    counter += 4 * (1 + rng() % 8);
  }
  b.resize(n);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> samples() {
  Bytes runs;
  for (int i = 0; i < 40; i++) runs.insert(runs.end(), static_cast<size_t>(100 + i * 137), static_cast<uint8_t>(i % 3));
  Bytes repeated = randomBytes(3000, 9);
  for (int i = 0; i < 5; i++) repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 3000);
  return {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two bytes", {0x42, 0x42}},
      {"runs", runs},
      {"text", textLike(300000, 1)},
      {"binary", binaryLike(300000, 2)},
      {"random", randomBytes(100000, 3)},
      {"repeated random block", repeated},
      // Statistics that change on the way: a new block pays off at each turn.
      {"text, random, binary, text", concat({textLike(120000, 4), randomBytes(60000, 5), binaryLike(120000, 6),
                                             textLike(60000, 7)})},
  };
}

Bytes roundTrip(const Bytes& data, int level, size_t* packedSize = nullptr) {
  Bytes packed = zekw::compressLz(data, level);
  if (packedSize) *packedSize = packed.size();
  DecoderRig rig;
  Bytes out = rig.run(packed, data.size());
  EXPECT_EQ(~rig.channel.unpackedCrc, crc32Of(data.data(), data.size()));
  return out;
}

// The match tables' storage: zeroed and whole from the first byte to the
// last, below and above the size where large pages are asked for.
TEST(LzCompress, MatchTableStorageIsZeroedAndWhole) {
  for (size_t bytes : {size_t{4}, size_t{4096}, (size_t{2} << 20) - 4, size_t{2} << 20, (size_t{2} << 20) + 4,
                       size_t{33} << 20}) {
    auto* p = static_cast<uint8_t*>(os::allocateTable(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; i += 509) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero + p[bytes - 1], 0u) << bytes;
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(p[bytes - 1], 0xA5) << bytes;
    os::freeTable(p, bytes);
  }
}

TEST(LzCompress, EveryLevelRoundTripsVariedData) {
  for (const Sample& s : samples()) {
    for (int level = zekw::MinLevel; level <= zekw::MaxLevel; level++) {
      size_t packed = 0;
      Bytes out = roundTrip(s.data, level, &packed);
      ASSERT_TRUE(out == s.data) << s.name << " level " << level;
      // Nothing grows much, and what has structure shrinks.
      EXPECT_LE(packed, s.data.size() + s.data.size() / 100 + 64) << s.name << " level " << level;
    }
  }
}

TEST(LzCompress, HigherLevelsPackSmaller) {
  Bytes data = concat({textLike(200000, 11), binaryLike(200000, 12)});
  size_t size[zekw::MaxLevel + 1] = {};
  for (int level = zekw::MinLevel; level <= zekw::MaxLevel; level++) {
    ASSERT_TRUE(roundTrip(data, level, &size[level]) == data) << level;
  }
  EXPECT_LT(size[5], size[3]);
  EXPECT_LT(size[3], size[1]);
  EXPECT_LT(size[1], data.size() / 2);
}

TEST(LzCompress, FilesLargerThanTheWindowUseDistancesUpToIt) {
  // Random data repeated at a distance just inside the window and again
  // beyond it: only the first repeat can be found.
  Bytes block = randomBytes(3u << 20, 21);
  Bytes data = concat({block, randomBytes(700000, 22), Bytes(block.begin(), block.begin() + 500000),
                       randomBytes(5u << 20, 23), Bytes(block.begin(), block.begin() + 100000)});
  for (int level : {1, 4}) {
    size_t packed = 0;
    ASSERT_TRUE(roundTrip(data, level, &packed) == data) << level;
    EXPECT_LT(packed, data.size() - 400000) << level;
    EXPECT_GT(packed, data.size() - 600000) << level;
  }
}

TEST(LzCompress, LongStreamsSlideTheirBufferAndKeepFindingMatches) {
  // Past about 16 MB the compressor drops the oldest data and moves its
  // match tables down; matches must keep working across those moves.
  Bytes block = randomBytes(300000, 24);
  Bytes data;
  for (int i = 0; i < 70; i++) {
    data.insert(data.end(), block.begin(), block.end());
    data.push_back(static_cast<uint8_t>(i));
  }
  for (int level : {1, 4}) {
    size_t packed = 0;
    ASSERT_TRUE(roundTrip(data, level, &packed) == data) << level;
    EXPECT_LT(packed, 2 * block.size()) << level;
  }
  zekw::LzState state(2);
  DecoderRig rig;
  for (int i = 0; i < 5; i++) {
    Bytes f(data.begin() + i * 4200000, data.begin() + (i + 1) * 4200000);
    ASSERT_TRUE(rig.run(state.compress(f), f.size(), i > 0) == f) << i;
  }
}

TEST(LzCompress, SolidStreamsOfManySmallFiles) {
  std::vector<Bytes> files;
  std::mt19937 rng(31);
  for (int i = 0; i < 300; i++) {
    Bytes f = textLike(50 + rng() % 2000, 100 + i % 7);
    if (i % 50 == 7) f.clear();
    if (i % 60 == 3) f = randomBytes(3000, i);
    files.push_back(f);
  }
  for (int level = zekw::MinLevel; level <= zekw::MaxLevel; level++) {
    zekw::LzState state(level);
    DecoderRig rig;
    size_t solidSize = 0, separateSize = 0;
    for (size_t i = 0; i < files.size(); i++) {
      Bytes packed = state.compress(files[i]);
      solidSize += packed.size();
      separateSize += zekw::compressLz(files[i], level).size();
      Bytes out = rig.run(packed, files[i].size(), i > 0);
      ASSERT_TRUE(out == files[i]) << "level " << level << " file " << i;
    }
    EXPECT_LT(solidSize * 2, separateSize) << level;
  }
}

// A stream that gets more than its size hint said keeps packing right: the
// level 4 and 5 trees, sized for the hint, wrap many times and must never
// take a slot of an older position for a candidate.
TEST(LzCompress, StreamLargerThanItsSizeHint) {
  Bytes data = textLike(300000, 61);
  const Bytes tail = binaryLike(100000, 62);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int level : {4, 5}) {
    zekw::LzState hinted(level, 1000);
    DecoderRig rig;
    ASSERT_TRUE(rig.run(hinted.compress(data), data.size(), false) == data) << level;
  }
}

TEST(LzCompress, SolidStreamLongerThanTheWindow) {
  zekw::LzState state(3);
  DecoderRig rig;
  Bytes earlier = textLike(1u << 20, 41);
  for (int i = 0; i < 7; i++) {
    Bytes f = i % 2 ? binaryLike(900000, 50 + i) : earlier;
    Bytes out = rig.run(state.compress(f), f.size(), i > 0);
    ASSERT_TRUE(out == f) << i;
  }
}

// Cuts and flipped bits: the decoder must end cleanly (the sanitizers watch)
// and never write more than the expected size.
TEST(LzCompress, TruncatedAndBitFlippedStreamsEndCleanly) {
  Bytes data = concat({textLike(40000, 61), binaryLike(20000, 62)});
  std::mt19937 rng(63);
  for (int level : {1, 3, 5}) {
    Bytes packed = zekw::compressLz(data, level);
    DecoderRig rig;
    for (size_t cut = 0; cut < packed.size(); cut += 1 + packed.size() / 40) {
      Bytes out = rig.run(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)), data.size());
      EXPECT_LE(out.size(), data.size());
    }
    for (int i = 0; i < 60; i++) {
      Bytes bad = packed;
      for (int k = 0; k <= i % 3; k++) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      Bytes out = rig.run(bad, data.size(), (i % 4) == 0);
      EXPECT_LE(out.size(), data.size());
    }
  }
}

// The whole road: an archive with a packed file, read back through the
// archive reader and its data channel.
TEST(LzCompress, PackedFileInAnArchiveExtractsThroughTheReader) {
  Bytes data = textLike(200000, 71);
  Bytes packed = zekw::compressLz(data, 5);
  zekw::FileSpec layout = zekw::storedFile("notes.txt", data);
  layout.packedSize = packed.size();
  layout.unpackVersion = zekw::LzUnpackVersion;
  layout.method = zekw::methodOfLevel(5);
  zekw::ArchiveBuilder b;
  b.file(layout, packed);
  b.end();
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("zek-lz-" + std::to_string(::getpid()) + ".zek");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.out.data()), static_cast<std::streamsize>(b.out.size()));
  }
  ArchiveReader reader;
  ASSERT_TRUE(reader.open(path.string().c_str(), nullptr));
  ASSERT_GT(reader.readBlock(), 0u);
  ASSERT_EQ(reader.lastBlockType, 0x74u);
  DataChannel channel;
  channel.attachFiles(&reader, nullptr);
  channel.packedLeft = reader.fileHeader.packedSize64;
  Bytes out(data.size());
  channel.setMemoryTarget(out.data(), static_cast<uint32_t>(out.size()));
  LzDecoder decoder(channel, channel);
  decoder.init();
  decoder.expectedSize = reader.fileHeader.unpackedSize64;
  decoder.decode(reader.fileHeader.unpackVersion, false);
  EXPECT_EQ(~channel.unpackedCrc, reader.fileHeader.fileCrc);
  EXPECT_TRUE(out == data);
  reader.close();
  std::filesystem::remove(path);
}

}  // namespace
