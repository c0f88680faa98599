#include "pack/filterplan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack/filterasm.h"
#include "pack/lzcompress.h"

namespace zekw {

namespace {

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Order-0 entropy in bits per byte.
double entropy(const uint32_t* counts, size_t total) {
  if (total == 0) return 8;
  double h = 0;
  for (int i = 0; i < 256; i++) {
    if (counts[i] == 0) continue;
    double p = static_cast<double>(counts[i]) / static_cast<double>(total);
    h -= p * std::log2(p);
  }
  return h;
}

constexpr uint32_t DeltaChoices[] = {1, 2, 3, 4, 6, 8, 12, 16};
// Below this a file is not worth a filter record and its trial.
constexpr size_t MinFilteredSize = 4096;
constexpr size_t SampleSize = 128 * 1024;

uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Below this a region is not worth its filter record.
constexpr uint64_t MinRegionSize = 256;
// Code sections this close together are one region (alignment padding).
constexpr uint64_t CodeGapJoined = 64;

struct Region {
  uint64_t offset;
  uint64_t length;
  StdFilterKind kind;
  uint32_t channels;
};

// The sorted table of an unwinding index (.eh_frame_hdr): pairs of
// 32-bit addresses after a 12-byte header, when its encodings are the
// usual ones; its length in bytes, or 0.
uint64_t unwindTableLength(const uint8_t* d, uint64_t size) {
  if (size < 12 || d[0] != 1 || (d[1] & 0x0F) != 0x0B || d[2] != 0x03 || d[3] != 0x3B) return 0;
  uint64_t pairs = le32(d + 8);
  return std::min(pairs * 8, (size - 12) / 8 * 8);
}

// The regions of a little-endian ELF file at base in the data by its
// section headers: code for x86 (E8), tables of fixed-size records
// (symbols, relocations: Delta by the record size) and the unwinding
// index's table (Delta by its pairs). False when the file is not such an
// ELF file or its section table does not lie in it.
bool elfRegions(const uint8_t* d, uint64_t n, uint64_t base, std::vector<Region>& out) {
  if (n < 52 || std::memcmp(d, "\x7F" "ELF", 4) != 0 || d[5] != 1) return false;
  const bool wide = d[4] == 2;
  if ((!wide && d[4] != 1) || (wide && n < 64)) return false;
  auto word = [&](const uint8_t* p) { return wide ? le64(p) : le32(p); };
  const int w = wide ? 8 : 4;  // the size of addresses and offsets
  const uint32_t type = le16(d + 16), machine = le16(d + 18);
  const uint64_t tableAt = word(d + 24 + 2 * w);
  const uint32_t entrySize = le16(d + 0x2E + 3 * (w - 4));
  const uint32_t count = le16(d + 0x30 + 3 * (w - 4));
  const uint32_t namesIndex = le16(d + 0x32 + 3 * (w - 4));
  if (entrySize < 16 + 6u * w || count == 0 || tableAt >= n || (n - tableAt) / entrySize < count) return false;
  auto header = [&](uint32_t i) { return d + tableAt + static_cast<uint64_t>(i) * entrySize; };
  // The section names, for the one section known by its name only.
  uint64_t namesAt = 0, namesSize = 0;
  if (namesIndex < count) {
    namesAt = word(header(namesIndex) + 8 + 2 * w);
    namesSize = word(header(namesIndex) + 8 + 3 * w);
    if (namesAt >= n || n - namesAt < namesSize) namesSize = 0;
  }
  auto named = [&](const uint8_t* h, const char* name) {
    uint64_t at = le32(h);
    size_t length = std::strlen(name) + 1;
    return at < namesSize && namesSize - at >= length && std::memcmp(d + namesAt + at, name, length) == 0;
  };
  // Calls in a relocatable object are mostly still unresolved (zero):
  // turned into absolute targets they would all differ.
  const bool x86Code = (machine == 3 || machine == 62) && type != 1;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* h = header(i);
    const uint32_t kind = le32(h + 4);
    const uint64_t flags = word(h + 8);
    const uint64_t offset = word(h + 8 + 2 * w), size = word(h + 8 + 3 * w);
    const uint64_t record = word(h + 16 + 5 * w);
    if (kind == 0 || kind == 8 /* no bits in the file */ || size == 0 || offset >= n || n - offset < size) continue;
    if ((flags & 0x4) != 0) {  // executable
      if (x86Code) out.push_back({base + offset, size, StdFilterKind::E8, 0});
    } else if ((flags & 0x30) == 0 /* not merged constants or strings */ && record >= 4 && record <= 32 &&
               size >= MinRegionSize && size % record == 0) {
      out.push_back({base + offset, size, StdFilterKind::Delta, static_cast<uint32_t>(record)});
    } else if (size >= MinRegionSize && named(h, ".eh_frame_hdr")) {
      if (uint64_t length = unwindTableLength(d + offset, size))
        out.push_back({base + offset + 12, length, StdFilterKind::Delta, 8});
    }
  }
  return true;
}

// The code sections of a PE image for i386 or x86-64 (E8). False when
// the data is no such image or its section table does not lie in it.
bool peRegions(const uint8_t* d, uint64_t n, std::vector<Region>& out) {
  if (d[0] != 'M' || !isX86Executable(d, n)) return false;
  const uint64_t pe = le32(d + 0x3C);  // inside the file, with its signature
  if (n - pe < 24) return false;
  const uint32_t count = le16(d + pe + 6);
  const uint64_t tableAt = pe + 24 + le16(d + pe + 20);
  if (tableAt > n || (n - tableAt) / 40 < count) return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* h = d + tableAt + 40 * static_cast<uint64_t>(i);
    const uint64_t size = le32(h + 16), offset = le32(h + 20);
    const uint32_t flags = le32(h + 36);
    if (size == 0 || offset >= n || n - offset < size) continue;
    if ((flags & 0x20000020) != 0) out.push_back({offset, size, StdFilterKind::E8, 0});  // code, executable
  }
  return true;
}

// The ELF members of an ar archive (static libraries), each by its
// sections. False when the data is no such archive.
bool archiveRegions(const uint8_t* d, uint64_t n, std::vector<Region>& out) {
  if (n < 8 || std::memcmp(d, "!<arch>\n", 8) != 0) return false;
  uint64_t at = 8;
  while (n - at >= 60) {
    uint64_t size = 0;
    const uint8_t* field = d + at + 48;
    for (int i = 0; i < 10 && field[i] >= '0' && field[i] <= '9'; i++) size = size * 10 + (field[i] - '0');
    at += 60;
    if (size > n - at) break;
    elfRegions(d + at, size, at, out);
    at += size + (size & 1);
    if (at > n) break;
  }
  return true;
}

// Filter blocks from regions: in order, without overlaps, near code
// regions joined, the short ones left out, each cut to the longest block
// its filter takes.
std::vector<FilterBlock> blocksOf(std::vector<Region>& regions) {
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.offset < b.offset; });
  std::vector<Region> joined;
  for (const Region& r : regions) {
    if (!joined.empty()) {
      Region& last = joined.back();
      uint64_t lastEnd = last.offset + last.length;
      if (r.offset < lastEnd) continue;  // overlapping sections: the first one counts
      bool join = r.kind == last.kind && r.channels == last.channels &&
                  (r.kind == StdFilterKind::E8 ? r.offset - lastEnd <= CodeGapJoined : r.offset == lastEnd);
      if (join) {
        last.length = r.offset + r.length - last.offset;
        continue;
      }
    }
    joined.push_back(r);
  }
  std::vector<FilterBlock> blocks;
  for (const Region& r : joined) {
    if (r.length < MinRegionSize) continue;
    uint64_t most = r.kind == StdFilterKind::E8 ? MaxE8Block : MaxDeltaBlock / r.channels * r.channels;
    for (uint64_t at = 0; at < r.length; at += most) {
      FilterBlock b;
      b.offset = static_cast<uint32_t>(r.offset + at);
      b.length = static_cast<uint32_t>(std::min(most, r.length - at));
      b.kind = r.kind;
      b.channels = r.channels;
      blocks.push_back(b);
    }
  }
  return blocks;
}

}  // namespace

// PE images for i386 and x86-64, and little-endian ELF files for the same.
bool isX86Executable(const uint8_t* d, size_t n) {
  if (n >= 0x40 && d[0] == 'M' && d[1] == 'Z') {
    uint32_t pe = le32(d + 0x3C);
    if (pe < n && n - pe >= 6 && std::memcmp(d + pe, "PE\0\0", 4) == 0) {
      uint32_t machine = le16(d + pe + 4);
      return machine == 0x14C || machine == 0x8664;
    }
    return false;
  }
  if (n >= 20 && std::memcmp(d, "\x7F" "ELF", 4) == 0 && d[5] == 1) {
    uint32_t machine = le16(d + 18);
    return machine == 3 || machine == 62;
  }
  return false;
}

// The entropy of each channel's differences, against the bytes' own, picks
// a candidate; a trial compression of a sample decides, because LZ finds
// repeats that entropy does not see.
uint32_t chooseDeltaChannels(const uint8_t* data, size_t size) {
  if (size < MinFilteredSize) return 0;
  size_t sampleSize = std::min(size, SampleSize);
  const uint8_t* sample = data + (size - sampleSize) / 2;
  uint32_t counts[256] = {};
  for (size_t i = 0; i < sampleSize; i++) counts[sample[i]]++;
  double best = entropy(counts, sampleSize);
  double plain = best;
  uint32_t chosen = 0;
  for (uint32_t c : DeltaChoices) {
    if (c * 16 > sampleSize) break;
    uint32_t dc[256] = {};
    for (size_t i = c; i < sampleSize; i++) dc[static_cast<uint8_t>(sample[i - c] - sample[i])]++;
    double h = entropy(dc, sampleSize - c);
    if (h < best - 0.05) {
      best = h;
      chosen = c;
    }
  }
  if (chosen == 0 || best > plain - 0.5) return 0;
  size_t trialSize = sampleSize / chosen * chosen;
  Bytes raw(sample, sample + trialSize);
  Bytes delta;
  for (size_t at = 0; at < trialSize;) {
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(MaxDeltaBlock / chosen * chosen, trialSize - at));
    Bytes part = encodeDelta(raw.data() + at, len, chosen);
    delta.insert(delta.end(), part.begin(), part.end());
    at += len;
  }
  size_t plainPacked = compressLz(raw, 1).size();
  size_t deltaPacked = compressLz(delta, 1).size();
  return deltaPacked * 100 < plainPacked * 97 ? chosen : 0;
}

std::vector<FilterBlock> planFilters(const Bytes& data) {
  if (data.size() < MinFilteredSize || data.size() > 0x7FFFFFFF) return {};
  // Executables and static libraries by their sections; without a section
  // table an executable is filtered whole, as below.
  std::vector<Region> regions;
  if (archiveRegions(data.data(), data.size(), regions) || elfRegions(data.data(), data.size(), 0, regions) ||
      peRegions(data.data(), data.size(), regions))
    if (!regions.empty()) return blocksOf(regions);
  if (isX86Executable(data.data(), data.size())) {
    regions.push_back({0, data.size(), StdFilterKind::E8, 0});
  } else if (uint32_t channels = chooseDeltaChannels(data.data(), data.size())) {
    regions.push_back({0, data.size(), StdFilterKind::Delta, channels});
  } else {
    return {};
  }
  return blocksOf(regions);
}

Bytes applyFilters(const Bytes& data, std::vector<FilterBlock>& blocks) {
  Bytes out = data;
  std::vector<FilterBlock> kept;
  for (const FilterBlock& b : blocks) {
    uint8_t* at = out.data() + b.offset;
    if (b.kind == StdFilterKind::E8 || b.kind == StdFilterKind::E8E9) {
      Bytes saved(at, at + b.length);
      if (!encodeE8(at, b.length, b.offset, b.kind == StdFilterKind::E8E9)) {
        std::memcpy(at, saved.data(), b.length);
        continue;
      }
    } else if (b.kind == StdFilterKind::Delta) {
      Bytes d = encodeDelta(at, b.length, b.channels);
      std::memcpy(at, d.data(), b.length);
    } else {
      continue;
    }
    kept.push_back(b);
  }
  blocks = kept;
  return out;
}

}  // namespace zekw
