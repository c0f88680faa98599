// The data channel of the fuzz targets: packed bytes from the input.
#pragma once
#include <cstring>

#include "archive/datachannel.h"

class FuzzChannel : public DataChannel {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = size - at < static_cast<size_t>(count) ? size - at : static_cast<size_t>(count);
    std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<int>(n);
  }
};
