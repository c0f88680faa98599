#include "platform/crc32.h"

#include <array>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define ZEK_CRC_FOLDING 1
#endif

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing-by-8 tables; table[0] is the classic byte-at-a-time table.
constexpr void fillTables(Tables& t) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
}

constexpr uint32_t entryOne() {
  Tables t{};
  fillTables(t);
  return t[0][1];
}
static_assert(entryOne() == 0x77073096u, "CRC-32 table");

// Filled on first use (a few microseconds), not stored in the file: 8 KB
// less for the module.
struct RuntimeTables : Tables {
  RuntimeTables() { fillTables(*this); }
};

#ifdef ZEK_CRC_FOLDING
// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// lanes, then into one, and a Barrett reduction takes that to 32 bits.
// The constants are powers of x modulo the polynomial (bit-reflected):
// x^(4*128+32), x^(4*128-32) for the four lanes, x^(128+32), x^(128-32) for
// one lane, x^64 for the last 64 bits, then the polynomial and floor(x^64 /
// polynomial). length: at least 64; a multiple of 16 is taken, the rest
// left to the caller.
#define ZEK_FOLDING_TARGET __attribute__((target("pclmul,sse2")))
ZEK_FOLDING_TARGET inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
ZEK_FOLDING_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The stack may be aligned to 4 bytes only where the system calls in.
ZEK_FOLDING_TARGET __attribute__((force_align_arg_pointer)) uint32_t foldCrc(uint32_t crc, const uint8_t*& p,
                                                                            size_t& length) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = fold(x1, k3k4, load(p));
  // 128 bits to 64.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool canFold() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}
#endif

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  static const RuntimeTables kTables;
  const auto* p = static_cast<const uint8_t*>(data);
#ifdef ZEK_CRC_FOLDING
  static const bool folding = canFold();
  if (folding && length >= 64) crc = foldCrc(crc, p, length);
#endif
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length)
    crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;  // little-endian hosts only (x86)
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
  }
  for (; length > 0; --length) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
