#include "unpack/ppmmodel.h"

#include <cstdlib>
#include <cstring>

#include "platform/faults.h"
#include "unpack/lzdecoder.h"
#include "unpack/ppmcoding.h"

using namespace ppm;

namespace {

// Free units: a link in a free list, or during gluing a node of the list
// of all free blocks (a stamp tells a free block from a used one).
struct PPM_RAW FreeNode {
  uint32_t next;
};
struct PPM_RAW FreeBlock {
  uint16_t stamp;
  uint16_t units;
  uint32_t next;
  uint32_t prev;
};
static_assert(sizeof(FreeBlock) == UnitSize);
// No used unit starts with these two bytes: a context's state count is at
// most 256, and a state's frequency stays far below 255.
constexpr uint16_t FreeStamp = 0xFFFF;

// The state of symbol in a context of more than one state, or null. A
// model that only ever saw what an encoder could send always finds it; the
// bound keeps any other model inside its memory.
PpmState* findState(PpmState* s, unsigned numStats, uint8_t symbol) {
  for (PpmState* end = s + numStats; s != end; s++)
    if (s->symbol == symbol) return s;
  return nullptr;
}

template <typename T>
void swapStates(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

}  // namespace

// ---- memory ----

PpmAllocator::PpmAllocator() {
  // Size classes: 1 to 4 units, then steps of 2, 3 and 4 units up to 128.
  unsigned k = 0;
  for (unsigned i = 0; i < IndexCount; i++) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do unitsToIndex[k++] = static_cast<uint8_t>(i);
    while (--step);
    indexToUnits[i] = static_cast<uint8_t>(k);
  }
}

PpmAllocator::~PpmAllocator() { release(); }

bool PpmAllocator::reserve(uint32_t megabytes) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzz inputs are a few kilobytes: a small model fills and restarts all
  // the same, without a sanitizer mapping and clearing up to 256 MB per input.
  if (megabytes > 2) megabytes = 2;
#endif
  uint32_t bytes = megabytes << 20;
  // One unit beyond the whole units: the bytes past the model's top read
  // as a used unit (zeros) when free blocks are glued.
  uint32_t needed = bytes / UnitSize * UnitSize + UnitSize;
  if (base != nullptr && needed <= capacity_) {
    // A model of the same size or smaller works in the block there is:
    // every entry of a file set starting its own model would otherwise
    // take fresh memory from the system (and fault it in) each time.
    size = bytes;
    heapEnd = base + needed - UnitSize;
    std::memset(heapEnd, 0, UnitSize);
    return true;
  }
  release();
  base = static_cast<uint8_t*>(std::calloc(needed, 1));
  if (base == nullptr) return false;
  size = bytes;
  capacity_ = needed;
  heapEnd = base + needed - UnitSize;
  return true;
}

void PpmAllocator::release() {
  std::free(base);
  base = nullptr;
  size = capacity_ = 0;
  text = unitsStart = loUnit = hiUnit = heapEnd = nullptr;
}

void PpmAllocator::init() {
  std::memset(freeList_, 0, sizeof(freeList_));
  text = base;
  hiUnit = base + size;
  loUnit = unitsStart = hiUnit - size / 8 / UnitSize * 7 * UnitSize;
  glueCount_ = 0;
}

void PpmAllocator::insertNode(void* p, unsigned index) {
  static_cast<FreeNode*>(p)->next = freeList_[index];
  freeList_[index] = ref(p);
}

void* PpmAllocator::removeNode(unsigned index) {
  FreeNode* node = at<FreeNode>(freeList_[index]);
  freeList_[index] = node->next;
  return node;
}

// Puts the units of a block beyond its first newIndex-class units back into
// the free lists.
void PpmAllocator::splitBlock(void* p, unsigned oldIndex, unsigned newIndex) {
  unsigned rest = indexToUnits[oldIndex] - indexToUnits[newIndex];
  uint8_t* q = static_cast<uint8_t*>(p) + indexToUnits[newIndex] * UnitSize;
  unsigned i = unitsToIndex[rest - 1];
  if (indexToUnits[i] != rest) {
    insertNode(q, --i);
    q += indexToUnits[i] * UnitSize;
    rest -= indexToUnits[i];
  }
  insertNode(q, unitsToIndex[rest - 1]);
}

// Merges adjacent free blocks and files the result again by size class.
void PpmAllocator::glueFreeBlocks() {
  // The list of all free blocks, newest first; 0 is its head (no free
  // block lies at offset 0, the start of the text).
  uint32_t first = 0;
  auto block = [this](uint32_t offset) { return at<FreeBlock>(offset); };
  auto unlink = [&](FreeBlock* b) {
    if (b->prev != 0)
      block(b->prev)->next = b->next;
    else
      first = b->next;
    if (b->next != 0) block(b->next)->prev = b->prev;
  };

  // The free gap between the two unit ends is not a block.
  if (loUnit != hiUnit) *loUnit = 0;
  for (unsigned i = 0; i < IndexCount; i++) {
    while (freeList_[i] != 0) {
      FreeBlock* b = static_cast<FreeBlock*>(removeNode(i));
      uint32_t offset = ref(b);
      b->next = first;
      b->prev = 0;
      if (first != 0) block(first)->prev = offset;
      first = offset;
      b->stamp = FreeStamp;
      b->units = indexToUnits[i];
    }
  }
  for (uint32_t offset = first; offset != 0; offset = block(offset)->next) {
    FreeBlock* b = block(offset);
    for (;;) {
      FreeBlock* after = block(offset + b->units * UnitSize);
      if (after->stamp != FreeStamp || b->units + after->units >= 0x10000) break;
      unlink(after);
      b->units = static_cast<uint16_t>(b->units + after->units);
    }
  }
  for (uint32_t offset = first; offset != 0;) {
    FreeBlock* b = block(offset);
    offset = b->next;
    uint8_t* p = reinterpret_cast<uint8_t*>(b);
    unsigned units = b->units;
    for (; units > MaxUnits; units -= MaxUnits, p += MaxUnits * UnitSize) insertNode(p, IndexCount - 1);
    unsigned i = unitsToIndex[units - 1];
    if (indexToUnits[i] != units) {
      unsigned k = units - indexToUnits[--i];
      insertNode(p + (units - k) * UnitSize, k - 1);
    }
    insertNode(p, i);
  }
}

void* PpmAllocator::allocUnitsRare(unsigned index) {
  // Gluing is slow: after one, at most 255 requests more take units from
  // the text side instead.
  if (glueCount_ == 0) {
    glueCount_ = 255;
    glueFreeBlocks();
    if (freeList_[index] != 0) return removeNode(index);
  }
  unsigned i = index;
  do {
    if (++i == IndexCount) {
      uint32_t bytes = indexToUnits[index] * UnitSize;
      glueCount_--;
      if (static_cast<uint32_t>(unitsStart - text) > bytes) return unitsStart -= bytes;
      return nullptr;
    }
  } while (freeList_[i] == 0);
  void* p = removeNode(i);
  splitBlock(p, i, index);
  return p;
}

void* PpmAllocator::allocContext() {
  if (hiUnit != loUnit) return hiUnit -= UnitSize;
  if (freeList_[0] != 0) return removeNode(0);
  return allocUnitsRare(0);
}

void* PpmAllocator::allocUnits(unsigned index) {
  if (freeList_[index] != 0) return removeNode(index);
  uint32_t bytes = indexToUnits[index] * UnitSize;
  if (bytes <= static_cast<uint32_t>(hiUnit - loUnit)) {
    void* p = loUnit;
    loUnit += bytes;
    return p;
  }
  return allocUnitsRare(index);
}

void* PpmAllocator::expandUnits(void* old, unsigned oldUnits) {
  unsigned i0 = unitsToIndex[oldUnits - 1];
  unsigned i1 = unitsToIndex[oldUnits];
  if (i0 == i1) return old;
  void* p = allocUnits(i1);
  if (p != nullptr) {
    std::memcpy(p, old, oldUnits * UnitSize);
    insertNode(old, i0);
  }
  return p;
}

void* PpmAllocator::shrinkUnits(void* old, unsigned oldUnits, unsigned newUnits) {
  unsigned i0 = unitsToIndex[oldUnits - 1];
  unsigned i1 = unitsToIndex[newUnits - 1];
  if (i0 == i1) return old;
  if (freeList_[i1] != 0) {
    void* p = removeNode(i1);
    std::memcpy(p, old, newUnits * UnitSize);
    insertNode(old, i0);
    return p;
  }
  splitBlock(old, i0, i1);
  return old;
}

// ---- range decoder ----

void RangeDecoder::start(LzDecoder& source) {
  source_ = &source;
  input_ = &source.input;
  failed = false;
}

uint32_t RangeDecoder::refillByte() {
  if (!failed && source_->refillInput() && input_->bytePos <= RefillAt) return input_->buffer[input_->bytePos++];
  failed = true;
  return 0;
}

// ---- model ----

PpmModel::PpmModel() {
  // Secondary escape rows by the number of symbols not masked: 0, 1, 2,
  // then 3 once, 4 twice, 5 three times and so on.
  unsigned i = 0;
  for (; i < 3; i++) ns2Index_[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, k = 1; i < 256; i++) {
    ns2Index_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = ++m - 2;
  }
}

bool PpmModel::start(int order, uint32_t megabytes) {
  if (order < 2 || order > MaxOrder || megabytes < 1 || megabytes > 256 || !alloc_.reserve(megabytes)) return false;
  startModel(order);
  return true;
}

void PpmModel::startModel(int order) {
  maxOrder_ = order;
  restartModel();
  restarts_ = 0;
  dummySee_.summ = 0;
  dummySee_.shift = PeriodBits;
  dummySee_.count = 64;
}

void PpmModel::restartModel() {
  static constexpr uint16_t InitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

  std::memset(charMask_, 0, sizeof(charMask_));
  escCount_ = 1;
  restarts_++;
  alloc_.init();
  initRunLength_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  runLength_ = initRunLength_;
  prevSuccess_ = 0;
  orderFall_ = maxOrder_;

  PpmContext* root = static_cast<PpmContext*>(alloc_.allocContext());
  root->suffix = 0;
  root->numStats = 256;
  root->summFreq = 256 + 1;
  PpmState* s = static_cast<PpmState*>(alloc_.allocUnits(alloc_.unitsToIndex[256 / 2 - 1]));
  root->stats = alloc_.ref(s);
  for (unsigned i = 0; i < 256; i++) {
    s[i].symbol = static_cast<uint8_t>(i);
    s[i].freq = 1;
    s[i].setSuccessor(0);
  }
  minContext_ = maxContext_ = root;
  foundState_ = s;

  for (unsigned i = 0; i < 128; i++)
    for (unsigned k = 0; k < 8; k++) {
      uint16_t v = static_cast<uint16_t>(BinScale - InitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) binSumm_[i][k + m] = v;
    }
  for (unsigned i = 0; i < SeeRows; i++)
    for (unsigned k = 0; k < SeeColumns; k++) {
      see_[i][k].shift = PeriodBits - 4;
      see_[i][k].summ = static_cast<uint16_t>((5 * i + 10) << see_[i][k].shift);
      see_[i][k].count = 4;
    }
}

PpmSee* PpmModel::makeEscFreq(unsigned numMasked, uint32_t& escFreq) {
  PpmContext* mc = minContext_;
  unsigned numStats = mc->numStats;
  if (numStats == 256) {
    escFreq = 1;
    return &dummySee_;
  }
  unsigned nonMasked = numStats - numMasked;
  int suffixMore = static_cast<int>(context(mc->suffix)->numStats) - static_cast<int>(numStats);
  PpmSee* see = see_[ns2Index_[nonMasked - 1]] + (static_cast<int>(nonMasked) < suffixMore) +
                2 * (mc->summFreq < 11 * numStats) + 4 * (numMasked > nonMasked) + hiBitsFlag_;
  escFreq = see->takeMean();
  return see;
}

// The first symbol of a context was coded.
void PpmModel::update1First() {
  PpmState* s = foundState_;
  prevSuccess_ = 2 * s->freq > minContext_->summFreq;
  runLength_ += prevSuccess_;
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if ((s->freq += 4) > MaxFreq) rescale();
  nextContext();
}

// Another symbol of the first context was coded: it moves up past a less
// frequent neighbour.
void PpmModel::update1() {
  PpmState* s = foundState_;
  s->freq += 4;
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if (s[0].freq > s[-1].freq) {
    swapStates(s[0], s[-1]);
    foundState_ = --s;
    if (s->freq > MaxFreq) rescale();
  }
  nextContext();
}

// A symbol was coded after escapes.
void PpmModel::update2() {
  PpmState* s = foundState_;
  s->freq += 4;
  minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
  if (s->freq > MaxFreq) rescale();
  if (++escCount_ == 0) {
    std::memset(charMask_, 0, sizeof(charMask_));
    escCount_ = 1;
  }
  runLength_ = initRunLength_;
  updateModel();
}

void PpmModel::updateBinary() {
  PpmState* s = foundState_;
  s->freq = static_cast<uint8_t>(s->freq + (s->freq < 128));
  prevSuccess_ = 1;
  runLength_++;
  nextContext();
}

void PpmModel::nextContext() {
  PpmContext* c = context(foundState_->successor());
  if (orderFall_ == 0 && reinterpret_cast<uint8_t*>(c) > alloc_.text)
    minContext_ = maxContext_ = c;
  else
    updateModel();
}

// Halves the frequencies of the current context (the found state first);
// states that drop to zero leave it.
void PpmModel::rescale() {
  PpmContext* mc = minContext_;
  PpmState* stats = statsOf(mc);
  PpmState* s = foundState_;
  {
    PpmState t = *s;
    for (; s != stats; s--) s[0] = s[-1];
    *s = t;
  }
  const unsigned numStats = mc->numStats;
  uint32_t escFreq = mc->summFreq - s->freq;
  s->freq += 4;
  const unsigned adder = orderFall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  uint32_t sumFreq = s->freq;
  unsigned i = numStats - 1;
  do {
    escFreq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sumFreq += s->freq;
    if (s[0].freq > s[-1].freq) {
      PpmState* s1 = s;
      PpmState t = *s1;
      do s1[0] = s1[-1];
      while (--s1 != stats && t.freq > s1[-1].freq);
      *s1 = t;
    }
  } while (--i);
  if (s->freq == 0) {
    unsigned removed = 0;
    do removed++;
    while ((--s)->freq == 0);
    escFreq += removed;
    mc->numStats = static_cast<uint16_t>(numStats - removed);
    if (mc->numStats == 1) {
      PpmState t = *stats;
      do {
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      alloc_.freeUnits(stats, (numStats + 1) >> 1);
      *(foundState_ = mc->oneState()) = t;
      return;
    }
    unsigned n0 = (numStats + 1) >> 1, n1 = (mc->numStats + 1u) >> 1;
    if (n0 != n1) mc->stats = alloc_.ref(alloc_.shrinkUnits(stats, n0, n1));
  }
  mc->summFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  foundState_ = statsOf(mc);
}

// Makes the found symbol's successor a context of its own (and the
// successors in the suffixes on the way that still point into the text);
// null when the memory is exhausted.
PpmContext* PpmModel::createSuccessors(bool skip) {
  PpmContext* c = minContext_;
  const uint32_t upBranch = foundState_->successor();
  const uint8_t symbol = foundState_->symbol;
  // One state per order at most: the path stays within the model's order.
  PpmState* path[MaxOrder];
  unsigned n = 0;
  if (!skip) path[n++] = foundState_;
  while (c->suffix != 0) {
    c = context(c->suffix);
    PpmState* s = c->numStats != 1 ? findState(statsOf(c), c->numStats, symbol) : c->oneState();
    if (s == nullptr) return nullptr;
    uint32_t successor = s->successor();
    if (successor != upBranch) {
      c = context(successor);
      if (n == 0) return c;
      break;
    }
    if (n == MaxOrder) return nullptr;
    path[n++] = s;
  }

  // The new contexts start with the symbol that followed in the text.
  PpmState up;
  up.symbol = alloc_.base[upBranch];
  up.setSuccessor(upBranch + 1);
  if (c->numStats == 1) {
    up.freq = c->oneState()->freq;
  } else {
    PpmState* s = findState(statsOf(c), c->numStats, up.symbol);
    if (s == nullptr) return nullptr;
    uint32_t cf = s->freq - 1u;
    uint32_t s0 = c->summFreq - c->numStats - cf;
    up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  do {
    PpmContext* child = static_cast<PpmContext*>(alloc_.allocContext());
    if (child == nullptr) return nullptr;
    child->numStats = 1;
    *child->oneState() = up;
    child->suffix = alloc_.ref(c);
    path[--n]->setSuccessor(alloc_.ref(child));
    c = child;
  } while (n != 0);
  return c;
}

// After a symbol: adds it to every context from the longest down to the one
// it was found in, and moves to the context that follows it. Restarts the
// model when the memory is exhausted.
void PpmModel::updateModel() {
  PpmState* fs = foundState_;
  const uint8_t symbol = fs->symbol;
  const uint32_t freq = fs->freq;
  uint32_t fSuccessor = fs->successor();
  PpmContext* const mc = minContext_;

  if (freq < MaxFreq / 4 && mc->suffix != 0) {
    PpmContext* c = context(mc->suffix);
    if (c->numStats == 1) {
      PpmState* s = c->oneState();
      if (s->freq < 32) s->freq++;
    } else {
      PpmState* s = statsOf(c);
      if (s->symbol != symbol) {
        s = findState(s, c->numStats, symbol);
        if (s == nullptr) return restartModel();
        if (s[0].freq >= s[-1].freq) {
          swapStates(s[0], s[-1]);
          s--;
        }
      }
      if (s->freq < MaxFreq - 9) {
        s->freq += 2;
        c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
      }
    }
  }

  if (orderFall_ == 0) {
    minContext_ = maxContext_ = createSuccessors(true);
    if (minContext_ == nullptr) return restartModel();
    foundState_->setSuccessor(alloc_.ref(minContext_));
    return;
  }

  *alloc_.text++ = symbol;
  uint32_t successor = alloc_.ref(alloc_.text);
  if (alloc_.text >= alloc_.unitsStart) return restartModel();

  if (fSuccessor != 0) {
    // A successor in the text (below the units) becomes a context now.
    if (fSuccessor <= successor) {
      PpmContext* cs = createSuccessors(false);
      if (cs == nullptr) return restartModel();
      fSuccessor = alloc_.ref(cs);
    }
    if (--orderFall_ == 0) {
      successor = fSuccessor;
      alloc_.text -= maxContext_ != mc;
    }
  } else {
    fs->setSuccessor(successor);
    fSuccessor = alloc_.ref(mc);
  }

  const uint32_t ns = mc->numStats;
  const uint32_t s0 = mc->summFreq - ns - (freq - 1);
  for (PpmContext* c = maxContext_; c != mc; c = context(c->suffix)) {
    const uint32_t ns1 = c->numStats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        void* p = alloc_.expandUnits(statsOf(c), ns1 >> 1);
        if (p == nullptr) return restartModel();
        c->stats = alloc_.ref(p);
      }
      c->summFreq = static_cast<uint16_t>(c->summFreq + (2 * ns1 < ns) +
                                          2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
    } else {
      PpmState* s = static_cast<PpmState*>(alloc_.allocUnits(0));
      if (s == nullptr) return restartModel();
      *s = *c->oneState();
      c->stats = alloc_.ref(s);
      if (s->freq < MaxFreq / 4 - 1)
        s->freq = static_cast<uint8_t>(s->freq * 2);
      else
        s->freq = MaxFreq - 4;
      c->summFreq = static_cast<uint16_t>(s->freq + initEsc_ + (ns > 3));
    }
    uint32_t cf = 2 * freq * (c->summFreq + 6u);
    const uint32_t sf = s0 + c->summFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summFreq = static_cast<uint16_t>(c->summFreq + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
    }
    PpmState* s = statsOf(c) + ns1;
    s->setSuccessor(successor);
    s->symbol = symbol;
    s->freq = static_cast<uint8_t>(cf);
    c->numStats = static_cast<uint16_t>(ns1 + 1);
  }
  maxContext_ = minContext_ = context(fSuccessor);
}

// ---- the decoder's interface ----

bool PpmModel::startBlock(LzDecoder& decoder, int& escape) {
  rc_.start(decoder);
  const uint32_t flags = rc_.nextByte();
  const bool newModel = (flags & 0x20) != 0;
  uint32_t megabytes = 0;
  if (newModel)
    megabytes = rc_.nextByte() + 1;
  else if (alloc_.empty())
    return false;
  if (flags & 0x40) escape = static_cast<int>(rc_.nextByte());
  rc_.low = 0;
  rc_.range = 0xFFFFFFFF;
  rc_.code = 0;
  for (int i = 0; i < 4; i++) rc_.code = rc_.code << 8 | rc_.nextByte();
  if (newModel) {
    int order = static_cast<int>(flags & 0x1F) + 1;
    if (order > 16) order = 16 + 3 * (order - 16);
    if (order == 1) {
      alloc_.release();
      minContext_ = nullptr;
      return false;
    }
    if (!alloc_.reserve(megabytes)) fatalOutOfMemory();
    startModel(order);
  }
  return minContext_ != nullptr && !rc_.failed;
}

// A failure may leave the model in the middle of a symbol: it has no
// current context then, and no block goes on with it until a new model
// starts (or resetMinimal makes one).
int PpmModel::decodeSymbol() {
  int c = decodeWith(rc_);
  if (c >= 0 && !rc_.failed) return c;
  minContext_ = nullptr;
  return -1;
}

// A block of 1 MB already there is kept: the restart makes it new.
void PpmModel::resetMinimal() {
  if (!alloc_.reserve(1)) fatalOutOfMemory();
  startModel(2);
}
