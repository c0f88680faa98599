// The key derivation and AES-128 CBC decryption, timed as whole runs: the
// derivation as SHA-1 compressions per second (to compare with
// `openssl speed -bytes 16384 sha1` for the same number of compressions),
// decryption in MB/s. Builds for the host and for the module's target
// (run under Wine): no library beyond the core.
//
//   cryptbench [derivations] [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/cipher.h"

int main(int argc, char** argv) {
  int derivations = argc > 1 ? std::atoi(argv[1]) : 8;
  int megabytes = argc > 2 ? std::atoi(argv[2]) : 64;
  using Clock = std::chrono::steady_clock;

  // 8 characters and a salt: 16 + 8 + 3 bytes per round.
  const char* password = "password";
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t key[16], iv[16];
  auto start = Clock::now();
  for (int i = 0; i < derivations; ++i) deriveKey(password, salt, true, key, iv);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Every 64 bytes fed is one compression; each of the 16 IV digests and
  // the final digest add one or two more (the padding block).
  double bytes = static_cast<double>(KeyDerivationRounds) * (2 * std::strlen(password) + 8 + 3);
  double compressions = bytes / 64 + 17 * 1.5;
  std::printf("derivation: %.1f ms each, %.0f compressions, %.2f M compressions/s (%.1f MB/s hashed)\n",
              1000 * seconds / derivations, compressions, derivations * compressions / seconds / 1e6,
              derivations * bytes / seconds / 1e6);

  CipherState state;
  state.setKeyAndIv(key, iv, false);
  size_t size = 1 << 20;
  auto* buffer = static_cast<uint8_t*>(std::malloc(size));
  for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  start = Clock::now();
  for (int i = 0; i < megabytes; ++i) state.decryptBlocks(buffer, size);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("AES-128 CBC decryption: %.1f MB/s (%d MiB, check %02x)\n", megabytes * (size / 1e6) / seconds,
              megabytes, buffer[12345]);
  std::free(buffer);
  return 0;
}
