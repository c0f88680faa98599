#include "crypt/sha1.h"

#include <cstring>

#include "platform/secret.h"

namespace {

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

#define ZEK_SHA1_W(t) (w[(t) & 15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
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
    for (int i = 0; i < 16; ++i) {
      writeBack[4 * i] = static_cast<uint8_t>(w[i]);
      writeBack[4 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
      writeBack[4 * i + 2] = static_cast<uint8_t>(w[i] >> 16);
      writeBack[4 * i + 3] = static_cast<uint8_t>(w[i] >> 24);
    }
  }
  // The schedule of the last block may come from a password.
  volatile uint32_t* ring = w;
  for (int i = 0; i < 16; ++i) ring[i] = 0;
}

}  // namespace

void Sha1::init() {
  state[0] = 0x67452301u;
  state[1] = 0xEFCDAB89u;
  state[2] = 0x98BADCFEu;
  state[3] = 0x10325476u;
  state[4] = 0xC3D2E1F0u;
  count = 0;
}

void Sha1::update(uint8_t* data, size_t size, bool keepInput) {
  size_t used = static_cast<size_t>(count & 63);
  count += size;
  size_t i = 0;
  if (used + size >= 64) {
    i = 64 - used;
    std::memcpy(buffer + used, data, i);
    transform(state, buffer, nullptr);
    for (; i + 64 <= size; i += 64) transform(state, data + i, keepInput ? nullptr : data + i);
    used = 0;
  }
  std::memcpy(buffer + used, data + i, size - i);
}

void Sha1::finish(uint8_t digest[Sha1DigestSize]) {
  uint64_t bits = count << 3;
  size_t used = static_cast<size_t>(count & 63);
  buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(buffer + used, 0, 64 - used);
    transform(state, buffer, nullptr);
    used = 0;
  }
  std::memset(buffer + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  transform(state, buffer, nullptr);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
}

void Sha1::wipe() { wipeSecret(this, sizeof(*this)); }

void sha1Of(const void* data, size_t size, uint8_t digest[Sha1DigestSize]) {
  Sha1 sha;
  sha.init();
  // keepInput leaves the caller's bytes alone, so the cast is safe.
  sha.update(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), size, true);
  sha.finish(digest);
  sha.wipe();
}
