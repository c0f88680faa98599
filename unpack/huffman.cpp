#include "unpack/huffman.h"

#include <cstring>

void HuffTable::build(const uint8_t* lengths, int n, const uint32_t* values) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; i++) count[lengths[i] & 15]++;
  count[0] = 0;
  limit[0] = 0;
  start[0] = 0;
  uint32_t next = 0;
  for (int len = 1; len < 16; len++) {
    next = 2 * (next + count[len]);
    uint32_t v = next << (15 - len);
    limit[len] = v > 0xFFFF ? 0xFFFF : v;
    start[len] = start[len - 1] + count[len - 1];
  }
  // Positions that no code fills hold symbol 0, as a cleared list would.
  uint32_t zero = values != nullptr ? values[0] : 0;
  for (int i = 0; i < MaxSymbols; i++) values_[i] = zero;
  uint32_t cursor[16];
  std::memcpy(cursor, start, sizeof(cursor));
  for (int i = 0; i < n; i++)
    if ((lengths[i] & 15) != 0) values_[cursor[lengths[i] & 15]++] = values != nullptr ? values[i] : static_cast<uint32_t>(i);
  symbolCount = n;

  // Every limit up to FastBits is a multiple of 1 << (16 - FastBits), so a
  // FastBits prefix decides the code length and the symbol. A limit clamped
  // to 0xFFFF counts as 0x10000: the decoded value has its lowest bit clear.
  std::memset(fast_, 0, sizeof(fast_));
  constexpr int Shift = 16 - FastBits;
  auto edge = [this](int len) { return limit[len] == 0xFFFF ? 0x10000u : limit[len]; };
  for (int len = 1; len <= FastBits; len++) {
    for (uint32_t i = edge(len - 1) >> Shift; i < edge(len) >> Shift; i++) {
      uint32_t p = start[len] + (((i << Shift) - limit[len - 1]) >> (16 - len));
      if (p >= static_cast<uint32_t>(symbolCount)) p = 0;
      fast_[i] = (values_[p] << ValueShift) | static_cast<uint32_t>(len);
    }
  }
}

uint32_t HuffTable::slowLookup(uint32_t next16) const {
  uint32_t v = next16 & 0xFFFE;
  int len = FastBits + 1;
  while (len < 15 && v >= limit[len]) len++;
  uint32_t p = start[len] + ((v - limit[len - 1]) >> (16 - len));
  if (p >= static_cast<uint32_t>(symbolCount)) p = 0;
  return (values_[p] << ValueShift) | static_cast<uint32_t>(len);
}
