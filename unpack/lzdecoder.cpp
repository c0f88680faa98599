#include "unpack/lzdecoder.h"

#include <cstdlib>
#include <cstring>

#include "platform/growarray.h"

using namespace lz;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit loads below assume a little-endian host");

namespace {

// The hot loop keeps its bits in a machine word, most significant bit first.
using BitWord = uintptr_t;
constexpr int WordBits = sizeof(BitWord) * 8;
// After a refill at least this many bits are valid.
constexpr int RefilledBits = WordBits - 8;
// What one refill must cover on either word size: a main code (15) with
// the length bits of a match (5) or the extra bits of a short distance (6).
// A wide word also covers up to three main codes, then those bits.
static_assert(RefilledBits >= 15 + 6);
static_assert(sizeof(BitWord) < 8 || RefilledBits >= 3 * 15 + 6);
// After the refill before a distance: its code (15), the bits above its low
// four (14) and the low-distance code (15), on a wide word.
static_assert(sizeof(BitWord) < 8 || RefilledBits >= 15 + 14 + 15);

inline BitWord loadBigEndian(const uint8_t* p) {
  BitWord v;
  std::memcpy(&v, p, sizeof(v));
  if constexpr (sizeof(BitWord) == 8)
    return static_cast<BitWord>(__builtin_bswap64(v));
  else
    return static_cast<BitWord>(__builtin_bswap32(static_cast<uint32_t>(v)));
}
// A symbol may start at the end of the buffer (the input checks allow it)
// and refill up to four times, each load reaching a word ahead and moving
// on by less than a word: the padding covers that.
static_assert(BitReader::Padding >= 5 * static_cast<int>(sizeof(BitWord)));

// Copies a match inside the window as a forward byte-by-byte copy would,
// overlapping copies repeating the pattern. Nothing is written past
// target + length; the caller makes sure that stays inside the window.
inline void copyForward(uint8_t* target, uint32_t length, uint32_t distance) {
  const uint8_t* source = target - distance;
  if (distance >= 8) {
    // The last piece may overlap bytes already copied; it rewrites them with
    // the same values.
    if (length >= 8) {
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(target + i, source + i, 8);
      if (i < length) std::memcpy(target + length - 8, source + length - 8, 8);
    } else if (length >= 4) {
      std::memcpy(target, source, 4);
      std::memcpy(target + length - 4, source + length - 4, 4);
    } else if (length >= 2) {
      std::memcpy(target, source, 2);
      std::memcpy(target + length - 2, source + length - 2, 2);
    } else if (length == 1) {
      target[0] = source[0];
    }
  } else if (distance >= 4 && length >= 4) {
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) std::memcpy(target + i, source + i, 4);
    if (i < length) std::memcpy(target + length - 4, source + length - 4, 4);
  } else if (distance == 1) {
    std::memset(target, target[-1], length);
  } else {
    for (uint32_t i = 0; i < length; i++) target[i] = source[i];
  }
}

// The slow path: every position masked, for copies that wrap around the
// window end or reach before its start.
inline uint32_t copyWrapping(uint8_t* window, uint32_t pos, uint32_t length, uint32_t distance) {
  uint32_t source = (pos - distance) & WindowMask;
  for (uint32_t i = 0; i < length; i++) {
    window[pos] = window[source];
    source = (source + 1) & WindowMask;
    pos = (pos + 1) & WindowMask;
  }
  return pos;
}

// What the symbols of the main, distance and repeat-length tables decode
// to: everything the hot loop needs of a symbol, in one table lookup.
//   main:       symbol | length bits << 9 | (length base + 3) << 12
//   distance:   base + 1 | extra bits << 22 | 1 << 27 above the direct slots
//   rep length: base + 2 | extra bits << 8
struct SymbolValues {
  uint32_t main[MainSymbols];
  uint32_t dist[DistSymbols];
  uint32_t repLen[RepLenSymbols];
};
constexpr SymbolValues makeSymbolValues() {
  SymbolValues t{};
  for (int s = 0; s < MainSymbols; s++) {
    t.main[s] = static_cast<uint32_t>(s);
    if (s >= FirstLengthSlot) {
      int k = s - FirstLengthSlot;
      t.main[s] |= (uint32_t{LengthBits[k]} << 9) | ((LengthBase[k] + 3u) << 12);
    }
  }
  for (int j = 0; j < DistSymbols; j++)
    t.dist[j] = (Distance.base[j] + 1) | (uint32_t{Distance.bits[j]} << 22) | (j > LastDirectSlot ? 1u << 27 : 0);
  for (int k = 0; k < RepLenSymbols; k++) t.repLen[k] = (LengthBase[k] + 2u) | (uint32_t{LengthBits[k]} << 8);
  return t;
}
constexpr SymbolValues symbolValues = makeSymbolValues();
static_assert(Distance.base[DistSymbols - 1] + 1 < (1u << 22));

// True when the copy stays below the window end on both sides.
inline bool copyFits(uint32_t pos, uint32_t length, uint32_t distance) {
  return distance <= pos && length <= WindowSize - pos;
}

}  // namespace

LzDecoder::LzDecoder(ByteSource& source, ByteSink& sink) : source_(source), sink_(sink) {}

LzDecoder::~LzDecoder() {
  discardFilters();
  if (!windowBorrowed_) std::free(window_);
}

void LzDecoder::init(uint8_t* window) {
  if (!windowBorrowed_) std::free(window_);
  // An own window is taken at the first entry that is decoded: a run that
  // only copies stored entries never needs its 4 MB.
  window_ = window;
  windowBorrowed_ = window != nullptr;
  resetState(false);
}

void LzDecoder::resetState(bool solid) {
  if (!solid) {
    lengthsKnown_ = false;
    std::memset(recentDists_, 0, sizeof(recentDists_));
    repeatDist_ = 0;
    repeatLength_ = 0;
    std::memset(prevLengths_, 0, sizeof(prevLengths_));
    mainTable_.clear();
    distTable_.clear();
    lowDistTable_.clear();
    repLenTable_.clear();
    bitLenTable_.clear();
    decodePos_ = 0;
    flushPos_ = 0;
    ppmEscape = 2;
    blockKind = BlockLz;
    discardFilters();
  }
  input.bytePos = 0;
  input.bitPos = 0;
  producedSize = 0;
  inputEnd = 0;
  refillMark = 0;
}

bool LzDecoder::refillInput() {
  int unread = inputEnd - input.bytePos;
  if (unread < 0) return false;
  if (input.bytePos > BitReader::BufferSize / 2) {
    if (unread > 0) std::memmove(input.buffer, input.buffer + input.bytePos, static_cast<size_t>(unread));
    input.bytePos = 0;
    inputEnd = unread;
  }
  // A short read is taken as the end of the data only when a further read
  // brings nothing.
  int got = 0;
  do {
    int room = (BitReader::BufferSize - inputEnd) & ~15;
    if (room <= 0) break;
    got = source_.readPacked(input.buffer + inputEnd, room);
    if (got > room) got = room;
    if (got > 0) inputEnd += got;
  } while (got > 0);
  refillMark = inputEnd - 30;
  return got != -1;
}

void LzDecoder::decode(int version, bool solid) {
  if (version != 29 && version != 36) return;
  if (window_ == nullptr) {
    window_ = static_cast<uint8_t*>(std::calloc(WindowSize, 1));
    if (window_ == nullptr) fatalOutOfMemory();
  }
  resetState(solid);
  if (!refillInput()) return;
  if ((!solid || !lengthsKnown_) && !readCodeLengths()) return;
  decodeLoop();
}

// A table header: a PPM block, or the code lengths of the four LZ tables,
// coded with a table of their own and optionally as changes to the last set.
bool LzDecoder::readCodeLengths() {
  if (input.bytePos > inputEnd - 25 && !refillInput()) return false;
  input.alignToByte();
  uint32_t v = input.peek16();
  if (v & 0x8000) {
    blockKind = BlockPpm;
    return ppm_.startBlock(*this, ppmEscape);
  }
  blockKind = BlockLz;
  savedLowBits_ = 0;
  lowBitsReuse_ = 0;
  if ((v & 0x4000) == 0) std::memset(prevLengths_, 0, sizeof(prevLengths_));
  input.skipBits(2);

  uint8_t bitLengths[BitLenSymbols];
  for (int i = 0; i < BitLenSymbols; i++) {
    uint32_t length = input.readBits(4);
    if (length == 15) {
      uint32_t zeros = input.readBits(4);
      if (zeros != 0) {
        for (uint32_t z = 0; z < zeros + 2 && i < BitLenSymbols; z++) bitLengths[i++] = 0;
        i--;
        continue;
      }
    }
    bitLengths[i] = static_cast<uint8_t>(length);
  }
  bitLenTable_.build(bitLengths, BitLenSymbols);

  uint8_t lengths[TableLengths];
  for (int i = 0; i < TableLengths;) {
    if (input.bytePos > inputEnd - 5 && !refillInput()) return false;
    int s = static_cast<int>(bitLenTable_.decode(input));
    if (s < 16) {
      lengths[i] = static_cast<uint8_t>((s + prevLengths_[i]) & 15);
      i++;
    } else if (s < 18) {
      // A repeat needs a previous length: first in the list, it is damage.
      if (i == 0) return false;
      uint32_t n = s == 16 ? input.readBits(3) + 3 : input.readBits(7) + 11;
      for (; n > 0 && i < TableLengths; n--, i++) lengths[i] = lengths[i - 1];
    } else {
      uint32_t n = s == 18 ? input.readBits(3) + 3 : input.readBits(7) + 11;
      for (; n > 0 && i < TableLengths; n--, i++) lengths[i] = 0;
    }
  }
  lengthsKnown_ = true;
  if (input.bytePos > inputEnd) return false;
  mainTable_.build(lengths, MainSymbols, symbolValues.main);
  distTable_.build(lengths + MainSymbols, DistSymbols, symbolValues.dist);
  lowDistTable_.build(lengths + MainSymbols + DistSymbols, LowDistSymbols);
  repLenTable_.build(lengths + MainSymbols + DistSymbols + LowDistSymbols, RepLenSymbols, symbolValues.repLen);
  std::memcpy(prevLengths_, lengths, sizeof(prevLengths_));
  return true;
}

// Symbol 256: new tables in the same entry, or the end of the entry's data
// (with a flag telling whether the next solid entry starts with new tables).
LzDecoder::Step LzDecoder::handleBlockEnd() {
  uint32_t v = input.peek16();
  if (v & 0x8000) {
    input.skipBits(1);
    lengthsKnown_ = false;
    return readCodeLengths() ? Continue : Fail;
  }
  input.skipBits(2);
  lengthsKnown_ = (v & 0x4000) == 0;
  return Stop;
}

void LzDecoder::copyMatch(uint32_t length, uint32_t distance) {
  if (copyFits(decodePos_, length, distance)) {
    copyForward(window_ + decodePos_, length, distance);
    decodePos_ += length;
  } else {
    decodePos_ = copyWrapping(window_, decodePos_, length, distance);
  }
}

void LzDecoder::decodeLoop() {
  for (;;) {
    decodePos_ &= WindowMask;
    if (input.bytePos > refillMark && !refillInput()) break;
    // Write the window out before the next symbol can overwrite unwritten data.
    if (((flushPos_ - decodePos_) & WindowMask) < FlushMargin && decodePos_ != flushPos_) {
      flushWindow();
      if (producedSize > expectedSize) return;
      // A filter block longer than the window holds the flush back for
      // good: the next symbols would overwrite data never written, and
      // every symbol would walk the queue again. The output is lost anyway.
      if (((flushPos_ - decodePos_) & WindowMask) < FlushMargin && decodePos_ != flushPos_) return;
    }
    if (blockKind == BlockPpm ? !decodePpmSymbol() : !decodeLzRun()) break;
  }
  flushWindow();
}

// One PPM symbol: a literal, or after the escape symbol a control code.
// False: leave the decoding loop.
bool LzDecoder::decodePpmSymbol() {
  int c = ppm_.decodeSymbol();
  if (c < 0) {
    ppm_.resetMinimal();
    blockKind = BlockLz;
    return false;
  }
  if (c == ppmEscape) {
    switch (ppm_.decodeSymbol()) {
      case 0:
        return readCodeLengths();
      case 2:
      case -1:
        return false;
      case 3:
        return readFilterFromPpm();
      case 4: {
        // Distance - 2 in three bytes, most significant first, then length - 32.
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
          int b = ppm_.decodeSymbol();
          if (b < 0) return false;
          v = v << 8 | static_cast<uint32_t>(b);
        }
        copyMatch((v & 0xFF) + 32, (v >> 8) + 2);
        return true;
      }
      case 5: {
        int length = ppm_.decodeSymbol();
        if (length < 0) return false;
        copyMatch(static_cast<uint32_t>(length) + 4, 1);
        return true;
      }
      default:
        break;  // the escape symbol's own value
    }
  }
  window_[decodePos_++] = static_cast<uint8_t>(c);
  return true;
}

// Decodes LZ symbols for as long as the checks of decodeLoop would pass:
// the input stays before refillMark and the window position stays below both
// the window end and the point where a flush is due. The caller has made
// those checks for the first symbol. False: leave the decoding loop.
bool LzDecoder::decodeLzRun() {
  const uint8_t* const in = input.buffer;
  uint8_t* const window = window_;
  // Bits: the next `count` bits of the stream are the top bits of `bits`,
  // and `next` is the offset of the first byte not yet loaded.
  int next = input.bytePos;
  BitWord bits = 0;
  int count = 0;
  auto refill = [&] {
    bits |= loadBigEndian(in + next) >> count;
    next += (WordBits - 1 - count) >> 3;
    count |= RefilledBits;
  };
  auto consume = [&](int n) {
    bits <<= n;
    count -= n;
  };
  // An n-bit field, n from 0 to 16; the split shift keeps n = 0 defined.
  auto take = [&](int n) {
    uint32_t v = static_cast<uint32_t>((bits >> 1) >> (WordBits - 1 - n));
    consume(n);
    return v;
  };
  auto next16 = [&] { return static_cast<uint32_t>(bits >> (WordBits - 16)); };
  auto decodeWith = [&](const HuffTable& table) {
    uint32_t e = table.lookup(next16());
    consume(static_cast<int>(e & HuffTable::LengthMask));
    return e >> HuffTable::ValueShift;
  };
  // Narrow words need a refill before every field of a match.
  auto refillNarrow = [&] {
    if constexpr (WordBits < 64) refill();
  };

  refill();
  consume(input.bitPos);

  uint32_t pos = decodePos_;
  // Every match sets both the newest recent distance and repeatDist, so the
  // two are always equal here.
  uint32_t d0 = recentDists_[0], d1 = recentDists_[1], d2 = recentDists_[2], d3 = recentDists_[3];
  uint32_t repeatLength = repeatLength_;
  uint32_t savedLowBits = savedLowBits_;
  uint32_t lowBitsReuse = lowBitsReuse_;

  // decodePos < posLimit keeps the window checks false; flushPos == decodePos
  // means everything is written and the whole window is free.
  uint32_t room = (flushPos_ - pos) & WindowMask;
  if (room == 0) room = WindowSize;
  uint32_t posLimit = pos + (room - (MaxMatchLength - 1));
  if (posLimit > WindowSize) posLimit = WindowSize;
  // next ≤ refillMark keeps the consumed position there too.
  const int inputLimit = refillMark;

  auto save = [&] {
    int consumed = next * 8 - count;
    input.bytePos = consumed >> 3;
    input.bitPos = consumed & 7;
    decodePos_ = pos;
    recentDists_[0] = d0;
    recentDists_[1] = d1;
    recentDists_[2] = d2;
    recentDists_[3] = d3;
    repeatDist_ = d0;
    repeatLength_ = repeatLength;
    savedLowBits_ = savedLowBits;
    lowBitsReuse_ = lowBitsReuse;
  };

  do {
    refill();
    uint32_t v = decodeWith(mainTable_);
    if (v < 256) {
      window[pos++] = static_cast<uint8_t>(v);
      // A wide word holds two more main codes without a refill, and still
      // the length bits of a match after them.
      if (WordBits < 64 || pos >= posLimit) continue;
      v = decodeWith(mainTable_);
      if (v < 256) {
        window[pos++] = static_cast<uint8_t>(v);
        if (pos >= posLimit) continue;
        v = decodeWith(mainTable_);
        if (v < 256) {
          window[pos++] = static_cast<uint8_t>(v);
          continue;
        }
      }
    }
    uint32_t s = v & 511;
    uint32_t length;
    uint32_t distance;
    if (s >= FirstLengthSlot) {
      length = (v >> 12) + take(static_cast<int>((v >> 9) & 7));
      refill();
      uint32_t dv = decodeWith(distTable_);
      distance = dv & 0x3FFFFF;
      int extra = static_cast<int>((dv >> 22) & 31);
      refillNarrow();
      if ((dv >> 27) == 0) {
        distance += take(extra);
      } else {
        if (extra > 4) distance += take(extra - 4) << 4;
        if (lowBitsReuse > 0) {
          lowBitsReuse--;
          distance += savedLowBits;
        } else {
          refillNarrow();
          uint32_t low = decodeWith(lowDistTable_);
          if (low == 16) {
            lowBitsReuse = 15;
            distance += savedLowBits;
          } else {
            distance += low;
            savedLowBits = low;
          }
        }
      }
      if (distance >= LongDistance1) {
        length++;
        if (distance >= LongDistance2) length++;
      }
      d3 = d2;
      d2 = d1;
      d1 = d0;
      d0 = distance;
      repeatLength = length;
    } else if (s >= FirstShortMatch) {
      uint32_t k = s - FirstShortMatch;
      distance = ShortBase[k] + 1 + take(ShortBits[k]);
      length = 2;
      d3 = d2;
      d2 = d1;
      d1 = d0;
      d0 = distance;
      repeatLength = length;
    } else if (s >= FirstRepMatch) {
      switch (s - FirstRepMatch) {
        case 0:
          distance = d0;
          break;
        case 1:
          distance = d1;
          d1 = d0;
          break;
        case 2:
          distance = d2;
          d2 = d1;
          d1 = d0;
          break;
        default:
          distance = d3;
          d3 = d2;
          d2 = d1;
          d1 = d0;
          break;
      }
      d0 = distance;
      refill();
      uint32_t rv = decodeWith(repLenTable_);
      refillNarrow();
      length = (rv & 255) + take(static_cast<int>(rv >> 8));
      repeatLength = length;
    } else if (s == RepeatLast) {
      if (repeatLength == 0) continue;
      length = repeatLength;
      distance = d0;
    } else {
      // 256 and 257 leave the run; what follows them reads input itself.
      save();
      if (s == EndOfBlock) return handleBlockEnd() == Continue;
      return readFilterFromLz();
    }
    if (copyFits(pos, length, distance)) {
      copyForward(window + pos, length, distance);
      pos += length;
    } else {
      pos = copyWrapping(window, pos, length, distance);
      posLimit = 0;  // it no longer applies to the masked position
    }
  } while (pos < posLimit && next <= inputLimit);
  save();
  return true;
}
