// Writes seed inputs for lz_fuzz: streams from the compressor at every
// level over small varied data, single entries and solid pairs; or for
// ppm_fuzz: PPM blocks at several orders, with escape codes, solid pairs.
//   make_seeds OUTDIR [lz|ppm]
#include <cstdio>
#include <random>
#include <string>

#include "pack/lzcompress.h"
#include "pack/ppmcompress.h"

using zekw::Bytes;

// Builds lz_fuzz's layout: flags, the expected size as 3 little-endian bytes, the first stream's
// size as 2 bytes, then both streams. Larger values are cut: a first stream of 70000 bytes records
// 70000 mod 65536 = 4464.
static void writeSeed(const std::string& path, int flags, const Bytes& a, const Bytes& b, size_t expected) {
  Bytes out = {static_cast<uint8_t>(flags), static_cast<uint8_t>(expected), static_cast<uint8_t>(expected >> 8),
               static_cast<uint8_t>(expected >> 16), static_cast<uint8_t>(a.size()), static_cast<uint8_t>(a.size() >> 8)};
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

// ppm_fuzz's layout: flags, escape, expected size, the first entry's size,
// the first entry's coder bytes (after the header the target writes), the
// second entry whole.
static void writePpmSeed(const std::string& path, int order, int escape, const Bytes& first, const Bytes& second,
                         size_t expected) {
  // Turns the order into the header's 5-bit code: order 2 gives 1, 16 gives 15, and 64 gives (64 -
  // 16) / 3 + 15 = 31.
  int code = order <= 16 ? order - 1 : (order - 16) / 3 + 15;
  // The coder's block header has 3 bytes when an escape byte is written (escape not 2), else 2.
  // ppm_fuzz writes these bytes itself, so they are cut from the first entry only.
  size_t header = escape != 2 ? 3 : 2;
  Bytes body(first.begin() + static_cast<long>(header), first.end());
  // Bit 6 tells the target to write the escape byte, and bit 5 asks for a solid second entry.
  int flags = code | (escape != 2 ? 0x40 : 0) | (second.empty() ? 0 : 0x20);
  Bytes out = {static_cast<uint8_t>(flags), static_cast<uint8_t>(escape), static_cast<uint8_t>(expected),
               static_cast<uint8_t>(expected >> 8), static_cast<uint8_t>(expected >> 16),
               static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), second.begin(), second.end());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

// Writes one single-entry seed for each order and data set, each from a new coder with its own
// escape choice, then one two-entry seed: 5 × 5 + 1 = 26 files.
static int ppmSeeds(const std::string& dir, const std::vector<Bytes>& data) {
  int n = 0;
  for (int order : {2, 4, 6, 16, 64}) {
    for (size_t i = 0; i < data.size(); i++) {
      int escape = zekw::chooseEscape(data[i].data(), data[i].size());
      zekw::PpmCoder coder(order, 1);
      Bytes first;
      coder.beginBlock(first, escape);
      zekw::packPpmBytes(coder, data[i].data(), 0, data[i].size());
      coder.endFile();
      writePpmSeed(dir + "/single-" + std::to_string(n++), order, escape, first, {}, data[i].size());
    }
  }
  // Every escape code, and a solid second entry that continues the model.
  zekw::PpmCoder coder(6, 1);
  Bytes first, second;
  coder.beginBlock(first, 7);
  for (uint8_t b : data[0]) coder.literal(b);
  coder.match(40, 30);
  coder.run(20);
  coder.filterRecord({0x80, 0x01});  // program 0 named, no code: refused
  coder.literal(7);
  coder.endFile();
  // The second entry keeps its own block header, since writePpmSeed passes it whole.
  coder.beginBlock(second, 7);
  for (uint8_t b : data[2]) coder.literal(b);
  coder.endFile();
  writePpmSeed(dir + "/codes-" + std::to_string(n++), 6, 7, first, second, data[0].size() + 200);
  std::printf("%d seeds\n", n);
  return 0;
}

int main(int argc, char** argv) {
  // Without OUTDIR the program ends with status 2 and writes nothing.
  if (argc < 2) return 2;
  std::string dir = argv[1];
  // Any second argument other than ppm selects the LZ seeds.
  bool ppm = argc > 2 && std::string(argv[2]) == "ppm";
  // A fixed seed makes every run write identical files.
  std::mt19937 rng(5);
  std::vector<Bytes> data;
  std::string text = "the window of the archive, the table of the block; a match at a distance. ";
  // Each pass appends a prefix of 40, 47, 54, 61 and then 68 bytes, so later text repeats earlier
  // text at varied distances.
  for (int i = 0; i < 5; i++) text += text.substr(0, 40 + 7 * i);
  data.push_back(Bytes(text.begin(), text.end()));
  Bytes runs;
  // Gives 20 runs of lengths 20, 33, ... up to 267, with byte values i × 37 taken mod 256.
  for (int i = 0; i < 20; i++) runs.insert(runs.end(), 20 + i * 13, static_cast<uint8_t>(i * 37));
  data.push_back(runs);
  Bytes records;
  // Builds 300 eight-byte records: a little-endian 32-bit value 0x1000 + 16 × i, then four random
  // bytes in 0..3.
  for (uint32_t i = 0; i < 300; i++)
    for (int k = 0; k < 8; k++) records.push_back(static_cast<uint8_t>(k < 4 ? (0x1000 + i * 16) >> (8 * k) : rng() % 4));
  data.push_back(records);
  Bytes noise(600);
  for (auto& x : noise) x = static_cast<uint8_t>(rng());
  data.push_back(noise);
  // The empty set gives seeds with an expected size of zero.
  data.push_back(Bytes{});
  if (ppm) return ppmSeeds(dir, data);
  int n = 0;
  for (int level = zekw::MinLevel; level <= zekw::MaxLevel; level++) {
    for (size_t i = 0; i < data.size(); i++) {
      Bytes packed = zekw::compressLz(data[i], level);
      writeSeed(dir + "/single-" + std::to_string(n++), 0, packed, {}, data[i].size());
    }
    // One LzState compresses both pieces, so b continues a's stream. Flag 1 marks the second entry
    // solid, and lz_fuzz uses the single expected size written, data[0]'s, for both entries.
    zekw::LzState solid(level);
    Bytes a = solid.compress(data[0]);
    Bytes b = solid.compress(data[2]);
    writeSeed(dir + "/solid-" + std::to_string(n++), 1, a, b, data[0].size());
  }
  std::printf("%d seeds\n", n);
  return 0;
}
