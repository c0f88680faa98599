// PPMd variant H blocks of the packed stream. Not decoded yet: a PPM block
// header is refused, so such an entry ends early and fails its CRC check.
#pragma once
#include "platform/types.h"

class LzDecoder;

class PpmModel {
 public:
  // Reads a PPM block header from the decoder's input; may change escape.
  bool startBlock(LzDecoder& decoder, int& escape);
  // The next byte value, or -1 when the data is inconsistent.
  int decodeSymbol();
  // Back to a small order-2 model after a failure.
  void resetMinimal();
};
