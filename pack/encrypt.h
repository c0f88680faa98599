// The writer's side of the cipher: AES-128 CBC encryption with the key the
// readers derive (crypt/), for entry data and for whole headers.
#pragma once
#include <string>

#include "crypt/cipher.h"
#include "pack/writer.h"

namespace zekw {

// Derivation versions: 36 and later keep the hash input, 29 is the older
// derivation (the unpack version of the items it is written for).
constexpr uint8_t CryptVersionOld = 29;
constexpr uint8_t CryptVersionNew = 36;

void aesEncryptBlock(const uint32_t schedule[AesScheduleWords], const uint8_t in[AesBlockSize],
                     uint8_t out[AesBlockSize]);

// CBC encryption of a stream in pieces of any size; finish() pads the last
// block with zeros (readers decrypt whole blocks only).
class CbcEncryptor {
 public:
  // password in the ANSI code page, as readers take it.
  CbcEncryptor(const char* password, const Bytes& salt, bool keepInput);
  void update(const uint8_t* data, size_t size, Bytes& out);
  void finish(Bytes& out);

 private:
  CipherState state_;
  uint8_t pending_[AesBlockSize] = {};
  size_t pendingSize_ = 0;
};

// A header as an encrypted-headers archive stores it: the salt, then the
// header encrypted from the IV and padded to whole blocks.
Bytes encryptHeader(const Bytes& header, const char* password, const Bytes& salt, bool keepInput);

// Whole data encrypted and padded.
Bytes encryptData(const Bytes& data, const char* password, const Bytes& salt, bool keepInput);

// Bytes of the system's random source (a salt).
Bytes randomBytes(size_t size);

}  // namespace zekw
