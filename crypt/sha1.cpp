/*
 * Computes SHA-1 over data fed in pieces: update gathers bytes into a 64-byte buffer and passes
 * each full block to a block transform, and finish pads the data and writes the digest. Blocks go
 * to the processor's SHA instructions when cpuid reports them, otherwise to a portable transform.
 * Whole blocks taken straight from the caller with keepInput false always use the portable
 * transform, which stores its last schedule words back over those bytes. A hash is used as init,
 * any number of update calls, finish, then wipe.
 */
#include "crypt/sha1.h"

#include <cstring>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "platform/secret.h"

namespace {

// Callers pass only n of 1, 5 or 30, so the right shift by 32 - n never reaches 32.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t loadBig(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// One 64-byte block. The schedule lives in a 16-word ring; when writeBack
// is given, the ring (words 64..79 at the end) is stored there as
// little-endian words, as the older derivation requires.
void transform(uint32_t state[5], const uint8_t* block, uint8_t* writeBack) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBig(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// Word t (t >= 16) overwrites its own slot: slots t+13, t+8, t+2 and t, taken modulo 16, hold
// words t-3, t-8, t-14 and t-16.
#define ZEK_SHA1_W(t) (w[(t) & 15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// The new a is computed from the old registers before they shift down, and b is rotated by 30 on
// its way into c.
#define ZEK_SHA1_STEP(f, k, x)                          \
  {                                                     \
    uint32_t tmp = rol(a, 5) + (f) + e + (k) + (x);     \
    e = d;                                              \
    d = c;                                              \
    c = rol(b, 30);                                     \
    b = a;                                              \
    a = tmp;                                            \
  }
#ifdef __OPTIMIZE_SIZE__
  // The module is built for size: one loop, the round function chosen
  // per step.
  for (int t = 0; t < 80; ++t) {
    uint32_t x = t < 16 ? w[t] : ZEK_SHA1_W(t);
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6u;
    }
    ZEK_SHA1_STEP(f, k, x);
  }
#else
  for (int t = 0; t < 16; ++t) ZEK_SHA1_STEP((b & c) | (~b & d), 0x5A827999u, w[t]);
  for (int t = 16; t < 20; ++t) ZEK_SHA1_STEP((b & c) | (~b & d), 0x5A827999u, ZEK_SHA1_W(t));
  for (int t = 20; t < 40; ++t) ZEK_SHA1_STEP(b ^ c ^ d, 0x6ED9EBA1u, ZEK_SHA1_W(t));
  for (int t = 40; t < 60; ++t) ZEK_SHA1_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, ZEK_SHA1_W(t));
  for (int t = 60; t < 80; ++t) ZEK_SHA1_STEP(b ^ c ^ d, 0xCA62C1D6u, ZEK_SHA1_W(t));
#endif
#undef ZEK_SHA1_STEP
#undef ZEK_SHA1_W

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (writeBack != nullptr) {
    // After 80 steps, slot i holds word 64 + i, so the 64 bytes become words 64 to 79 in order,
    // each with its low byte first.
    for (int i = 0; i < 16; ++i) {
      writeBack[4 * i] = static_cast<uint8_t>(w[i]);
      writeBack[4 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
      writeBack[4 * i + 2] = static_cast<uint8_t>(w[i] >> 16);
      writeBack[4 * i + 3] = static_cast<uint8_t>(w[i] >> 24);
    }
  }
  // The schedule of the last block may come from a password.
  volatile uint32_t* ring = w;
  // Writing through a volatile pointer keeps the compiler from dropping these stores to an array
  // that is never read again.
  for (int i = 0; i < 16; ++i) ring[i] = 0;
}

#if defined(__i386__) || defined(__x86_64__)
// Processors with the SHA extensions run the 80 steps in 20 instructions of
// four steps each; the message schedule stays in registers, so this form
// serves only blocks whose schedule need not be written back.
#define ZEK_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Runs the four steps of group g (0 to 19) and advances the message schedule, which is kept in
// four registers used as a ring. The index tests run each schedule instruction only in the groups
// where its words are still needed.
ZEK_SHA_TARGET __attribute__((always_inline)) inline void scheduleAndRound(__m128i& abcd, __m128i& e, __m128i& saved, __m128i* m, int g,
                                            int function) {
  if (g > 0) e = _mm_sha1nexte_epu32(saved, m[g & 3]);
  saved = abcd;
  if (g >= 3 && g <= 18) m[(g + 1) & 3] = _mm_sha1msg2_epu32(m[(g + 1) & 3], m[g & 3]);
  // The round-function selector must be an immediate, so each of the four values gets its own
  // call.
  switch (function) {
    case 0: abcd = _mm_sha1rnds4_epu32(abcd, e, 0); break;
    case 1: abcd = _mm_sha1rnds4_epu32(abcd, e, 1); break;
    case 2: abcd = _mm_sha1rnds4_epu32(abcd, e, 2); break;
    default: abcd = _mm_sha1rnds4_epu32(abcd, e, 3); break;
  }
  if (g >= 1 && g <= 16) m[(g + 3) & 3] = _mm_sha1msg1_epu32(m[(g + 3) & 3], m[g & 3]);
  if (g >= 2 && g <= 17) m[(g + 2) & 3] = _mm_xor_si128(m[(g + 2) & 3], m[g & 3]);
}

ZEK_SHA_TARGET void transformWithShaExtensions(uint32_t state[5], const uint8_t* block) {
  // Reversing all 16 bytes makes each word big-endian and puts word 0 in the highest lane, the
  // order the instructions use.
  const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  const __m128i abcdBefore = abcd;
  const __m128i eBefore = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i m[4];
  for (int i = 0; i < 4; ++i)
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteOrder);
  // The first group's E input is the old e in the top lane plus the first four message words;
  // later groups get it from sha1nexte.
  __m128i e = _mm_add_epi32(eBefore, m[0]);
  __m128i saved = abcd;
  // Unrolled, every index is a constant and the schedule stays in registers.
#pragma GCC unroll 20
  for (int g = 0; g < 20; ++g) scheduleAndRound(abcd, e, saved, m, g, g / 5);
  // Rotates the last saved a by 30 and adds the old e, which completes e for this block.
  e = _mm_sha1nexte_epu32(saved, eBefore);
  abcd = _mm_shuffle_epi32(_mm_add_epi32(abcd, abcdBefore), 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool hasShaExtensions() {
  static int known = -1;
  if (known < 0) {
    unsigned a, b, c, d;
    // Requires leaf 1 to report SSE4.1 and SSSE3, which the byte shuffle needs, and leaf 7 to
    // report SHA; the answer is cached, so cpuid runs only once.
    bool sse41 = __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 19)) != 0 && (c & (1u << 9)) != 0;
    bool sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
    known = sse41 && sha ? 1 : 0;
  }
  return known == 1;
}

void transformBlock(uint32_t state[5], const uint8_t* block) {
  if (hasShaExtensions())
    transformWithShaExtensions(state, block);
  else
    transform(state, block, nullptr);
}
#else
void transformBlock(uint32_t state[5], const uint8_t* block) { transform(state, block, nullptr); }
#endif

}  // namespace

void Sha1::init() {
  state[0] = 0x67452301u;
  state[1] = 0xEFCDAB89u;
  state[2] = 0x98BADCFEu;
  state[3] = 0x10325476u;
  state[4] = 0xC3D2E1F0u;
  count = 0;
}

// count is advanced first, so its low six bits before the call tell how many bytes already wait in
// buffer. Example: with 10 waiting and size 130, 54 bytes fill the buffer, one whole block follows
// at data + 54, and the last 12 bytes are buffered.
void Sha1::update(uint8_t* data, size_t size, bool keepInput) {
  size_t used = static_cast<size_t>(count & 63);
  count += size;
  size_t i = 0;
  if (used + size >= 64) {
    i = 64 - used;
    std::memcpy(buffer + used, data, i);
    transformBlock(state, buffer);
    // Only blocks read in place can be altered; the first block is a copy in buffer, so the
    // caller's bytes under it stay unchanged.
    for (; i + 64 <= size; i += 64) {
      if (keepInput)
        transformBlock(state, data + i);
      else
        transform(state, data + i, data + i);
    }
    used = 0;
  }
  std::memcpy(buffer + used, data + i, size - i);
}

void Sha1::finish(uint8_t digest[Sha1DigestSize]) {
  uint64_t bits = count << 3;
  size_t used = static_cast<size_t>(count & 63);
  buffer[used++] = 0x80;
  // The 8-byte length needs bytes 56 to 63. With count 55, 0x80 lands at 55 and one block
  // suffices; with count 56 it lands at 56 and a second block is needed.
  if (used > 56) {
    std::memset(buffer + used, 0, 64 - used);
    transformBlock(state, buffer);
    used = 0;
  }
  std::memset(buffer + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  transformBlock(state, buffer);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
}

// Clears the whole struct, so init must run again before any reuse.
void Sha1::wipe() { wipeSecret(this, sizeof(*this)); }

void sha1Of(const void* data, size_t size, uint8_t digest[Sha1DigestSize]) {
  Sha1 sha;
  sha.init();
  // keepInput leaves the caller's bytes alone, so the cast is safe.
  sha.update(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), size, true);
  sha.finish(digest);
  // The buffer may still hold the input's last partial block, so the state is cleared.
  sha.wipe();
}
