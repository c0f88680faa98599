#include "crypt/cipher.h"

#include <cstring>

#include "crypt/sha1.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace {

constexpr int MaxPasswordUnits = MaxPasswordSize - 1;
constexpr int KeyCacheSize = 4;

struct CachedKey {
  uint8_t key[AesBlockSize];
  uint8_t iv[AesBlockSize];
  char password[MaxPasswordSize];
  bool hasSalt;
  uint8_t salt[SaltBytes];
  bool keepInput;
};

// Deriving a key takes 2^18 hash rounds; every further item with the same
// password and salt reuses it. Entries with an empty password never match.
struct KeyCache {
  CachedKey entries[KeyCacheSize];
  int next;
};
KeyCache keyCache;

const CachedKey* findCached(const char* password, const uint8_t* salt, bool keepInput) {
  for (const CachedKey& e : keyCache.entries) {
    if (e.password[0] == 0 || std::strcmp(e.password, password) != 0) continue;
    if (e.hasSalt != (salt != nullptr) || e.keepInput != keepInput) continue;
    if (salt != nullptr && std::memcmp(e.salt, salt, SaltBytes) != 0) continue;
    return &e;
  }
  return nullptr;
}

}  // namespace

void deriveKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[AesBlockSize],
               uint8_t iv[AesBlockSize]) {
  // The password as UTF-16LE units without a terminator, then the salt.
  // The buffer is hashed in place and, with keepInput false, altered.
  wchar16 wide[2 * MaxPasswordSize];
  if (!ansiToWide(password, wide, static_cast<int>(sizeof(wide) / sizeof(wide[0])))) wide[0] = 0;
  size_t units = 0;
  while (units < MaxPasswordUnits && wide[units] != 0) ++units;
  uint8_t input[2 * MaxPasswordUnits + SaltBytes];
  for (size_t i = 0; i < units; ++i) {
    input[2 * i] = static_cast<uint8_t>(wide[i]);
    input[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
  }
  size_t size = 2 * units;
  if (salt != nullptr) {
    std::memcpy(input + size, salt, SaltBytes);
    size += SaltBytes;
  }

  Sha1 sha;
  sha.init();
  uint8_t digest[Sha1DigestSize];
  constexpr uint32_t IvStep = KeyDerivationRounds / AesBlockSize;
  // When the input stays as it is, the rounds between two IV bytes are fed
  // in batches: the same bytes in the same order, in long runs that the
  // hash takes straight from this buffer.
  constexpr uint32_t Batch = 64;
  // Only the round numbers change from one batch to the next.
  uint8_t batch[Batch * (sizeof(input) + 3)];
  const size_t row = size + 3;
  if (keepInput)
    for (uint32_t r = 0; r < Batch; ++r) std::memcpy(batch + r * row, input, size);
  for (uint32_t i = 0; i < KeyDerivationRounds; ++i) {
    if (keepInput && i % IvStep != 0) {
      uint32_t count = IvStep - i % IvStep < Batch ? IvStep - i % IvStep : Batch;
      uint8_t* at = batch + size;
      for (uint32_t r = i; r < i + count; ++r, at += row) {
        at[0] = static_cast<uint8_t>(r);
        at[1] = static_cast<uint8_t>(r >> 8);
        at[2] = static_cast<uint8_t>(r >> 16);
      }
      sha.update(batch, count * row, true);
      i += count - 1;
      continue;
    }
    sha.update(input, size, keepInput);
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
    sha.update(counter, 3, true);
    if (i % IvStep == 0) {
      Sha1 copy = sha;
      copy.finish(digest);
      copy.wipe();
      iv[i / IvStep] = digest[Sha1DigestSize - 1];
    }
  }
  sha.finish(digest);
  // The key is the first four digest words, each in little-endian order.
  for (int w = 0; w < 4; ++w)
    for (int j = 0; j < 4; ++j) key[4 * w + j] = digest[4 * w + 3 - j];

  sha.wipe();
  wipeSecret(digest, sizeof(digest));
  wipeSecret(input, sizeof(input));
  wipeSecret(batch, sizeof(batch));
  wipeSecret(wide, sizeof(wide));
}

void wipeKeyCache() { wipeSecret(&keyCache, sizeof(keyCache)); }

void CipherState::setKey(const char* password, const uint8_t* salt, bool keepInput, bool belowVersion29,
                         bool encrypt) {
  if (password == nullptr || password[0] == 0 || belowVersion29) return;
  const CachedKey* cached = findCached(password, salt, keepInput);
  if (cached != nullptr) {
    std::memcpy(key_, cached->key, AesBlockSize);
    std::memcpy(iv_, cached->iv, AesBlockSize);
  } else {
    deriveKey(password, salt, keepInput, key_, iv_);
    CachedKey& e = keyCache.entries[keyCache.next];
    keyCache.next = (keyCache.next + 1) % KeyCacheSize;
    std::memcpy(e.key, key_, AesBlockSize);
    std::memcpy(e.iv, iv_, AesBlockSize);
    copyBounded(e.password, password, sizeof(e.password));
    e.hasSalt = salt != nullptr;
    if (salt != nullptr) std::memcpy(e.salt, salt, SaltBytes);
    e.keepInput = keepInput;
  }
  setKeyAndIv(key_, iv_, encrypt);
}

void CipherState::setKeyAndIv(const uint8_t key[AesBlockSize], const uint8_t iv[AesBlockSize], bool encrypt) {
  if (key != key_) std::memcpy(key_, key, AesBlockSize);
  if (iv != iv_) std::memcpy(iv_, iv, AesBlockSize);
  aesExpandKey(key_, roundKeys_);
  mode_ = encrypt ? 0 : 1;
  if (!encrypt) aesInvertSchedule(roundKeys_);
  std::memcpy(chaining_, iv_, AesBlockSize);
}

size_t CipherState::decryptBlocks(uint8_t* data, size_t size) {
  if (data == nullptr || mode_ != 1) return 0;
  size_t whole = size & ~static_cast<size_t>(AesBlockSize - 1);
  uint8_t plain[AesBlockSize];
  for (size_t at = 0; at < whole; at += AesBlockSize) {
    uint8_t* block = data + at;
    aesDecryptBlock(roundKeys_, block, plain);
    for (int i = 0; i < AesBlockSize; ++i) {
      plain[i] ^= chaining_[i];
      chaining_[i] = block[i];
    }
    std::memcpy(block, plain, AesBlockSize);
  }
  wipeSecret(plain, sizeof(plain));
  return whole;
}

CipherState::CipherState() { wipe(); }

CipherState::~CipherState() { wipe(); }

void CipherState::wipe() { wipeSecret(this, sizeof(*this)); }
