// Block decryption of headers and entry data: AES-128 in CBC mode with a
// key and initial vector derived from the password and an 8-byte salt.
#pragma once
#include "crypt/aes.h"
#include "platform/types.h"

constexpr int SaltBytes = 8;
// Rounds of the iterated hash; the IV takes one byte every 1/16 of them.
// Fuzz builds derive cheap keys through the same code, so an input with a
// fresh salt costs microseconds instead of milliseconds; their archives
// (seeds included) are written by a writer of the same build.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr uint32_t KeyDerivationRounds = 0x40;
#else
constexpr uint32_t KeyDerivationRounds = 0x40000;
#endif

// The key and IV for a password (ANSI code page) and an optional salt.
// keepInput true: the derivation of unpack version 36 and later; false:
// that of version 29, whose hash alters its own input for long passwords.
// Not cached; setKey caches.
void deriveKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[AesBlockSize],
               uint8_t iv[AesBlockSize]);

// Wipes the process-wide key cache (at the end of the run, and by tests).
void wipeKeyCache();

class CipherState {
 public:
  CipherState();
  ~CipherState();
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // Sets key and chaining value for the item; with an empty password or
  // belowVersion29 nothing changes (there is no cipher for older items).
  // encrypt leaves the schedule for encryption (the writer's direction).
  void setKey(const char* password, const uint8_t* salt, bool keepInput, bool belowVersion29, bool encrypt = false);
  // Decrypts the whole 16-byte blocks in place and returns their byte
  // count; trailing bytes stay as they are. The chain carries over, so a
  // stream may come in pieces of any multiple of 16 bytes.
  size_t decryptBlocks(uint8_t* data, size_t size);
  // The AES set-up of a derived key: schedule and chaining value.
  void setKeyAndIv(const uint8_t key[AesBlockSize], const uint8_t iv[AesBlockSize], bool encrypt);
  void wipe();

  // For the writer's encryption and for tests.
  int mode() const { return mode_; }
  const uint32_t* roundKeys() const { return roundKeys_; }
  uint8_t* chainingValue() { return chaining_; }

 private:
  int mode_;  // 1: decryption schedule prepared
  uint8_t chaining_[AesBlockSize];
  uint32_t roundKeys_[AesScheduleWords];
  uint8_t key_[AesBlockSize];
  uint8_t iv_[AesBlockSize];
};
