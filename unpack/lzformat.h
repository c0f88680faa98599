// Facts of the LZ stream (unpack versions 29 and 36) that the decoder and
// zekpack's compressor share: the window, the alphabets and the slot tables.
#pragma once
#include "platform/types.h"

namespace lz {

constexpr uint32_t WindowSize = 0x400000;
constexpr uint32_t WindowMask = WindowSize - 1;

// Alphabets of the five code tables.
constexpr int MainSymbols = 299;  // 256 literals, 15 control codes, 28 length slots
constexpr int DistSymbols = 60;
constexpr int LowDistSymbols = 17;  // low four distance bits, and 16 = reuse the last ones
constexpr int RepLenSymbols = 28;
constexpr int BitLenSymbols = 20;
// A table header carries the code lengths of the first four tables in a row.
constexpr int TableLengths = MainSymbols + DistSymbols + LowDistSymbols + RepLenSymbols;
static_assert(TableLengths == 404);
constexpr int MaxCodeLength = 15;

// Main symbols.
constexpr int EndOfBlock = 256;
constexpr int FilterRecord = 257;
constexpr int RepeatLast = 258;
constexpr int FirstRepMatch = 259;    // 259..262: match at recent distance 0..3
constexpr int FirstShortMatch = 263;  // 263..270: length-2 match at a short distance
constexpr int FirstLengthSlot = 271;  // 271..298: match with an explicit distance
static_assert(FirstLengthSlot + 28 == MainSymbols);

// Length slots, shared by the main table (base + 3) and repLenTable (base + 2).
constexpr int LengthSlots = 28;
constexpr uint8_t LengthBase[LengthSlots] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16,  20,
                                             24, 28, 32, 40, 48, 56, 64,  80,  96,  112, 128, 160, 192, 224};
constexpr uint8_t LengthBits[LengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr int MaxLengthCode = LengthBase[LengthSlots - 1] + (1 << LengthBits[LengthSlots - 1]) - 1;
static_assert(MaxLengthCode == 255);
// An explicit-distance match adds 3, plus one each for distances of 0x2000
// and 0x40000 or more.
constexpr uint32_t LongDistance1 = 0x2000;
constexpr uint32_t LongDistance2 = 0x40000;
constexpr int MaxMatchLength = MaxLengthCode + 3 + 2;
static_assert(MaxMatchLength == 260);
// PPM blocks code matches of up to 255 + 32 bytes: longer than any LZ match.
constexpr int MaxPpmMatchLength = 255 + 32;
// The window is written out before the next symbol could overwrite
// unwritten data: this much room is left for it.
constexpr int FlushMargin = MaxPpmMatchLength > MaxMatchLength ? MaxPpmMatchLength : MaxMatchLength;

// Short distances of the length-2 matches (distance = base + 1 + extra).
constexpr int ShortSlots = 8;
constexpr uint8_t ShortBase[ShortSlots] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t ShortBits[ShortSlots] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots (distance = base + 1 + extra): the number of slots with
// 0, 1, ... 18 extra bits; each slot's base follows the previous one's range.
struct DistanceSlots {
  uint32_t base[DistSymbols];
  uint8_t bits[DistSymbols];
};
constexpr DistanceSlots makeDistanceSlots() {
  constexpr uint8_t slotsPerBitCount[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlots t{};
  uint32_t base = 0;
  int slot = 0;
  for (int bits = 0; bits < 19; bits++)
    for (int i = 0; i < slotsPerBitCount[bits]; i++) {
      t.base[slot] = base;
      t.bits[slot] = static_cast<uint8_t>(bits);
      base += 1u << bits;
      slot++;
    }
  return t;
}
constexpr DistanceSlots Distance = makeDistanceSlots();
static_assert(Distance.base[34] == 131072 && Distance.base[48] == 1048576);
static_assert(Distance.base[DistSymbols - 1] + (1u << Distance.bits[DistSymbols - 1]) == WindowSize);
// Slots above this one take their low four bits from lowDistTable.
constexpr int LastDirectSlot = 9;
static_assert(Distance.bits[LastDirectSlot + 1] >= 4);

}  // namespace lz
