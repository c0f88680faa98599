// Decodes the packed data of one entry (unpack versions 29 and 36) into a
// 4 MB window and writes it out through the data channel.
#pragma once
#include "platform/types.h"

class DataChannel;

class LzDecoder {
 public:
  explicit LzDecoder(DataChannel& channel) : channel_(channel) {}
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Prepares the decoder; a window of 4 MB may be supplied (not released).
  void init(uint8_t* window = nullptr);
  // Decodes one entry; solid continues the previous entry's state.
  void decode(int version, bool solid);

  uint64_t expectedSize = 0;

 private:
  DataChannel& channel_;
};
