// Helpers for the PPM tests: reproducible data of the kinds the model meets
// (text, structured binary, noise), and the independent PPMd codec of
// python3-ppmd, run as a separate process.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace ppmtest {

using Bytes = std::vector<uint8_t>;

// English-like prose: a small vocabulary drawn with a skewed distribution,
// sentences, commas and lines of about 70 characters.
inline Bytes text(size_t n, unsigned seed) {
  static const char* const words[] = {
      "the",      "of",       "and",     "to",      "in",       "a",        "is",      "that",    "for",
      "it",       "as",       "was",     "with",    "be",       "by",       "on",      "not",     "he",
      "this",     "are",      "or",      "his",     "from",     "at",       "which",   "but",     "have",
      "an",       "had",      "they",    "you",     "were",     "their",    "one",     "all",     "we",
      "can",      "her",      "has",     "there",   "been",     "if",       "more",    "when",    "will",
      "would",    "who",      "so",      "no",      "archive",  "window",   "decoder", "context", "symbol",
      "frequency", "model",   "memory",  "escape",  "block",    "stream",   "header",  "installer", "folder",
      "program",  "entry",    "volume",  "password", "table",   "length",   "distance", "filter", "order",
      "between",  "through",  "because", "without", "another",  "different", "however", "therefore"};
  constexpr size_t count = sizeof(words) / sizeof(words[0]);
  std::mt19937 rng(seed);
  std::string s;
  size_t line = 0;
  bool capital = true;
  while (s.size() < n) {
    // Skewed: small indices far more often.
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    size_t w = static_cast<size_t>(u * u * u * count) % count;
    std::string word = words[w];
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capital = false;
    if (line + word.size() > 70) {
      s += '\n';
      line = 0;
    } else if (line > 0) {
      s += ' ';
      line++;
    }
    s += word;
    line += word.size();
    uint32_t r = rng() % 16;
    if (r == 0) {
      s += '.';
      capital = true;
    } else if (r == 1) {
      s += ',';
    }
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Structured binary: fixed records with counters, small numbers, flags and
// names, now and then a stretch of machine-code-like bytes.
inline Bytes binary(size_t n, unsigned seed) {
  static const char* const names[] = {"setup.exe", "readme.txt", "data.bin", "lib", "icon.ico"};
  std::mt19937 rng(seed);
  Bytes b;
  uint32_t id = 1000;
  while (b.size() < n) {
    if (rng() % 8 == 0) {
      for (int i = 0; i < 64; i++) b.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0xE8 : rng() & 0x3F));
      continue;
    }
    id += 1 + rng() % 3;
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(id >> (8 * i)));
    uint16_t small = static_cast<uint16_t>(rng() % 300);
    b.push_back(static_cast<uint8_t>(small));
    b.push_back(static_cast<uint8_t>(small >> 8));
    b.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? 0x80 : 0));
    std::string name = names[rng() % 5];
    name.resize(12);
    b.insert(b.end(), name.begin(), name.end());
  }
  b.resize(n);
  return b;
}

inline Bytes noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() >> 24);
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

#ifndef _WIN32
// One job for the independent codec: encode data with order and memory.
struct OracleJob {
  Bytes data;
  int order;
  uint32_t megabytes;
  Bytes packed;  // filled by runOracle
};

// Encodes every job with python3-ppmd (the Debian package, under the
// system's python) in one process. False, with a message, when it could
// not run.
inline bool runOracle(std::vector<OracleJob>& jobs, std::string& message) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zek-ppm-oracle-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string list;
  for (size_t i = 0; i < jobs.size(); i++) {
    writeFile(dir / ("in" + std::to_string(i)), jobs[i].data);
    list += " " + std::to_string(jobs[i].order) + ":" + std::to_string(jobs[i].megabytes);
  }
  const std::string script =
      "import io, sys, ppmd\n"
      "d = sys.argv[1]\n"
      "for i, job in enumerate(sys.argv[2:]):\n"
      "    order, mb = map(int, job.split(':'))\n"
      "    out = io.BytesIO()\n"
      "    enc = ppmd.Ppmd7Encoder(out, order, mb << 20)\n"
      "    enc.encode(open('%s/in%d' % (d, i), 'rb').read())\n"
      "    enc.flush()\n"
      "    open('%s/out%d' % (d, i), 'wb').write(out.getvalue())\n";
  writeFile(dir / "encode.py", Bytes(script.begin(), script.end()));
  std::string command = "/usr/bin/python3 '" + (dir / "encode.py").string() + "' '" + dir.string() + "'" + list;
  int rc = std::system(command.c_str());
  bool ok = rc == 0;
  if (!ok) message = "python3-ppmd did not run (install it with scripts/setup): " + command;
  for (size_t i = 0; ok && i < jobs.size(); i++) jobs[i].packed = readFile(dir / ("out" + std::to_string(i)));
  fs::remove_all(dir);
  return ok;
}
#endif

}  // namespace ppmtest
