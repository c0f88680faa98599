#include "crypt/cipher.h"

// No cipher is built in yet: encrypted blocks stay as they are and fail
// their checksums.
bool CipherState::setKey(const char*, const uint8_t*, bool, bool) {
  ready_ = false;
  return false;
}

void CipherState::decryptBlocks(uint8_t*, size_t) {}
