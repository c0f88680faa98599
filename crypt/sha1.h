// SHA-1 (FIPS 180-1) as the key derivation needs it: a whole block taken
// straight from the caller's data is transformed in that memory, and with
// keepInput false the transform leaves its last 16 schedule words there.
// Archives written with the older derivation depend on those altered bytes.
#pragma once
#include "platform/types.h"

constexpr int Sha1DigestSize = 20;

struct Sha1 {
  uint32_t state[5];
  uint64_t count;  // bytes fed so far
  uint8_t buffer[64];

  void init();
  // data is not const: see the header comment. With keepInput true it is
  // left unchanged.
  void update(uint8_t* data, size_t size, bool keepInput);
  // Digest in the standard (big-endian) byte order. The state is spent.
  void finish(uint8_t digest[Sha1DigestSize]);
  void wipe();
};

// The plain digest of a whole buffer (data left unchanged).
void sha1Of(const void* data, size_t size, uint8_t digest[Sha1DigestSize]);
