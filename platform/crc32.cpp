#include "platform/crc32.h"

#include <array>
#include <cstring>

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing-by-8 tables; table[0] is the classic byte-at-a-time table.
constexpr void fillTables(Tables& t) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
}

constexpr uint32_t entryOne() {
  Tables t{};
  fillTables(t);
  return t[0][1];
}
static_assert(entryOne() == 0x77073096u, "CRC-32 table");

// Filled on first use (a few microseconds), not stored in the file: 8 KB
// less for the module.
struct RuntimeTables : Tables {
  RuntimeTables() { fillTables(*this); }
};

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  static const RuntimeTables kTables;
  const auto* p = static_cast<const uint8_t*>(data);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length)
    crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;  // little-endian hosts only (x86)
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
  }
  for (; length > 0; --length) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
