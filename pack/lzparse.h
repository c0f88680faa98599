// Prices for the LZ compressor's optimal parser, and the points of its
// parse (pack/ only). The parsers themselves are members of LzState::Impl
// (pack/lzstate.h), defined in lzparse.cpp.
#pragma once
#include <cstdint>

#include "pack/lzcommon.h"

namespace zekw::detail {

// ---- prices for the optimal parser (in bits) ----

struct Prices {
  uint32_t literal[256];
  uint32_t matchLength[MaxLengthCode + 1];  // by length code
  uint32_t distSlot[DistSymbols];           // slot code and the bits before the low four
  uint32_t low[16];
  uint32_t rep[4];
  uint32_t repLength[MaxLengthCode + 1];  // by length - 2
  uint32_t shortDist[256];                // by distance - 1
  uint32_t repeatLast;

  void set(const Freqs& freqs);
  uint32_t distance(uint32_t distance) const {
    uint32_t d = distance - 1;
    int j = distanceSlot(d);
    uint32_t p = distSlot[j];
    if (j > LastDirectSlot) p += low[(d - Distance.base[j]) & 15];
    return p;
  }
};

// A guess at the statistics before any block has been coded.
Freqs startingFreqs();

// A point of the optimal parse: the cheapest way found to reach it.
struct OptNode {
  uint32_t cost;
  uint32_t prev;
  Item item;
  RepState rs;
};

}  // namespace zekw::detail
