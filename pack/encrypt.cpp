/*
 * Encrypts byte streams with AES in CBC mode, with encryption only and no decryption. The cipher
 * state supplies the round keys and the chaining value; table lookups on that state do the rounds.
 * CbcEncryptor gathers input into whole blocks, and finish() zero-pads the last one. encryptHeader
 * and encryptData each run one encryptor through update then finish, and randomBytes reads the
 * system random source for salts.
 */
#include "pack/encrypt.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#endif

#include "platform/secret.h"

namespace zekw {

namespace {

// Doubling in GF(2^8): shift left and reduce by 0x1B when the top bit falls out, e.g. 0x80 gives
// 0x1B.
uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// SubBytes and MixColumns of a byte in row 0: (02, 01, 01, 03) times S(x).
struct ForwardTable {
  uint32_t te[256];
  ForwardTable() {
    const uint8_t* sbox = aesSbox();
    for (int i = 0; i < 256; ++i) {
      uint8_t s = sbox[i], s2 = xtime(s), s3 = static_cast<uint8_t>(s2 ^ s);
      // Byte 0 holds 2·S, bytes 1 and 2 hold S, and byte 3 holds 3·S. Rotating by 8, 16 or 24
      // gives the same column for the state's other rows.
      te[i] = s2 | static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(s3) << 24;
    }
  }
};
const ForwardTable kForward;

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
// Little-endian, so byte r of column c is in[4c + r].
uint32_t load32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void aesEncryptBlock(const uint32_t schedule[AesScheduleWords], const uint8_t in[AesBlockSize],
                     uint8_t out[AesBlockSize]) {
  const uint32_t* te = kForward.te;
  const uint32_t* k = schedule;
  uint32_t s[4], t[4];
  // The first round key is XORed in before any round.
  for (int c = 0; c < 4; ++c) s[c] = load32(in + 4 * c) ^ k[c];
  // ShiftRows: row r of column c comes from column c + r.
  for (int round = 1; round < AesRounds; ++round) {
    k += 4;
    // Each output column takes row r from column c + r (ShiftRows) through the tables, then adds
    // this round's key.
    for (int c = 0; c < 4; ++c)
      t[c] = te[s[c] & 0xFF] ^ rotl(te[(s[(c + 1) & 3] >> 8) & 0xFF], 8) ^
             rotl(te[(s[(c + 2) & 3] >> 16) & 0xFF], 16) ^ rotl(te[s[(c + 3) & 3] >> 24], 24) ^ k[c];
    std::memcpy(s, t, sizeof(s));
  }
  // The last round has no MixColumns, so it reads the plain S-box instead of the table.
  k += 4;
  const uint8_t* sbox = aesSbox();
  for (int c = 0; c < 4; ++c)
    store32(out + 4 * c, (sbox[s[c] & 0xFF] | static_cast<uint32_t>(sbox[(s[(c + 1) & 3] >> 8) & 0xFF]) << 8 |
                          static_cast<uint32_t>(sbox[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                          static_cast<uint32_t>(sbox[s[(c + 3) & 3] >> 24]) << 24) ^
                             k[c]);
}

CbcEncryptor::CbcEncryptor(const char* password, const Bytes& salt, bool keepInput) {
  if (password == nullptr || *password == 0) throw std::invalid_argument("encryption needs a password");
  // An empty salt is passed to setKey as null.
  if (!salt.empty() && salt.size() != SaltBytes) throw std::invalid_argument("a salt has 8 bytes");
  state_.setKey(password, salt.empty() ? nullptr : salt.data(), keepInput, false, true);
}

void CbcEncryptor::update(const uint8_t* data, size_t size, Bytes& out) {
  while (size > 0) {
    // Takes only what completes the pending block. For 20 bytes, 16 are encrypted and 4 are held
    // for the next call.
    size_t n = AesBlockSize - pendingSize_ < size ? AesBlockSize - pendingSize_ : size;
    std::memcpy(pending_ + pendingSize_, data, n);
    pendingSize_ += n;
    data += n;
    size -= n;
    if (pendingSize_ == AesBlockSize) {
      uint8_t* chain = state_.chainingValue();
      for (int i = 0; i < AesBlockSize; ++i) pending_[i] ^= chain[i];
      // The ciphertext overwrites the chaining value, so it chains into the next block.
      aesEncryptBlock(state_.roundKeys(), pending_, chain);
      out.insert(out.end(), chain, chain + AesBlockSize);
      pendingSize_ = 0;
    }
  }
}

void CbcEncryptor::finish(Bytes& out) {
  // Input that was already block-aligned gets no padding block.
  if (pendingSize_ == 0) return;
  uint8_t zeros[AesBlockSize] = {};
  // Zero padding: 20 input bytes give 12 zeros and 32 output bytes.
  update(zeros, AesBlockSize - pendingSize_, out);
  wipeSecret(pending_, sizeof(pending_));
}

Bytes encryptHeader(const Bytes& header, const char* password, const Bytes& salt, bool keepInput) {
  // The salt bytes come first in the output, before any ciphertext.
  Bytes out = salt;
  CbcEncryptor encryptor(password, salt, keepInput);
  encryptor.update(header.data(), header.size(), out);
  encryptor.finish(out);
  return out;
}

Bytes encryptData(const Bytes& data, const char* password, const Bytes& salt, bool keepInput) {
  Bytes out;
  CbcEncryptor encryptor(password, salt, keepInput);
  encryptor.update(data.data(), data.size(), out);
  encryptor.finish(out);
  return out;
}

Bytes randomBytes(size_t size) {
  Bytes out(size);
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw std::runtime_error("cannot read the system's random source");
#else
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  // A short read counts as failure just like a failed open.
  bool ok = f != nullptr && std::fread(out.data(), 1, size, f) == size;
  if (f != nullptr) std::fclose(f);
  if (!ok) throw std::runtime_error("cannot read the system's random source /dev/urandom");
#endif
  return out;
}

}  // namespace zekw
