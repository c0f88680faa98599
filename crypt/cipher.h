// Block decryption of headers and entry data. Keys come from the password
// and an 8-byte salt.
#pragma once
#include "platform/types.h"

class CipherState {
 public:
  // Prepares decryption; false when this build cannot decrypt.
  bool setKey(const char* password, const uint8_t* salt, bool keepInput, bool belowVersion29);
  // Decrypts whole 16-byte units in place.
  void decryptBlocks(uint8_t* data, size_t size);
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};
