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
  std::vector<FilterBlock> blocks;
  if (data.size() < MinFilteredSize || data.size() > 0x7FFFFFFF) return blocks;
  StdFilterKind kind = StdFilterKind::None;
  uint32_t channels = 0;
  uint32_t blockSize = 0;
  if (isX86Executable(data.data(), data.size())) {
    kind = StdFilterKind::E8;
    blockSize = MaxE8Block;
  } else if ((channels = chooseDeltaChannels(data.data(), data.size())) != 0) {
    kind = StdFilterKind::Delta;
    blockSize = MaxDeltaBlock / channels * channels;
  } else {
    return blocks;
  }
  for (size_t at = 0; at < data.size(); at += blockSize) {
    FilterBlock b;
    b.offset = static_cast<uint32_t>(at);
    b.length = static_cast<uint32_t>(std::min<size_t>(blockSize, data.size() - at));
    b.kind = kind;
    b.channels = channels;
    blocks.push_back(b);
  }
  return blocks;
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
