// Writes seed inputs for lz_fuzz: streams from the compressor at every
// level over small varied data, single entries and solid pairs.
//   make_seeds OUTDIR
#include <cstdio>
#include <random>
#include <string>

#include "pack/lzcompress.h"

using zekw::Bytes;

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

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  std::mt19937 rng(5);
  std::vector<Bytes> data;
  std::string text = "the window of the archive, the table of the block; a match at a distance. ";
  for (int i = 0; i < 5; i++) text += text.substr(0, 40 + 7 * i);
  data.push_back(Bytes(text.begin(), text.end()));
  Bytes runs;
  for (int i = 0; i < 20; i++) runs.insert(runs.end(), 20 + i * 13, static_cast<uint8_t>(i * 37));
  data.push_back(runs);
  Bytes records;
  for (uint32_t i = 0; i < 300; i++)
    for (int k = 0; k < 8; k++) records.push_back(static_cast<uint8_t>(k < 4 ? (0x1000 + i * 16) >> (8 * k) : rng() % 4));
  data.push_back(records);
  Bytes noise(600);
  for (auto& x : noise) x = static_cast<uint8_t>(rng());
  data.push_back(noise);
  data.push_back(Bytes{});
  int n = 0;
  for (int level = zekw::MinLevel; level <= zekw::MaxLevel; level++) {
    for (size_t i = 0; i < data.size(); i++) {
      Bytes packed = zekw::compressLz(data[i], level);
      writeSeed(dir + "/single-" + std::to_string(n++), 0, packed, {}, data[i].size());
    }
    zekw::LzState solid(level);
    Bytes a = solid.compress(data[0]);
    Bytes b = solid.compress(data[2]);
    writeSeed(dir + "/solid-" + std::to_string(n++), 1, a, b, data[0].size());
  }
  std::printf("%d seeds\n", n);
  return 0;
}
