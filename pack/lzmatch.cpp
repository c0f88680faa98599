#include "pack/lzmatch.h"

namespace zekw::detail {

// ---- the data window ----

void Buffer::reserve(uint32_t needed) {
  if (needed + BufferPadding <= capacity) return;
  uint32_t cap = std::max<uint32_t>(needed + BufferPadding, std::min<uint32_t>(MaxCapacity, capacity * 2));
  auto* p = static_cast<uint8_t*>(std::realloc(data, cap));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p + capacity, 0, cap - capacity);
  data = p;
  capacity = cap;
}

// ---- match finders ----

BucketFinder::BucketFinder(int ways, int bucketBits, uint32_t nice)
    : table_((size_t{1} << bucketBits) * static_cast<size_t>(ways)), head3_(1u << Head3Bits), head2_(1u << 16),
      ways_(ways), bits_(bucketBits), nice_(nice) {}

int BucketFinder::bitsFor(uint64_t size, int ways, int maxBits) {
  int bits = 10;
  while (bits < maxBits && (uint64_t{1} << bits) * static_cast<uint64_t>(ways) < 4 * size) bits++;
  return bits;
}

void BucketFinder::rebase(uint32_t delta) {
  table_.rebase(delta);
  head3_.rebase(delta);
  head2_.rebase(delta);
}

namespace {

// Two head slots a position the span can hold, up to HeadBits.
int headBitsFor(uint32_t span, int maxBits) {
  int bits = 12;
  while (bits < maxBits && (uint64_t{1} << bits) < 2 * uint64_t{span}) bits++;
  return bits;
}

}  // namespace

TreeFinder::TreeFinder(int depth, uint32_t span)
    : headBits_(headBitsFor(span, HeadBits)), head4_(size_t{1} << headBits_), head3_(1u << 16), head2_(1u << 16),
      son_(2 * size_t{span}), mask_(span - 1), depth_(depth) {}

uint32_t TreeFinder::spanFor(uint64_t size) {
  // Positions start at 1 and slide by whole windows, so a stream of size
  // bytes holds positions below size + 1 and the slots stay unique.
  uint32_t span = 1u << 12;
  while (span < WindowSize && span <= size) span <<= 1;
  return span;
}

void TreeFinder::rebase(uint32_t delta) {
  head4_.rebase(delta);
  head3_.rebase(delta);
  head2_.rebase(delta);
  son_.rebase(delta);
}

}  // namespace zekw::detail
