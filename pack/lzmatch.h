// The LZ compressor's data window and its match finders (pack/ only). The
// searches are defined here, so that they inline into the parsers; the
// cold parts (growing the window, setting up the tables and moving them
// when the window slides) are in lzmatch.cpp.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pack/lzcommon.h"
#include "platform/os.h"

namespace zekw::detail {

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Number of equal bytes at a and b, at most limit.
inline uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  while (len + 8 <= limit) {
    uint64_t x = load64(a + len) ^ load64(b + len);
    if (x != 0) return len + static_cast<uint32_t>(__builtin_ctzll(x) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) len++;
  return len;
}

// ---- the data window ----

// The data of the stream: recent history and the file being packed.
// Position 0 is never data, so that 0 can mean "none" in the match tables.
struct Buffer {
  uint8_t* data = nullptr;
  uint32_t size = 1;  // first free position
  uint32_t capacity = 0;
  ~Buffer() { std::free(data); }
  void reserve(uint32_t needed);
};

template <typename T>
struct Table {
  T* p = nullptr;
  size_t n = 0;
  explicit Table(size_t count) : p(static_cast<T*>(os::allocateTable(count * sizeof(T)))), n(count) {
    if (p == nullptr) throw std::bad_alloc();
  }
  ~Table() { os::freeTable(p, n * sizeof(T)); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  T& operator[](size_t i) { return p[i]; }
  // Positions move down by delta; those that fall off become "none".
  void rebase(uint32_t delta) {
    for (size_t i = 0; i < n; i++) p[i] = p[i] > delta ? p[i] - delta : 0;
  }
};

inline uint32_t hash4(const uint8_t* p, int bits) { return (load32(p) * 2654435761u) >> (32 - bits); }
inline uint32_t hash3(const uint8_t* p, int bits) { return ((load32(p) & 0xFFFFFF) * 2654435761u) >> (32 - bits); }
inline uint32_t hash2(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }

struct Match {
  uint32_t length;
  uint32_t distance;
};

// ---- match finders ----

// Levels 1 to 3: for each 4-byte hash, a bucket of the most recent
// positions, newest first (a single one at level 1). The candidates of a
// bucket are independent loads, so they cost one memory round trip rather
// than one per candidate as a chain would.
class BucketFinder {
 public:
  static constexpr int Head3Bits = 14;
  BucketFinder(int ways, int bucketBits, uint32_t nice);
  // The bucket bits for a stream of size bytes, at most maxBits: about four
  // slots a position, so a small file takes and clears a small table and
  // keeps the candidates a full one would.
  static int bitsFor(uint64_t size, int ways, int maxBits);

  // Adds pos (4 bytes must follow it).
  void insert(const uint8_t* data, uint32_t pos) {
    uint32_t* bucket = &table_[size_t{hash4(data + pos, bits_)} * static_cast<size_t>(ways_)];
    std::memmove(bucket + 1, bucket, sizeof(uint32_t) * static_cast<size_t>(ways_ - 1));
    bucket[0] = pos;
    head3_[hash3(data + pos, Head3Bits)] = pos;
    head2_[hash2(data + pos)] = pos;
  }
  // The best-scoring explicit match at pos, and the nearest 2-byte match
  // within short reach; then adds pos.
  void find(const uint8_t* data, uint32_t pos, uint32_t lenLimit, Match& best, uint32_t& near2) {
    best = {0, 0};
    near2 = 0;
    const uint8_t* cur = data + pos;
    uint32_t c2 = head2_[hash2(cur)];
    if (c2 != 0 && pos - c2 <= 256) near2 = pos - c2;
    int bestScore = 0;
    auto consider = [&](uint32_t cand) {
      uint32_t dist = pos - cand;
      uint32_t len = matchLength(cur, data + cand, lenLimit);
      if (len < 3 + lengthBonus(dist)) return;
      int score = static_cast<int>(len) * 8 - matchCostGuess(dist);
      if (score > bestScore) {
        bestScore = score;
        best = {len, dist};
      }
    };
    uint32_t c3 = head3_[hash3(cur, Head3Bits)];
    if (c3 != 0 && pos - c3 < LongDistance1) consider(c3);
    const uint32_t* bucket = &table_[size_t{hash4(cur, bits_)} * static_cast<size_t>(ways_)];
    for (int i = 0; i < ways_; i++) {
      uint32_t cand = bucket[i];
      if (cand == 0 || pos - cand > MaxDistance) break;
      // Only a candidate that matches the byte after the best length can win.
      if (cur[best.length] == data[cand + best.length] && load32(cur) == load32(data + cand)) {
        consider(cand);
        if (best.length >= nice_ || best.length >= lenLimit) break;
      }
    }
    insert(data, pos);
  }
  static int matchCostGuess(uint32_t dist) {
    int j = distanceSlot(dist - 1);
    return 14 + extraBits.bits[DistAt + j] + (j > LastDirectSlot ? 3 : 0);
  }
  void rebase(uint32_t delta);

 private:
  Table<uint32_t> table_;
  Table<uint32_t> head3_;
  Table<uint32_t> head2_;
  int ways_;
  int bits_;
  uint32_t nice_;
};

// Levels 4 and 5: binary trees of the positions with the same 4-byte hash,
// ordered by the bytes that follow (up to MaxLen), plus the last position
// of each 2- and 3-byte value. A search lists every length that beats the
// ones before it, with the distance that reached it.
class TreeFinder {
 public:
  static constexpr int HeadBits = 18;
  // span: the stream's size at most (a power of two up to the window). The
  // trees hold that many positions, so a small file does not take and clear
  // the 32 MB a whole window needs; older candidates are not looked at. The
  // 4-byte heads shrink with the span in the same way.
  TreeFinder(int depth, uint32_t span);
  // The span for a stream of size bytes: it keeps every position the
  // stream can hold, so the matches are those of a whole window.
  static uint32_t spanFor(uint64_t size);

  // Searches at pos and adds it to its tree; MaxLen bytes must follow pos.
  int findAndInsert(const uint8_t* data, uint32_t pos, Match* out) { return search<true, true>(data, pos, MaxLen, out); }
  void insert(const uint8_t* data, uint32_t pos) { search<true, false>(data, pos, MaxLen, nullptr); }
  // Searches near the end of the data without changing the trees.
  int find(const uint8_t* data, uint32_t pos, uint32_t lenLimit, Match* out) {
    return search<false, true>(data, pos, lenLimit, out);
  }
  void rebase(uint32_t delta);
  static constexpr int MaxMatches = 2 + MaxLen;
  // Bring in what a search will touch first, called a few positions ahead
  // of it: the head slot, then the first candidate's tree pair and bytes.
  // The search waits on one load after the other; these it need not wait on.
  void prefetchHead(const uint8_t* data, uint32_t pos) const {
    __builtin_prefetch(&head4_.p[hash4(data + pos, headBits_)]);
  }
  void prefetchFirst(const uint8_t* data, uint32_t pos) const {
    uint32_t cand = head4_.p[hash4(data + pos, headBits_)];
    __builtin_prefetch(&son_.p[2 * size_t{cand & mask_}]);
    __builtin_prefetch(data + cand);
  }

 private:
  template <bool Insert, bool Report>
  int search(const uint8_t* data, uint32_t pos, uint32_t lenLimit, Match* out) {
    int n = 0;
    uint32_t best = 1;
    const uint8_t* cur = data + pos;
    if (lenLimit < 2) return 0;
    if (Report) {
      uint32_t c2 = head2_[hash2(cur)];
      if (c2 != 0 && pos - c2 <= MaxDistance) {
        uint32_t len = matchLength(cur, data + c2, lenLimit);
        if (len > best) out[n++] = {best = len, pos - c2};
      }
      if (lenLimit >= 3) {
        uint32_t c3 = head3_[hash3(cur, 16)];
        if (c3 != 0 && pos - c3 <= MaxDistance) {
          uint32_t len = matchLength(cur, data + c3, lenLimit);
          if (len > best) out[n++] = {best = len, pos - c3};
        }
      }
    }
    head2_[hash2(cur)] = pos;
    if (lenLimit >= 3) head3_[hash3(cur, 16)] = pos;
    if (lenLimit < 4) return n;
    uint32_t h = hash4(cur, headBits_);
    uint32_t cand = head4_[h];
    if (Insert) head4_[h] = pos;
    uint32_t* left = &son_[2 * size_t{pos & mask_}];
    uint32_t* right = left + 1;
    uint32_t dummy[2];
    if (!Insert) left = &dummy[0], right = &dummy[1];
    uint32_t lenLeft = 0, lenRight = 0;
    for (int depth = depth_;; depth--) {
      if (cand == 0 || depth == 0 || pos - cand > mask_) {
        *left = *right = 0;
        return n;
      }
      uint32_t* pair = &son_[2 * size_t{cand & mask_}];
      const uint8_t* c = data + cand;
      uint32_t len = std::min(lenLeft, lenRight);
      len += matchLength(cur + len, c + len, lenLimit - len);
      if (Report && len > best && pos - cand <= MaxDistance) out[n++] = {best = len, pos - cand};
      if (len == lenLimit) {
        *left = pair[0];
        *right = pair[1];
        return n;
      }
      if (c[len] < cur[len]) {
        *left = cand;
        left = Insert ? &pair[1] : left;
        cand = pair[1];
        lenLeft = len;
      } else {
        *right = cand;
        right = Insert ? &pair[0] : right;
        cand = pair[0];
        lenRight = len;
      }
    }
  }

  int headBits_;  // before head4_, which it sizes
  Table<uint32_t> head4_;
  Table<uint32_t> head3_;
  Table<uint32_t> head2_;
  Table<uint32_t> son_;
  uint32_t mask_;  // span - 1
  int depth_;
};

}  // namespace zekw::detail
