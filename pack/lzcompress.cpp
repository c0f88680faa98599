#include "pack/lzcompress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "pack/filterasm.h"
#include "pack/filterplan.h"
#include "unpack/lzformat.h"

namespace zekw {

using namespace lz;

namespace {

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
const SlotTables slots;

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
const ExtraBits extraBits;

// ---- Huffman codes ----

// Code lengths of at most maxLength bits: a Huffman code whose too-long
// codes are shortened, taking the room from the longest shorter ones.
void buildLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  int used[MainSymbols];
  int m = 0;
  for (int i = 0; i < n; i++)
    if (freq[i] != 0) used[m++] = i;
  if (m == 0) return;
  if (m == 1) {
    lengths[used[0]] = 1;
    return;
  }
  std::sort(used, used + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  // Two queues: the sorted leaves, and the internal nodes in creation order.
  uint64_t weight[2 * MainSymbols];
  int parent[2 * MainSymbols];
  for (int i = 0; i < m; i++) weight[i] = freq[used[i]];
  int leaf = 0, inner = m;
  for (int k = m; k < 2 * m - 1; k++) {
    int pick[2];
    for (int& p : pick) p = (leaf < m && (inner >= k || weight[leaf] <= weight[inner])) ? leaf++ : inner++;
    weight[k] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = k;
  }
  int depth[2 * MainSymbols];
  depth[2 * m - 2] = 0;
  int count[64] = {};
  for (int k = 2 * m - 3; k >= 0; k--) depth[k] = depth[parent[k]] + 1;
  for (int i = 0; i < m; i++) count[std::min(depth[i], maxLength)]++;
  uint32_t kraft = 0;
  for (int l = 1; l <= maxLength; l++) kraft += static_cast<uint32_t>(count[l]) << (maxLength - l);
  while (kraft > (1u << maxLength)) {
    int l = maxLength - 1;
    while (l > 1 && count[l] == 0) l--;
    count[l]--;
    count[l + 1] += 2;
    count[maxLength]--;
    kraft--;
  }
  int idx = m - 1;
  for (int l = 1; l <= maxLength; l++)
    for (int c = count[l]; c > 0; c--) lengths[used[idx--]] = static_cast<uint8_t>(l);
}

// Canonical codes, shorter codes first and in symbol order within a length,
// as the decoder's tables assign them.
void makeCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; i++) count[lengths[i]]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (int i = 0; i < n; i++)
    if (lengths[i] != 0) codes[i] = static_cast<uint16_t>(next[lengths[i]]++);
}

struct TableSet {
  uint8_t lengths[TableLengths] = {};
  uint16_t codes[TableLengths] = {};
};

void buildTables(const Freqs& freqs, TableSet& t) {
  const int at[4] = {MainAt, DistAt, LowAt, RepAt};
  const int size[4] = {MainSymbols, DistSymbols, LowDistSymbols, RepLenSymbols};
  for (int i = 0; i < 4; i++) {
    buildLengths(freqs.f + at[i], size[i], MaxCodeLength, t.lengths + at[i]);
    makeCodes(t.lengths + at[i], size[i], t.codes + at[i]);
  }
}

uint64_t symbolBits(const Freqs& freqs, const uint8_t* lengths) {
  uint64_t bits = 0;
  for (int i = 0; i < TableLengths; i++) bits += static_cast<uint64_t>(freqs.f[i]) * (lengths[i] + extraBits.bits[i]);
  return bits;
}

// ---- bits ----

class BitWriter {
 public:
  // Appends the low n bits of value (n ≤ 32), most significant first.
  void put(uint32_t value, int n) {
    acc_ = (acc_ << n) | value;
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  void alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
  }
  Bytes take() {
    alignToByte();
    return std::move(out_);
  }

 private:
  uint64_t acc_ = 0;
  int count_ = 0;
  Bytes out_;
};

// ---- table headers ----

struct LengthCode {
  uint8_t symbol;
  uint8_t bits;
  uint8_t value;
};

// The code-length symbols for lengths, as changes to base (zeros: absolute).
// Runs of zeros and repeats become codes 16 to 19; a repeat never comes
// first, where it would have nothing to repeat.
void planLengths(const uint8_t* lengths, const uint8_t* base, std::vector<LengthCode>& out) {
  out.clear();
  for (int i = 0; i < TableLengths;) {
    int run = 0;
    if (lengths[i] == 0) {
      while (i + run < TableLengths && run < 138 && lengths[i + run] == 0) run++;
      if (run >= 11) {
        out.push_back({19, 7, static_cast<uint8_t>(run - 11)});
        i += run;
        continue;
      }
      if (run >= 3) {
        out.push_back({18, 3, static_cast<uint8_t>(run - 3)});
        i += run;
        continue;
      }
    } else if (i > 0) {
      while (i + run < TableLengths && run < 138 && lengths[i + run] == lengths[i - 1]) run++;
      if (run >= 11) {
        out.push_back({17, 7, static_cast<uint8_t>(run - 11)});
        i += run;
        continue;
      }
      if (run >= 3) {
        out.push_back({16, 3, static_cast<uint8_t>(run - 3)});
        i += run;
        continue;
      }
    }
    out.push_back({static_cast<uint8_t>((lengths[i] - base[i]) & 15), 0, 0});
    i++;
  }
}

// Bits of a table header for lengths (after the block-kind bit), written to
// out when given: as changes to prev when that is shorter.
uint32_t tableHeader(const uint8_t* lengths, const uint8_t* prev, BitWriter* out) {
  static const uint8_t zeros[TableLengths] = {};
  std::vector<LengthCode> plan[2];
  uint32_t freq[2][BitLenSymbols] = {};
  uint8_t bitLengths[2][BitLenSymbols];
  uint32_t bits[2];
  for (int mode = 0; mode < 2; mode++) {
    planLengths(lengths, mode == 1 ? prev : zeros, plan[mode]);
    for (const LengthCode& c : plan[mode]) freq[mode][c.symbol]++;
    buildLengths(freq[mode], BitLenSymbols, MaxCodeLength, bitLengths[mode]);
    uint32_t b = 2;
    for (int i = 0; i < BitLenSymbols; i++) b += bitLengths[mode][i] == 15 ? 8 : 4;  // zero runs only save bits
    for (const LengthCode& c : plan[mode]) b += bitLengths[mode][c.symbol] + c.bits;
    bits[mode] = b;
  }
  int mode = bits[1] < bits[0] ? 1 : 0;
  if (out == nullptr) return bits[mode];

  out->put(0, 1);  // an LZ block
  out->put(static_cast<uint32_t>(mode), 1);
  const uint8_t* bl = bitLengths[mode];
  for (int i = 0; i < BitLenSymbols;) {
    if (bl[i] == 0) {
      int run = 0;
      while (i + run < BitLenSymbols && run < 17 && bl[i + run] == 0) run++;
      if (run >= 3) {
        out->put(15, 4);
        out->put(static_cast<uint32_t>(run - 2), 4);
        i += run;
        continue;
      }
    }
    out->put(bl[i], 4);
    if (bl[i] == 15) out->put(0, 4);
    i++;
  }
  uint16_t codes[BitLenSymbols];
  makeCodes(bl, BitLenSymbols, codes);
  for (const LengthCode& c : plan[mode]) {
    out->put(codes[c.symbol], bl[c.symbol]);
    if (c.bits) out->put(c.value, c.bits);
  }
  return bits[mode];
}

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

  void set(const Freqs& freqs) {
    // Every symbol gets a code, so that the parser can price what it has
    // not used yet.
    Freqs smooth = freqs;
    for (uint32_t& f : smooth.f) f = f * 2 + 1;
    TableSet t;
    const int at[4] = {MainAt, DistAt, LowAt, RepAt};
    const int size[4] = {MainSymbols, DistSymbols, LowDistSymbols, RepLenSymbols};
    for (int i = 0; i < 4; i++) buildLengths(smooth.f + at[i], size[i], MaxCodeLength, t.lengths + at[i]);
    const uint8_t* len = t.lengths;
    for (int c = 0; c < 256; c++) literal[c] = len[MainAt + c];
    for (uint32_t v = 0; v <= MaxLengthCode; v++) {
      int k = slots.lengthSlot[v];
      matchLength[v] = len[MainAt + FirstLengthSlot + k] + LengthBits[k];
      repLength[v] = len[RepAt + k] + LengthBits[k];
    }
    for (int j = 0; j < DistSymbols; j++) distSlot[j] = len[DistAt + j] + extraBits.bits[DistAt + j];
    for (int i = 0; i < 16; i++) low[i] = len[LowAt + i];
    for (int i = 0; i < 4; i++) rep[i] = len[MainAt + FirstRepMatch + i];
    for (int d = 0; d < 256; d++) {
      int k = slots.shortSlot[d];
      shortDist[d] = len[MainAt + FirstShortMatch + k] + ShortBits[k];
    }
    repeatLast = len[MainAt + RepeatLast];
  }
  uint32_t distance(uint32_t distance) const {
    uint32_t d = distance - 1;
    int j = distanceSlot(d);
    uint32_t p = distSlot[j];
    if (j > LastDirectSlot) p += low[(d - Distance.base[j]) & 15];
    return p;
  }
};

// A guess at the statistics before any block has been coded.
Freqs startingFreqs() {
  Freqs s;
  for (int c = 0; c < 256; c++) s.f[MainAt + c] = 24;
  s.f[MainAt + EndOfBlock] = 1;
  s.f[MainAt + RepeatLast] = 40;
  s.f[MainAt + FirstRepMatch] = 400;
  for (int i = 1; i < 4; i++) s.f[MainAt + FirstRepMatch + i] = 120;
  for (int k = 0; k < ShortSlots; k++) s.f[MainAt + FirstShortMatch + k] = 40;
  for (int k = 0; k < LengthSlots; k++) {
    s.f[MainAt + FirstLengthSlot + k] = 800 / (k + 2);
    s.f[RepAt + k] = 800 / (k + 2);
  }
  for (int j = 0; j < DistSymbols; j++) s.f[DistAt + j] = 60;
  for (int i = 0; i < 16; i++) s.f[LowAt + i] = 100;
  return s;
}

// ---- the data window ----

// The data of the stream: recent history and the file being packed.
// Position 0 is never data, so that 0 can mean "none" in the match tables.
struct Buffer {
  uint8_t* data = nullptr;
  uint32_t size = 1;  // first free position
  uint32_t capacity = 0;
  ~Buffer() { std::free(data); }
  void reserve(uint32_t needed) {
    if (needed + BufferPadding <= capacity) return;
    uint32_t cap = std::max<uint32_t>(needed + BufferPadding, std::min<uint32_t>(MaxCapacity, capacity * 2));
    auto* p = static_cast<uint8_t*>(std::realloc(data, cap));
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p + capacity, 0, cap - capacity);
    data = p;
    capacity = cap;
  }
};

template <typename T>
struct Table {
  T* p = nullptr;
  size_t n = 0;
  explicit Table(size_t count) : p(static_cast<T*>(std::calloc(count, sizeof(T)))), n(count) {
    if (p == nullptr) throw std::bad_alloc();
  }
  ~Table() { std::free(p); }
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
  BucketFinder(int ways, int bucketBits, uint32_t nice)
      : table_((size_t{1} << bucketBits) * static_cast<size_t>(ways)), head3_(1u << Head3Bits), head2_(1u << 16),
        ways_(ways), bits_(bucketBits), nice_(nice) {}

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
  void rebase(uint32_t delta) {
    table_.rebase(delta);
    head3_.rebase(delta);
    head2_.rebase(delta);
  }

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
  explicit TreeFinder(int depth) : head4_(1u << HeadBits), head3_(1u << 16), head2_(1u << 16), son_(2 * size_t{WindowSize}), depth_(depth) {}

  // Searches at pos and adds it to its tree; MaxLen bytes must follow pos.
  int findAndInsert(const uint8_t* data, uint32_t pos, Match* out) { return search<true, true>(data, pos, MaxLen, out); }
  void insert(const uint8_t* data, uint32_t pos) { search<true, false>(data, pos, MaxLen, nullptr); }
  // Searches near the end of the data without changing the trees.
  int find(const uint8_t* data, uint32_t pos, uint32_t lenLimit, Match* out) {
    return search<false, true>(data, pos, lenLimit, out);
  }
  void rebase(uint32_t delta) {
    head4_.rebase(delta);
    head3_.rebase(delta);
    head2_.rebase(delta);
    son_.rebase(delta);
  }
  static constexpr int MaxMatches = 2 + MaxLen;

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
    uint32_t h = hash4(cur, HeadBits);
    uint32_t cand = head4_[h];
    if (Insert) head4_[h] = pos;
    uint32_t* left = &son_[2 * size_t{pos & WindowMask}];
    uint32_t* right = left + 1;
    uint32_t dummy[2];
    if (!Insert) left = &dummy[0], right = &dummy[1];
    uint32_t lenLeft = 0, lenRight = 0;
    for (int depth = depth_;; depth--) {
      if (cand == 0 || depth == 0 || pos - cand >= WindowSize) {
        *left = *right = 0;
        return n;
      }
      uint32_t* pair = &son_[2 * size_t{cand & WindowMask}];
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

  Table<uint32_t> head4_;
  Table<uint32_t> head3_;
  Table<uint32_t> head2_;
  Table<uint32_t> son_;
  int depth_;
};

// A point of the optimal parse: the cheapest way found to reach it.
struct OptNode {
  uint32_t cost;
  uint32_t prev;
  Item item;
  RepState rs;
};

struct LevelParams {
  bool tree;
  int depth;            // bucket ways, or tree depth
  int tableBits;        // buckets
  uint32_t nice;        // a match this long is taken without looking further
  uint32_t maxLazy;     // a match this long is taken without looking one byte ahead
  int passes;           // optimal parse passes (tree levels)
  uint32_t splitPiece;  // items per piece when looking for block boundaries
};
constexpr LevelParams levelParams[MaxLevel + 1] = {
    {},
    {false, 1, 17, 32, 0, 0, 16384},
    {false, 8, 16, 32, 16, 0, 8192},
    {false, 32, 16, 96, 48, 0, 4096},
    {true, 24, 0, 48, 0, 1, 4096},
    {true, 48, 0, 128, 0, 2, 2048},
};

}  // namespace

// ---- the stream ----

struct LzState::Impl {
  explicit Impl(int lvl);

  Bytes compress(const Bytes& input, bool filters);
  void emitFilter(const FilterBlock& block, uint32_t relativeStart);

  // Parsing.
  void append(const uint8_t* bytes, uint32_t n);
  void slide();
  void parseLazy(uint32_t limit);
  void parseOptimal(uint32_t limit);
  uint32_t optimalChunk(uint32_t pos0, uint32_t segEnd, const std::vector<uint32_t>& offsets,
                        const std::vector<Match>& matches, uint32_t segStart, RepState& rs, std::vector<Item>& out);
  void emit(const Item& it) {
    reps.apply(it);
    items.push_back(it);
  }

  // Coding.
  void flushBlocks(BitWriter& bw, bool final);
  void encodeBlock(BitWriter& bw, size_t begin, size_t end);
  void planLowBits(size_t begin, size_t end, uint32_t saved);
  uint64_t blockCost(const Freqs& f) const;

  int level;
  LevelParams params;
  Buffer buf;
  uint32_t parsePos = 1;
  uint32_t insertedUpTo = 1;
  std::unique_ptr<BucketFinder> buckets;
  std::unique_ptr<TreeFinder> tree;
  RepState reps;
  std::vector<Item> items;  // parsed, not yet coded
  uint32_t matchEnd = 0;    // matches end here (the file end), or only at MaxLen
  std::vector<OptNode> nodes;
  Prices prices;
  Freqs lastFreqs;

  // What the decoder holds between blocks and files.
  TableSet tables;
  uint8_t prevLengths[TableLengths] = {};
  bool tablesInForce = false;
  uint32_t savedLowBits = 0;
  bool fileStarted = false;  // bits of the current file written

  // Filters: the records of the items not yet coded, and the programs the
  // decoder knows in this stream (by number) with their last block lengths.
  std::vector<Bytes> records;
  std::vector<StdFilterKind> programs;
  std::vector<uint32_t> lastLengths;
  int lastProgram = -1;
};

LzState::Impl::Impl(int lvl) : level(std::clamp(lvl, MinLevel, MaxLevel)), params(levelParams[level]) {
  if (params.tree)
    tree = std::make_unique<TreeFinder>(params.depth);
  else
    buckets = std::make_unique<BucketFinder>(params.depth, params.tableBits, params.nice);
  lastFreqs = startingFreqs();
  prices.set(lastFreqs);
}

void LzState::Impl::slide() {
  // Keep the window before the parse position; move by whole windows so
  // that the tables' slots stay where they are.
  if (parsePos <= WindowSize + 1) return;
  uint32_t delta = ((parsePos - WindowSize - 1) / WindowSize) * WindowSize;
  if (delta == 0) return;
  std::memmove(buf.data + 1, buf.data + 1 + delta, buf.size - 1 - delta);
  buf.size -= delta;
  parsePos -= delta;
  insertedUpTo -= delta;
  if (buckets) buckets->rebase(delta);
  if (tree) tree->rebase(delta);
}

void LzState::Impl::append(const uint8_t* bytes, uint32_t n) {
  if (static_cast<uint64_t>(buf.size) + n + BufferPadding > MaxCapacity) slide();
  buf.reserve(buf.size + n);
  if (n > 0) std::memcpy(buf.data + buf.size, bytes, n);
  buf.size += n;
  std::memset(buf.data + buf.size, 0, BufferPadding);
}

void LzState::Impl::parseLazy(uint32_t limit) {
  const uint8_t* data = buf.data;
  const uint32_t dataEnd = buf.size;
  BucketFinder& finder = *buckets;
  const bool lazy = params.maxLazy > 0;
  auto catchUp = [&](uint32_t p) {
    for (; insertedUpTo < p && insertedUpTo + 4 <= dataEnd; insertedUpTo++) finder.insert(data, insertedUpTo);
  };

  struct Choice {
    Item item;
    int score;
  };
  // The best way to code something at p, scored as bits saved over literals.
  auto choose = [&](uint32_t p, const RepState& rs) {
    Choice c{literalItem(data[p]), 0};
    uint32_t lenLimit = std::min(MaxLen, matchEnd - p);
    if (lenLimit < 2) return c;
    uint32_t rep0Length = 0;
    for (int i = 0; i < 4; i++) {
      uint32_t d = rs.reps[i];
      if (d == 0 || d >= p) continue;
      uint32_t len = matchLength(data + p, data + p - d, lenLimit);
      if (i == 0) rep0Length = len;
      if (len < 2) continue;
      int score = static_cast<int>(len) * 8 - (i == 0 ? 8 : 10) - LengthBits[slots.lengthSlot[len - 2]];
      if (score > c.score) c = {{d, static_cast<uint16_t>(len), KindRep, static_cast<uint8_t>(i)}, score};
    }
    if (rs.lastLength >= 2 && rep0Length >= rs.lastLength) {
      int score = static_cast<int>(rs.lastLength) * 8 - 6;
      if (score > c.score) c = {{rs.reps[0], static_cast<uint16_t>(rs.lastLength), KindRepeatLast, 0}, score};
    }
    if (lenLimit >= 4 && p + 4 <= dataEnd) {
      if (!lazy) insertedUpTo = std::max(insertedUpTo, p);
      catchUp(p);
      Match m;
      uint32_t near2;
      finder.find(data, p, lenLimit, m, near2);
      if (insertedUpTo == p) insertedUpTo = p + 1;
      if (m.length != 0) {
        int score = static_cast<int>(m.length) * 8 - BucketFinder::matchCostGuess(m.distance) -
                    LengthBits[slots.lengthSlot[m.length - 3 - lengthBonus(m.distance)]];
        if (score > c.score) c = {{m.distance, static_cast<uint16_t>(m.length), KindMatch, LowCoded}, score};
      }
      if (near2 != 0 && c.score < 4 && matchLength(data + p, data + p - near2, 2) == 2) {
        int score = 16 - 10 - ShortBits[slots.shortSlot[near2 - 1]];
        if (score > c.score) c = {{near2, 2, KindShort, 0}, score};
      }
    }
    return c;
  };

  uint32_t p = parsePos;
  uint32_t misses = 0;
  while (p < limit) {
    Choice c = choose(p, reps);
    if (c.item.kind == KindLiteral) {
      emit(c.item);
      p++;
      // Level 1 speeds through data that does not compress.
      if (!lazy && ++misses > 64) {
        uint32_t step = std::min<uint32_t>((misses - 64) >> 4, 32);
        for (uint32_t i = 0; i < step && p < limit; i++) emit(literalItem(data[p++]));
      }
      continue;
    }
    misses = 0;
    // A better choice one byte later wins over this one.
    while (lazy && c.item.length < params.maxLazy && p + 1 < limit) {
      RepState after = reps;
      Choice next = choose(p + 1, after);
      if (next.score <= c.score + 4) break;
      emit(literalItem(data[p]));
      p++;
      c = next;
    }
    emit(c.item);
    uint32_t end = p + c.item.length;
    if (lazy) {
      catchUp(std::min(end, dataEnd));
    } else {
      // Level 1 adds only the last positions of a match.
      insertedUpTo = std::max(insertedUpTo, end > 2 ? end - 2 : end);
      catchUp(end);
    }
    p = end;
  }
  parsePos = p;
}

// One stretch of the optimal parse: the cheapest way from pos0 to a point
// where every path meets (or the end of the stretch), over the matches found
// beforehand. Returns the end; the items go to out and rs follows them.
uint32_t LzState::Impl::optimalChunk(uint32_t pos0, uint32_t segEnd, const std::vector<uint32_t>& offsets,
                                     const std::vector<Match>& matches, uint32_t segStart, RepState& rs,
                                     std::vector<Item>& out) {
  constexpr uint32_t ChunkLimit = 4096;
  constexpr uint32_t Infinite = 0xFFFFFFFFu;
  if (nodes.size() < ChunkLimit + MaxLen + 2) nodes.resize(ChunkLimit + MaxLen + 2);
  const uint8_t* data = buf.data;

  nodes[0].cost = 0;
  nodes[0].rs = rs;
  uint32_t last = 0;
  auto relax = [&](uint32_t to, uint32_t cost, uint32_t from, const Item& it) {
    while (last < to) nodes[++last].cost = Infinite;
    if (cost < nodes[to].cost) {
      nodes[to].cost = cost;
      nodes[to].prev = from;
      nodes[to].item = it;
    }
  };

  uint32_t cur = 0;
  uint32_t end = 0;
  for (;;) {
    if (cur > 0) {
      if (cur == last) break;  // nothing reaches past this point
      OptNode& n = nodes[cur];
      n.rs = nodes[n.prev].rs;
      n.rs.apply(n.item);
    }
    uint32_t p = pos0 + cur;
    if (p >= segEnd || cur >= ChunkLimit) break;
    const RepState& st = nodes[cur].rs;
    const uint32_t base = nodes[cur].cost;
    const uint32_t lenLimit = std::min(MaxLen, matchEnd - p);
    const Match* m = matches.data() + offsets[p - segStart];
    const uint32_t nm = offsets[p - segStart + 1] - offsets[p - segStart];

    uint32_t repLen[4] = {};
    uint32_t longestRep = 0;
    int longestRepIndex = 0;
    for (int i = 0; i < 4; i++) {
      uint32_t d = st.reps[i];
      if (d == 0 || d >= p || lenLimit < 2) continue;
      bool seen = false;
      for (int j = 0; j < i; j++) seen |= st.reps[j] == d;
      if (seen) continue;
      repLen[i] = matchLength(data + p, data + p - d, lenLimit);
      if (repLen[i] > longestRep) {
        longestRep = repLen[i];
        longestRepIndex = i;
      }
    }
    // A long match is taken as it is.
    uint32_t longestMatch = nm > 0 ? m[nm - 1].length : 0;
    if (longestRep >= params.nice || longestMatch >= params.nice) {
      Item it;
      if (longestRep >= params.nice && longestRep + 4 >= longestMatch)
        it = {st.reps[longestRepIndex], static_cast<uint16_t>(longestRep), KindRep, static_cast<uint8_t>(longestRepIndex)};
      else
        it = {m[nm - 1].distance, static_cast<uint16_t>(longestMatch), KindMatch, LowCoded};
      // Force the path through this match.
      while (last < cur + it.length) nodes[++last].cost = Infinite;
      nodes[cur + it.length].cost = base;
      nodes[cur + it.length].prev = cur;
      nodes[cur + it.length].item = it;
      end = cur + it.length;
      goto backtrack;
    }

    relax(cur + 1, base + prices.literal[data[p]], cur, literalItem(data[p]));
    for (int i = 0; i < 4; i++) {
      uint32_t price = base + prices.rep[i];
      for (uint32_t len = 2; len <= repLen[i]; len++)
        relax(cur + len, price + prices.repLength[len - 2], cur,
              {st.reps[i], static_cast<uint16_t>(len), KindRep, static_cast<uint8_t>(i)});
    }
    if (st.lastLength >= 2 && repLen[0] >= st.lastLength)
      relax(cur + st.lastLength, base + prices.repeatLast, cur,
            {st.reps[0], static_cast<uint16_t>(st.lastLength), KindRepeatLast, 0});
    {
      uint32_t from = 2;
      for (uint32_t k = 0; k < nm; k++) {
        uint32_t dist = m[k].distance;
        if (k == 0 && dist <= 256) relax(cur + 2, base + prices.shortDist[dist - 1], cur, {dist, 2, KindShort, 0});
        uint32_t minLen = 3 + lengthBonus(dist);
        uint32_t dp = base + prices.distance(dist);
        for (uint32_t len = std::max(from, minLen); len <= m[k].length; len++)
          relax(cur + len, dp + prices.matchLength[len - minLen], cur,
                {dist, static_cast<uint16_t>(len), KindMatch, LowCoded});
        from = m[k].length + 1;
      }
    }
    cur++;
  }
  end = cur;

backtrack:
  size_t first = out.size();
  for (uint32_t at = end; at > 0; at = nodes[at].prev) out.push_back(nodes[at].item);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  for (size_t i = first; i < out.size(); i++) rs.apply(out[i]);
  return pos0 + end;
}

void LzState::Impl::parseOptimal(uint32_t limit) {
  constexpr uint32_t SegmentSize = 1u << 18;
  TreeFinder& finder = *tree;
  std::vector<uint32_t> offsets;
  std::vector<Match> matches;
  std::vector<Item> pass;
  Match found[TreeFinder::MaxMatches];
  while (parsePos < limit) {
    const uint8_t* data = buf.data;
    const uint32_t dataEnd = buf.size;
    uint32_t segStart = parsePos;
    uint32_t segEnd = std::min(limit, segStart + SegmentSize);
    offsets.assign(1, 0);
    matches.clear();
    for (uint32_t p = segStart; p < segEnd; p++) {
      for (; insertedUpTo < p && insertedUpTo + MaxLen <= dataEnd; insertedUpTo++) finder.insert(data, insertedUpTo);
      int n;
      if (insertedUpTo == p && p + MaxLen <= dataEnd) {
        n = finder.findAndInsert(data, p, found);
        insertedUpTo = p + 1;
      } else {
        n = finder.find(data, p, std::min(MaxLen, matchEnd - p), found);
      }
      matches.insert(matches.end(), found, found + n);
      offsets.push_back(static_cast<uint32_t>(matches.size()));
    }
    uint32_t next = segStart;
    for (int k = 0; k < params.passes; k++) {
      RepState rs = reps;
      pass.clear();
      uint32_t p = segStart;
      while (p < segEnd) p = optimalChunk(p, segEnd, offsets, matches, segStart, rs, pass);
      next = p;
      if (k + 1 < params.passes) {
        Freqs f;
        for (const Item& it : pass) f.add(it);
        prices.set(f);
      }
    }
    for (const Item& it : pass) emit(it);
    parsePos = next;
  }
}

// ---- blocks ----

uint64_t LzState::Impl::blockCost(const Freqs& f) const {
  TableSet t;
  Freqs g = f;
  g.f[MainAt + EndOfBlock]++;
  buildTables(g, t);
  static const uint8_t zeros[TableLengths] = {};
  return symbolBits(g, t.lengths) + tableHeader(t.lengths, zeros, nullptr);
}

// Long-distance matches whose low four bits repeat for sixteen matches in a
// row code them once, with symbol 16, and not at all for the next fifteen.
void LzState::Impl::planLowBits(size_t begin, size_t end, uint32_t saved) {
  std::vector<size_t> at;
  for (size_t i = begin; i < end; i++)
    if (items[i].kind == KindMatch && distanceSlot(items[i].distance - 1) > LastDirectSlot) at.push_back(i);
  auto lowOf = [&](size_t i) {
    uint32_t d = items[i].distance - 1;
    return (d - Distance.base[distanceSlot(d)]) & 15;
  };
  for (size_t k = 0; k < at.size();) {
    bool run = k + 16 <= at.size();
    for (size_t j = k; run && j < k + 16; j++) run = lowOf(at[j]) == saved;
    if (run) {
      items[at[k]].aux = LowReuseStart;
      for (size_t j = k + 1; j < k + 16; j++) items[at[j]].aux = LowReused;
      k += 16;
    } else {
      items[at[k]].aux = LowCoded;
      saved = lowOf(at[k]);
      k++;
    }
  }
  savedLowBits = saved;
}

void LzState::Impl::encodeBlock(BitWriter& bw, size_t begin, size_t end) {
  // At a file start with tables in force the block may keep them.
  bool atStart = !fileStarted;
  uint32_t carried = savedLowBits;
  bool newTables = true;
  Freqs f;
  if (atStart && tablesInForce) {
    planLowBits(begin, end, carried);
    for (size_t i = begin; i < end; i++) f.add(items[i]);
    f.f[MainAt + EndOfBlock]++;
    bool coded = true;
    for (int i = 0; i < TableLengths && coded; i++) coded = f.f[i] == 0 || tables.lengths[i] != 0;
    if (coded) {
      TableSet fresh;
      buildTables(f, fresh);
      uint64_t keep = symbolBits(f, tables.lengths);
      uint64_t change = symbolBits(f, fresh.lengths) + tableHeader(fresh.lengths, prevLengths, nullptr) +
                        tables.lengths[MainAt + EndOfBlock] + 8;
      newTables = change < keep;
    }
  }
  if (newTables) {
    planLowBits(begin, end, 0);
    f.clear();
    for (size_t i = begin; i < end; i++) f.add(items[i]);
    f.f[MainAt + EndOfBlock]++;
    // Inside a file (or a solid file whose decoder holds tables) a block
    // end with the "new tables" bit comes first.
    if (!atStart || tablesInForce) {
      bw.put(tables.codes[MainAt + EndOfBlock], tables.lengths[MainAt + EndOfBlock]);
      bw.put(1, 1);
    }
    bw.alignToByte();
    buildTables(f, tables);
    tableHeader(tables.lengths, prevLengths, &bw);
    std::memcpy(prevLengths, tables.lengths, sizeof(prevLengths));
    tablesInForce = true;
  }
  fileStarted = true;
  lastFreqs = f;

  const uint8_t* len = tables.lengths;
  const uint16_t* code = tables.codes;
  auto put = [&](int symbol) { bw.put(code[symbol], len[symbol]); };
  for (size_t i = begin; i < end; i++) {
    const Item& it = items[i];
    switch (it.kind) {
      case KindLiteral:
        put(MainAt + it.length);
        break;
      case KindMatch: {
        uint32_t lc = it.length - 3 - lengthBonus(it.distance);
        int k = slots.lengthSlot[lc];
        put(MainAt + FirstLengthSlot + k);
        bw.put(lc - LengthBase[k], LengthBits[k]);
        uint32_t d = it.distance - 1;
        int j = distanceSlot(d);
        put(DistAt + j);
        uint32_t extra = d - Distance.base[j];
        if (j <= LastDirectSlot) {
          bw.put(extra, Distance.bits[j]);
        } else {
          bw.put(extra >> 4, Distance.bits[j] - 4);
          if (it.aux == LowCoded) put(LowAt + static_cast<int>(extra & 15));
          if (it.aux == LowReuseStart) put(LowAt + 16);
        }
        break;
      }
      case KindRep: {
        put(MainAt + FirstRepMatch + it.aux);
        int k = slots.lengthSlot[it.length - 2];
        put(RepAt + k);
        bw.put(it.length - 2 - LengthBase[k], LengthBits[k]);
        break;
      }
      case KindShort: {
        uint32_t d = it.distance - 1;
        int k = slots.shortSlot[d];
        put(MainAt + FirstShortMatch + k);
        bw.put(d - ShortBase[k], ShortBits[k]);
        break;
      }
      case KindRepeatLast:
        put(MainAt + RepeatLast);
        break;
      case KindFilter:
        put(MainAt + lz::FilterRecord);
        for (uint8_t b : records[it.distance]) bw.put(b, 8);
        break;
    }
  }
}

// Codes the parsed items in blocks, starting a new block where the
// statistics change enough to pay for new tables. Unless final, the last
// block stays open for the items still to come.
void LzState::Impl::flushBlocks(BitWriter& bw, bool final) {
  const size_t piece = params.splitPiece;
  size_t n = items.size();
  size_t blockStart = 0;
  Freqs block;
  uint64_t blockBits = 0;
  for (size_t at = 0; at < n; at += piece) {
    size_t stop = std::min(n, at + piece);
    Freqs part;
    for (size_t i = at; i < stop; i++) part.add(items[i]);
    if (at == 0) {
      block = part;
      blockBits = blockCost(block);
      continue;
    }
    Freqs merged = block;
    merged.add(part);
    uint64_t mergedBits = blockCost(merged);
    uint64_t partBits = blockCost(part);
    if (mergedBits <= blockBits + partBits) {
      block = merged;
      blockBits = mergedBits;
    } else {
      encodeBlock(bw, blockStart, at);
      blockStart = at;
      block = part;
      blockBits = partBits;
    }
  }
  if (final) {
    if (blockStart < n || !tablesInForce) encodeBlock(bw, blockStart, n);
    items.clear();
  } else {
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(blockStart));
  }
  if (tree) prices.set(lastFreqs);
}

// The record that queues a filter for a block starting relativeStart bytes
// after the parse position: a program is defined by its code the first
// time, then named by number (or not at all when it is the last one used),
// and a block length equal to the program's last one is left out.
void LzState::Impl::emitFilter(const FilterBlock& block, uint32_t relativeStart) {
  FilterRecord r;
  auto known = std::find(programs.begin(), programs.end(), block.kind);
  int number = static_cast<int>(known - programs.begin());
  if (known == programs.end()) {
    programs.push_back(block.kind);
    lastLengths.push_back(0);
    r.code = standardCode(block.kind);
  }
  r.nameProgram = number != lastProgram;
  r.programNumber = static_cast<uint32_t>(number);
  lastProgram = number;
  r.blockStart = relativeStart;
  r.blockLength = block.length;
  r.writeLength = block.length != lastLengths[static_cast<size_t>(number)];
  lastLengths[static_cast<size_t>(number)] = block.length;
  if (block.kind == StdFilterKind::Delta) {
    r.registerMask = 1;
    r.registers[0] = block.channels;
  }
  Item it{static_cast<uint32_t>(records.size()), 0, KindFilter, 0};
  records.push_back(recordBytes(r));
  items.push_back(it);
}

Bytes LzState::Impl::compress(const Bytes& original, bool filters) {
  if (original.size() > 0xFFFFFFFFu - MaxCapacity) throw std::length_error("file too large to compress");
  // Filtered blocks are packed as their transforms, each piece of input one
  // block, and the record goes out just before the block's first byte.
  std::vector<FilterBlock> plan;
  Bytes transformed;
  if (filters) plan = planFilters(original);
  if (!plan.empty()) transformed = applyFilters(original, plan);
  const Bytes& input = plan.empty() ? original : transformed;
  size_t nextBlock = 0;

  BitWriter bw;
  fileStarted = false;
  size_t offset = 0;
  constexpr size_t SegmentItems = 1u << 17;
  do {
    size_t pieceEnd = std::min<size_t>(offset + ChunkSize, input.size());
    const FilterBlock* block = nullptr;
    if (nextBlock < plan.size()) {
      const FilterBlock& b = plan[nextBlock];
      if (offset < b.offset) {
        pieceEnd = std::min<size_t>(pieceEnd, b.offset);
      } else {
        block = &b;
        pieceEnd = b.offset + b.length;
        nextBlock++;
      }
    }
    uint32_t n = static_cast<uint32_t>(pieceEnd - offset);
    append(input.data() + offset, n);
    offset += n;
    // The parse has stopped at or before the data end, so the block starts
    // at or after the parse position.
    if (block != nullptr) emitFilter(*block, buf.size - n - parsePos);
    bool last = offset == input.size();
    // Before the last piece, parsing stops a match length short of the data.
    uint32_t limit = last || buf.size < MaxLen ? buf.size : buf.size - MaxLen;
    if (limit < parsePos) limit = parsePos;
    matchEnd = last ? buf.size : 0xFFFFFFFFu;
    if (params.tree)
      parseOptimal(limit);
    else
      parseLazy(limit);
    if (items.size() >= SegmentItems) flushBlocks(bw, false);
  } while (offset < input.size());
  flushBlocks(bw, true);
  records.clear();
  // End of the file's data; the next solid file keeps the tables.
  bw.put(tables.codes[MainAt + EndOfBlock], tables.lengths[MainAt + EndOfBlock]);
  bw.put(0, 2);
  return bw.take();
}

LzState::LzState(int level) : impl_(std::make_unique<Impl>(level)) {}
LzState::~LzState() = default;
Bytes LzState::compress(const Bytes& input, bool filters) { return impl_->compress(input, filters); }
int LzState::level() const { return impl_->level; }

Bytes compressLz(const Bytes& input, int level, LzState* solidState, bool filters) {
  if (solidState != nullptr) return solidState->compress(input, filters);
  LzState state(level);
  return state.compress(input, filters);
}

}  // namespace zekw
