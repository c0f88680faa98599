// The standard filters: programs the compressor uses again and again, known
// by length and CRC-32, run as plain loops instead of interpreted code. They
// run over every filtered byte, so each is one tight pass over the block.
//
// Data starts at memory 0 and n = R4 is the block length. The block length
// is compared as unsigned: a length with the top bit set is too long, which
// keeps every loop below inside the memory.
#include <cstring>

#include "platform/crc32.h"
#include "unpack/filtervm.h"

namespace {

// Limits above which a filter leaves its block alone: the in-place filters
// must not reach the global area, the others write their output right
// after the block.
constexpr uint32_t InPlaceLimit = VmGlobalAddr;
constexpr uint32_t CopyLimit = VmGlobalAddr / 2;
static_assert(CopyLimit == 0x1E000);

inline void setResultPos(uint8_t* mem, uint32_t pos) { vmStore32(mem + VmGlobalAddr + VmGlobalResultPos, pos); }
inline void setResultSize(uint8_t* mem, uint32_t size) { vmStore32(mem + VmGlobalAddr + VmGlobalResultSize, size); }

// Every value these filters take the magnitude of is small.
inline int32_t absInt(int32_t v) { return v < 0 ? -v : v; }
inline uint32_t absOf(int32_t v) { return static_cast<uint32_t>(absInt(v)); }

// x86 CALL (and JMP) targets back from absolute to relative; p is the
// output position of the block.
template <bool WithE9>
void filterE8(uint8_t* mem, uint32_t n, uint32_t p) {
  constexpr uint32_t FileSize = 0x1000000;
  if (n >= InPlaceLimit || n < 4) return;
  const uint32_t end = n - 4;  // the last four bytes are never an opcode
  // Over stretches without an opcode byte a word at a time: E8 (and E9,
  // which setting the low bit makes equal to it) becomes a zero byte.
  constexpr uint32_t Ones = 0x01010101u;
  constexpr uint32_t Opcode = (WithE9 ? 0xE9 : 0xE8) * Ones;
  for (uint32_t i = 0; i < end;) {
    while (i + 4 <= end) {
      uint32_t w = vmLoad32(mem + i);
      if (WithE9) w |= Ones;
      w ^= Opcode;
      if (((w - Ones) & ~w & (Ones << 7)) != 0) break;
      i += 4;
    }
    if (i >= end) break;
    uint8_t b = mem[i++];
    if (b != 0xE8 && (!WithE9 || b != 0xE9)) continue;
    uint32_t offset = i + p;
    uint32_t addr = vmLoad32(mem + i);
    // Signed 32-bit comparisons, with wrap-around sums.
    if (static_cast<int32_t>(addr) < 0) {
      if (static_cast<int32_t>(addr + offset) >= 0) vmStore32(mem + i, addr + FileSize);
    } else if (addr < FileSize) {
      vmStore32(mem + i, addr - offset);
    }
    i += 4;
  }
}

// Reads and writes a bit field of a 16-byte bundle through the 32-bit
// little-endian word at its first byte.
inline uint32_t bundleBits(const uint8_t* bundle, uint32_t pos, uint32_t bits) {
  return (vmLoad32(bundle + pos / 8) >> (pos % 8)) & ((1u << bits) - 1);
}
inline void setBundleBits(uint8_t* bundle, uint32_t pos, uint32_t bits, uint32_t value) {
  uint32_t mask = ((1u << bits) - 1) << (pos % 8);
  uint32_t word = vmLoad32(bundle + pos / 8);
  vmStore32(bundle + pos / 8, (word & ~mask) | ((value << (pos % 8)) & mask));
}

// IA-64 branch targets, one bundle of three instruction slots per 16 bytes.
void filterItanium(uint8_t* mem, uint32_t n, uint32_t r6) {
  // Slots that can hold a branch, by bundle template.
  static const uint8_t SlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (n >= InPlaceLimit || n < 21) return;
  uint32_t p = r6 >> 4;
  // A field of the last slot reaches three bytes past its bundle.
  for (uint32_t i = 0; i < n - 21; i += 16, p++) {
    uint8_t* bundle = mem + i;
    int t = (bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t m = SlotMasks[t];
    for (uint32_t s = 0; m != 0; s++, m >>= 1) {
      if ((m & 1) == 0) continue;
      uint32_t q = 41 * s + 5;
      if (bundleBits(bundle, q + 37, 4) != 5) continue;
      setBundleBits(bundle, q + 13, 20, (bundleBits(bundle, q + 13, 20) - p) & 0xFFFFF);
    }
  }
}

// Interleaved channels of byte differences; output after the block.
void filterDelta(uint8_t* mem, uint32_t n, uint32_t r0) {
  setResultPos(mem, n);
  if (n >= CopyLimit) return;
  const int32_t channels = static_cast<int32_t>(r0);
  if (channels <= 0) return;
  // Channels beyond the block length have no bytes: stop there instead of
  // counting up to a hostile channel number.
  const uint32_t c = static_cast<uint32_t>(channels);
  const uint32_t used = c < n ? c : n;
  const uint8_t* src = mem;
  const uint32_t border = 2 * n;
  for (uint32_t j = 0; j < used; j++) {
    uint8_t prev = 0;
    for (uint32_t d = n + j; d < border; d += c) {
      prev = static_cast<uint8_t>(prev - *src++);
      mem[d] = prev;
    }
  }
}

// Of the left neighbour and the two bytes a, b of the row above, the one
// closest to left + a - b.
inline int32_t predictPixel(int32_t prev, int32_t a, int32_t b) {
  int32_t pa = absInt(a - b);             // |guess - prev|
  int32_t pb = absInt(prev - b);          // |guess - a|
  int32_t pc = absInt(prev + a - 2 * b);  // |guess - b|
  return pa <= pb && pa <= pc ? prev : pb <= pc ? a : b;
}

// Three colour channels predicted from the pixels above, then the red and
// blue channels taken relative to green.
void filterRgb(uint8_t* mem, uint32_t n, uint32_t r0, uint32_t r1) {
  setResultPos(mem, n);
  const int32_t greenPos = static_cast<int32_t>(r1);
  if (n >= CopyLimit || greenPos < 0) return;
  const uint32_t width = r0 - 3;  // back from a byte to byte a above it; b is 3 further back
  const uint8_t* src = mem;
  uint8_t* out = mem + n;
  if (static_cast<int32_t>(width) >= 0 && width < n) {
    // An image: the pixels above are bytes already made, from index
    // width + 3 on.
    for (uint32_t j = 0; j < 3; j++) {
      int32_t prev = 0;
      uint32_t i = j;
      for (; i < width + 3 && i < n; i += 3) {
        prev = (prev - *src++) & 0xFF;
        out[i] = static_cast<uint8_t>(prev);
      }
      for (; i < n; i += 3) {
        const uint8_t* up = out + i - width;
        prev = (predictPixel(prev, up[0], up[-3]) - *src++) & 0xFF;
        out[i] = static_cast<uint8_t>(prev);
      }
    }
  } else {
    // A width below 3 or beyond the block (hostile): the pixels above lie at
    // or past the byte being made, or far away; reads are masked like any
    // other address.
    for (uint32_t j = 0; j < 3; j++) {
      int32_t prev = 0;
      for (uint32_t i = j; i < n; i += 3) {
        int32_t predicted = prev;
        uint32_t u = i - width;
        if (static_cast<int32_t>(u) >= 3)
          predicted = predictPixel(prev, mem[(n + u) & VmMemoryMask], mem[(n + u - 3) & VmMemoryMask]);
        prev = (predicted - *src++) & 0xFF;
        out[i] = static_cast<uint8_t>(prev);
      }
    }
  }
  for (uint32_t i = static_cast<uint32_t>(greenPos); i + 2 < n; i += 3) {
    uint8_t green = out[i + 1];
    out[i] = static_cast<uint8_t>(out[i] + green);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + green);
  }
}

// Sound samples: an adaptive linear predictor per channel whose three
// weights follow the smallest recent prediction error.
void filterAudio(uint8_t* mem, uint32_t n, uint32_t r0) {
  setResultPos(mem, n);
  if (n >= CopyLimit) return;
  const int32_t channels = static_cast<int32_t>(r0);
  if (channels <= 0) return;
  const uint32_t c = static_cast<uint32_t>(channels);
  const uint32_t used = c < n ? c : n;
  const uint8_t* src = mem;
  uint8_t* out = mem + n;
  for (uint32_t j = 0; j < used; j++) {
    // All values stay small (bytes, their differences, weights of ±17), so
    // plain int arithmetic cannot overflow.
    int32_t prev = 0, delta = 0, d1 = 0, d2 = 0, d3 = 0;
    int32_t k[3] = {};  // weights of d1, d2, d3
    uint32_t err[7] = {};
    uint32_t t = 0;
    for (uint32_t i = j; i < n; i += c, t++) {
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      int32_t predicted = ((8 * prev + k[0] * d1 + k[1] * d2 + k[2] * d3) >> 3) & 0xFF;
      uint32_t b = *src++;
      int32_t v = predicted - static_cast<int32_t>(b);
      out[i] = static_cast<uint8_t>(v);
      delta = static_cast<int8_t>(static_cast<uint8_t>(v - prev));
      prev = v;

      int32_t e = 8 * static_cast<int8_t>(b);
      err[0] += absOf(e);
      err[1] += absOf(e - d1);
      err[2] += absOf(e + d1);
      err[3] += absOf(e - d2);
      err[4] += absOf(e + d2);
      err[5] += absOf(e - d3);
      err[6] += absOf(e + d3);
      if ((t & 31) == 0) {
        uint32_t best = 0;
        for (uint32_t m = 1; m < 7; m++)
          if (err[m] < err[best]) best = m;
        std::memset(err, 0, sizeof(err));
        // Sums 1, 3, 5 lower a weight, 2, 4, 6 raise it; weights stay in -17..16.
        if (best != 0) {
          int32_t& w = k[(best - 1) / 2];
          if (best & 1) {
            if (w >= -16) w--;
          } else if (w < 16) {
            w++;
          }
        }
      }
    }
  }
}

// Text whose upper-case letters were written as 2 and the lower-case
// letter; 2 itself as 2, 2. The result is shorter than the block.
void filterUpcase(uint8_t* mem, uint32_t n) {
  if (n >= CopyLimit) return;
  uint32_t s = 0, d = n;
  while (s < n) {
    uint8_t b = mem[s++];
    if (b == 2) {
      // A 2 that ends the block takes the byte after it, inside the memory.
      b = mem[s++];
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[d++] = b;
  }
  setResultSize(mem, d - n);
  setResultPos(mem, n);
}

struct StdProgram {
  uint32_t length;
  uint32_t crc;
  StdFilterKind kind;
};
constexpr StdProgram StdPrograms[] = {
    {53, 0xAD576887, StdFilterKind::E8},       {57, 0x3CD7E57E, StdFilterKind::E8E9},
    {120, 0x3769893F, StdFilterKind::Itanium}, {29, 0x0E06077D, StdFilterKind::Delta},
    {149, 0x1C2C5DC8, StdFilterKind::Rgb},     {216, 0xBC85E701, StdFilterKind::Audio},
    {40, 0x46B9C560, StdFilterKind::Upcase},
};

}  // namespace

StdFilterKind FilterVm::recognizeStandard(const uint8_t* code, uint32_t length) {
  bool lengthKnown = false;
  for (const StdProgram& s : StdPrograms) lengthKnown |= s.length == length;
  if (!lengthKnown) return StdFilterKind::None;
  uint32_t crc = crc32Of(code, length);
  for (const StdProgram& s : StdPrograms)
    if (s.length == length && s.crc == crc) return s.kind;
  return StdFilterKind::None;
}

void FilterVm::runStandard(StdFilterKind kind) {
  const uint32_t n = registers[4];
  switch (kind) {
    case StdFilterKind::E8:
      filterE8<false>(memory, n, registers[6]);
      break;
    case StdFilterKind::E8E9:
      filterE8<true>(memory, n, registers[6]);
      break;
    case StdFilterKind::Itanium:
      filterItanium(memory, n, registers[6]);
      break;
    case StdFilterKind::Delta:
      filterDelta(memory, n, registers[0]);
      break;
    case StdFilterKind::Rgb:
      filterRgb(memory, n, registers[0], registers[1]);
      break;
    case StdFilterKind::Audio:
      filterAudio(memory, n, registers[0]);
      break;
    case StdFilterKind::Upcase:
      filterUpcase(memory, n);
      break;
    default:
      break;
  }
}
