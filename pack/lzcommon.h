// What the parts of the LZ compressor share (pack/ only): its limits, the
// slots of the stream format, the items that the parsers decide on, and the
// symbol counts that the prices and the block coder are built from.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "unpack/lzformat.h"

namespace zekw::detail {

using namespace lz;

// Matches of every kind stop here; each kind can code this length.
constexpr uint32_t MaxLen = 257;
static_assert(MaxLen <= MaxLengthCode + 2 && MaxLen <= MaxLengthCode + 3);
// Distances stay a match length short of the window size.
constexpr uint32_t MaxDistance = WindowSize - MaxMatchLength;
// Input is taken in pieces of this size, so memory stays bounded.
constexpr uint32_t ChunkSize = 8u << 20;
// Bytes past the data that the wide compares may read.
constexpr uint32_t BufferPadding = 64;
constexpr uint32_t MaxCapacity = 2 * WindowSize + ChunkSize + 2 * MaxLen + BufferPadding;

// ---- format helpers ----

struct SlotTables {
  uint8_t lengthSlot[MaxLengthCode + 1];
  uint8_t shortSlot[256];
  SlotTables() {
    for (int k = 0; k < LengthSlots; k++)
      for (int v = LengthBase[k]; v < LengthBase[k] + (1 << LengthBits[k]); v++) lengthSlot[v] = static_cast<uint8_t>(k);
    for (int k = 0; k < ShortSlots; k++)
      for (int v = ShortBase[k]; v < ShortBase[k] + (1 << ShortBits[k]); v++) shortSlot[v] = static_cast<uint8_t>(k);
  }
};
inline const SlotTables slots;

// Slot of distance - 1.
inline int distanceSlot(uint32_t d) {
  if (d < 4) return static_cast<int>(d);
  if (d < 131072) {
    int top = 31 - __builtin_clz(d);
    return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
  }
  if (d < 1048576) return 34 + static_cast<int>((d - 131072) >> 16);
  return std::min(48 + static_cast<int>((d - 1048576) >> 18), DistSymbols - 1);
}

inline uint32_t lengthBonus(uint32_t distance) {
  return (distance >= LongDistance1 ? 1u : 0u) + (distance >= LongDistance2 ? 1u : 0u);
}

// ---- items: what the parser decided, before it becomes bits ----

// A filter item carries the index of its record bytes in distance.
enum ItemKind : uint8_t { KindLiteral, KindMatch, KindRep, KindShort, KindRepeatLast, KindFilter };
// How a long-distance match codes its low four bits.
enum LowMode : uint8_t { LowCoded, LowReuseStart, LowReused };

struct Item {
  uint32_t distance;  // matches; a literal keeps its byte in length
  uint16_t length;
  uint8_t kind;
  uint8_t aux;  // rep index, or the LowMode of a match
};

inline Item literalItem(uint8_t b) { return {0, b, KindLiteral, 0}; }

// The recent distances and the last match length, as the decoder keeps them.
struct RepState {
  uint32_t reps[4] = {};
  uint32_t lastLength = 0;
  void apply(const Item& it) {
    switch (it.kind) {
      case KindMatch:
      case KindShort:
        reps[3] = reps[2];
        reps[2] = reps[1];
        reps[1] = reps[0];
        reps[0] = it.distance;
        lastLength = it.length;
        break;
      case KindRep:
        for (int i = it.aux; i > 0; i--) reps[i] = reps[i - 1];
        reps[0] = it.distance;
        lastLength = it.length;
        break;
      default:
        break;
    }
  }
};

// Offsets of the four alphabets inside a table set.
constexpr int MainAt = 0;
constexpr int DistAt = MainSymbols;
constexpr int LowAt = DistAt + DistSymbols;
constexpr int RepAt = LowAt + LowDistSymbols;

struct Freqs {
  uint32_t f[TableLengths];
  Freqs() { clear(); }
  void clear() { std::memset(f, 0, sizeof(f)); }
  void add(const Item& it) {
    switch (it.kind) {
      case KindLiteral:
        f[MainAt + it.length]++;
        break;
      case KindMatch: {
        uint32_t code = it.length - 3 - lengthBonus(it.distance);
        f[MainAt + FirstLengthSlot + slots.lengthSlot[code]]++;
        uint32_t d = it.distance - 1;
        int j = distanceSlot(d);
        f[DistAt + j]++;
        if (j > LastDirectSlot) {
          if (it.aux == LowCoded) f[LowAt + ((d - Distance.base[j]) & 15)]++;
          if (it.aux == LowReuseStart) f[LowAt + 16]++;
        }
        break;
      }
      case KindRep:
        f[MainAt + FirstRepMatch + it.aux]++;
        f[RepAt + slots.lengthSlot[it.length - 2]]++;
        break;
      case KindShort:
        f[MainAt + FirstShortMatch + slots.shortSlot[it.distance - 1]]++;
        break;
      case KindRepeatLast:
        f[MainAt + RepeatLast]++;
        break;
      case KindFilter:
        f[MainAt + lz::FilterRecord]++;
        break;
    }
  }
  void add(const Freqs& o) {
    for (int i = 0; i < TableLengths; i++) f[i] += o.f[i];
  }
};

// Extra bits that follow each symbol of a table set.
struct ExtraBits {
  uint8_t bits[TableLengths] = {};
  ExtraBits() {
    for (int k = 0; k < ShortSlots; k++) bits[MainAt + FirstShortMatch + k] = ShortBits[k];
    for (int k = 0; k < LengthSlots; k++) {
      bits[MainAt + FirstLengthSlot + k] = LengthBits[k];
      bits[RepAt + k] = LengthBits[k];
    }
    for (int j = 0; j < DistSymbols; j++)
      bits[DistAt + j] = static_cast<uint8_t>(j > LastDirectSlot ? Distance.bits[j] - 4 : Distance.bits[j]);
  }
};
inline const ExtraBits extraBits;

}  // namespace zekw::detail
