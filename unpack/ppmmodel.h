// The PPMd variant H context model of PPM blocks, its memory and the range
// decoder that reads them.
//
// The model gives every coded symbol as an interval of a frequency table
// (or a 14-bit probability in binary contexts); the symbol coding in
// ppmcoding.h takes the coder as a template argument, so the same model runs
// with the module's range decoder, with zekpack's encoder, and in the tests
// with another coder altogether.
//
// All model structures live in one memory block and refer to each other by
// 32-bit offsets into it, on every host: a context is one 12-byte unit, a
// symbol state 6 bytes, two to a unit.
#pragma once
#include "platform/types.h"
#include "unpack/bitreader.h"

class LzDecoder;

namespace ppm {

constexpr int MaxOrder = 64;
constexpr uint32_t UnitSize = 12;
constexpr int IndexCount = 38;   // size classes of the allocator
constexpr int MaxUnits = 128;    // the largest class
constexpr int BinBits = 14;      // binary contexts code with 14-bit probabilities
constexpr uint32_t BinScale = 1u << BinBits;
constexpr int IntervalBits = 7;  // probability adaptation: interval 128
constexpr int PeriodBits = 7;
constexpr int MaxFreq = 124;
constexpr int SeeRows = 25;
constexpr int SeeColumns = 16;

}  // namespace ppm

// Model structures are read and written in the memory block through more
// than one type (a free unit, a context, its inline state), as the
// algorithm has it.
#define PPM_RAW __attribute__((may_alias))

struct PPM_RAW PpmState {
  uint8_t symbol;
  uint8_t freq;
  uint16_t successorLow;
  uint16_t successorHigh;

  uint32_t successor() const { return successorLow | uint32_t{successorHigh} << 16; }
  void setSuccessor(uint32_t v) {
    successorLow = static_cast<uint16_t>(v);
    successorHigh = static_cast<uint16_t>(v >> 16);
  }
};
static_assert(sizeof(PpmState) == 6);

struct PPM_RAW PpmContext {
  uint16_t numStats;
  uint16_t summFreq;  // with one state, the state itself starts here
  uint32_t stats;
  uint32_t suffix;

  PpmState* oneState() { return reinterpret_cast<PpmState*>(reinterpret_cast<uint8_t*>(this) + 2); }
};
static_assert(sizeof(PpmContext) == ppm::UnitSize);

// A secondary escape estimate.
struct PpmSee {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;

  uint32_t takeMean() {
    uint32_t r = summ >> shift;
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  void update() {
    if (shift < ppm::PeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ * 2);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

// The model's memory: text grows upwards from the start, units are cut from
// both ends of the area above it and recycled through free lists by size
// class.
class PpmAllocator {
 public:
  PpmAllocator();
  ~PpmAllocator();
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // Makes the model megabytes MB large (in the block there is when that is
  // large enough);
  // false when the allocation failed.
  bool reserve(uint32_t megabytes);
  void release();
  bool empty() const { return base == nullptr; }
  // Everything free again: empty text, empty free lists.
  void init();

  uint32_t ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base); }
  template <typename T>
  T* at(uint32_t offset) const {
    return reinterpret_cast<T*>(base + offset);
  }

  // Null when the memory is exhausted.
  void* allocContext();
  void* allocUnits(unsigned index);
  // Stats arrays one unit longer or shorter; expand gives null when the
  // memory is exhausted (the old array is kept then).
  void* expandUnits(void* old, unsigned oldUnits);
  void* shrinkUnits(void* old, unsigned oldUnits, unsigned newUnits);
  void freeUnits(void* p, unsigned units) { insertNode(p, unitsToIndex[units - 1]); }

  uint8_t* base = nullptr;
  uint32_t size = 0;  // bytes of the model proper (the block has one unit more)
  uint32_t capacity_ = 0;  // bytes of the block: a smaller model later reuses it
  uint8_t* text = nullptr;
  uint8_t* unitsStart = nullptr;
  uint8_t* loUnit = nullptr;
  uint8_t* hiUnit = nullptr;
  uint8_t* heapEnd = nullptr;

  uint8_t indexToUnits[ppm::IndexCount];
  uint8_t unitsToIndex[ppm::MaxUnits];

 private:
  void insertNode(void* p, unsigned index);
  void* removeNode(unsigned index);
  void splitBlock(void* p, unsigned oldIndex, unsigned newIndex);
  void* allocUnitsRare(unsigned index);
  void glueFreeBlocks();

  uint32_t glueCount_ = 0;
  uint32_t freeList_[ppm::IndexCount] = {};
};

// The range decoder of PPM blocks (carry-less): it takes its bytes from the
// LZ decoder's input. After a failed refill it gives zeros and notes the
// failure, which ends the block.
class RangeDecoder {
 public:
  void start(LzDecoder& source);
  // The coded value is (code - low) / range after range /= total; below()
  // compares it with a cumulative frequency without dividing again. Only a
  // damaged stream gets a range below the total: no value is below then.
  void setTotal(uint32_t total) { range /= total; }
  bool below(uint32_t cumFreq) const { return code - low < cumFreq * range; }
  void decode(uint32_t start, uint32_t size) {
    low += start * range;
    range *= size;
    normalize();
  }
  // A binary context: true for the escape (the upper interval).
  bool decodeBit(uint32_t size0) {
    range >>= ppm::BinBits;
    if (code - low < size0 * range) {
      range *= size0;
      normalize();
      return false;
    }
    low += size0 * range;
    range *= ppm::BinScale - size0;
    normalize();
    return true;
  }
  // Also the header bytes before the coder starts. The LZ decoder keeps
  // its buffer filled only up to its refill mark: past this point, refill.
  uint32_t nextByte() {
    if (input_->bytePos > RefillAt) return refillByte();
    return input_->buffer[input_->bytePos++];
  }

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;
  bool failed = false;

 private:
  void normalize() {
    constexpr uint32_t Top = 1u << 24, Bottom = 1u << 15;
    for (;;) {
      if ((low ^ (low + range)) >= Top) {
        if (range >= Bottom) break;
        range = (0 - low) & (Bottom - 1);
      }
      code = code << 8 | nextByte();
      range <<= 8;
      low <<= 8;
    }
  }

  static constexpr int RefillAt = 0x7FE2;
  static_assert(RefillAt < BitReader::BufferSize);
  uint32_t refillByte();

  BitReader* input_ = nullptr;
  LzDecoder* source_ = nullptr;
};

class PpmModel {
 public:
  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a PPM block header from the decoder's input: may start a new
  // model, may change the escape symbol, starts the range decoder. False
  // when there is no model to decode with.
  bool startBlock(LzDecoder& decoder, int& escape);
  // The next byte value, or -1 when the data is inconsistent.
  int decodeSymbol();
  // Back to a small order-2 model after a failure.
  void resetMinimal();

  // A new model of the given order (2 to 64) in megabytes of memory; false
  // when the memory could not be had. For zekpack and the tests.
  bool start(int order, uint32_t megabytes);
  bool ready() const { return minContext_ != nullptr; }
  int order() const { return maxOrder_; }
  uint32_t megabytes() const { return alloc_.size >> 20; }
  // How often the memory ran out since the model started.
  uint32_t restarts() const { return restarts_; }

  // One symbol with any coder; encoding takes the symbol, decoding gives it
  // (or -1). The definitions are in ppmcoding.h.
  template <class Encoder>
  void encodeWith(Encoder& rc, int symbol);
  template <class Decoder>
  int decodeWith(Decoder& rc);

 private:
  void startModel(int order);
  void restartModel();
  PpmContext* context(uint32_t offset) const { return alloc_.at<PpmContext>(offset); }
  PpmState* statsOf(const PpmContext* c) const { return alloc_.at<PpmState>(c->stats); }
  // Inside the units area, as a context or stats array must be.
  bool plausible(const void* p) const {
    return static_cast<const uint8_t*>(p) > alloc_.text && static_cast<const uint8_t*>(p) <= alloc_.heapEnd;
  }
  static uint32_t highBitsFlag(uint8_t symbol) { return symbol >= 0x40 ? 8 : 0; }
  uint16_t& binaryProbability();
  PpmSee* makeEscFreq(unsigned numMasked, uint32_t& escFreq);
  void update1();
  void update1First();
  void update2();
  void updateBinary();
  void nextContext();
  void updateModel();
  PpmContext* createSuccessors(bool skip);
  void rescale();
  // The found symbol's successor is most often the next context: its
  // memory is fetched while the model is updated.
  void found(PpmState* s) {
    foundState_ = s;
    __builtin_prefetch(alloc_.base + s->successor());
  }
  void mask(uint8_t symbol) { charMask_[symbol] = escCount_; }
  bool masked(uint8_t symbol) const { return charMask_[symbol] == escCount_; }

  PpmAllocator alloc_;
  RangeDecoder rc_;
  PpmContext* minContext_ = nullptr;
  PpmContext* maxContext_ = nullptr;
  PpmState* foundState_ = nullptr;
  int maxOrder_ = 0;
  int orderFall_ = 0;
  int runLength_ = 0;
  int initRunLength_ = 0;
  uint32_t initEsc_ = 0;
  uint32_t prevSuccess_ = 0;
  uint32_t hiBitsFlag_ = 0;
  uint32_t restarts_ = 0;
  // Masked symbols carry the current escape count; a new count unmasks all.
  uint8_t escCount_ = 0;
  uint8_t charMask_[256];
  uint8_t ns2Index_[256];
  PpmSee dummySee_;
  PpmSee see_[ppm::SeeRows][ppm::SeeColumns];
  uint16_t binSumm_[128][64];
};
