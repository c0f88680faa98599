// What a decoder reads its packed bytes from and writes its output to. The
// archive's data channel is both; tests, benchmarks and the fuzzer feed a
// decoder from memory.
#pragma once
#include "platform/types.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to count bytes into buffer; 0 at the end, -1 on a failure.
  virtual int readPacked(uint8_t* buffer, int count) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void writeUnpacked(const uint8_t* address, size_t count) = 0;
};
