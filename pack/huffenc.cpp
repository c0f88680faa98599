/*
 * Turns symbol counts into length-limited Huffman code lengths and canonical codes, and writes the
 * headers that carry a table set's lengths. buildTables runs buildLengths then makeCodes on each
 * of the four alphabets of a set, and symbolBits prices the set's symbols. tableHeader codes the
 * lengths either as they are or as changes to the previous set, builds a small code for that
 * stream with the same two functions, and either only counts the bits or also writes them.
 */
#include "pack/huffenc.h"

#include <algorithm>
#include <vector>

namespace zekw::detail {

// ---- Huffman codes ----

void buildLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  // n must not exceed MainSymbols, the size of used; used collects the symbols whose count is
  // nonzero.
  int used[MainSymbols];
  int m = 0;
  for (int i = 0; i < n; i++)
    if (freq[i] != 0) used[m++] = i;
  if (m == 0) return;
  // Unused symbols keep length 0, and a lone used symbol gets length 1.
  if (m == 1) {
    lengths[used[0]] = 1;
    return;
  }
  // Sorting by count, then by symbol, puts the most frequent symbol last and makes equal counts
  // give the same result every time.
  std::sort(used, used + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  // Two queues: the sorted leaves, and the internal nodes in creation order.
  uint64_t weight[2 * MainSymbols];
  int parent[2 * MainSymbols];
  for (int i = 0; i < m; i++) weight[i] = freq[used[i]];
  int leaf = 0, inner = m;
  for (int k = m; k < 2 * m - 1; k++) {
    int pick[2];
    // Takes the lighter of the next leaf and the next inner node, preferring the leaf on ties;
    // inner >= k means no inner node is ready yet. With counts {5,1,1} this makes 1+1=2, then
    // 2+5=7 as the root.
    for (int& p : pick) p = (leaf < m && (inner >= k || weight[leaf] <= weight[inner])) ? leaf++ : inner++;
    weight[k] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = k;
  }
  int depth[2 * MainSymbols];
  depth[2 * m - 2] = 0;
  int count[64] = {};
  // Each parent is created after its children, so walking down from the root at 2m-2 gives every
  // node its depth: in the example, symbol 0 gets depth 1 and the others depth 2.
  for (int k = 2 * m - 3; k >= 0; k--) depth[k] = depth[parent[k]] + 1;
  // Clamping deep leaves to maxLength can overfill the code; kraft sums the code space in units of
  // 2^-maxLength.
  for (int i = 0; i < m; i++) count[std::min(depth[i], maxLength)]++;
  uint32_t kraft = 0;
  for (int l = 1; l <= maxLength; l++) kraft += static_cast<uint32_t>(count[l]) << (maxLength - l);
  // Each step splits one code at the longest shorter length into two codes one bit longer, which
  // uses the same space, then drops one code at maxLength, so kraft falls by exactly one.
  while (kraft > (1u << maxLength)) {
    int l = maxLength - 1;
    while (l > 1 && count[l] == 0) l--;
    count[l]--;
    count[l + 1] += 2;
    count[maxLength]--;
    kraft--;
  }
  // Lengths go out shortest first, from the most frequent symbol down, so only the count at each
  // length is taken from the tree.
  int idx = m - 1;
  for (int l = 1; l <= maxLength; l++)
    for (int c = count[l]; c > 0; c--) lengths[used[idx--]] = static_cast<uint8_t>(l);
}

void makeCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; i++) count[lengths[i]]++;
  // Zeroing this stops unused symbols from shifting the codes of length 1.
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; l++) {
    // Lengths {1,2,2} give next[1]=0 and next[2]=(0+1)<<1=2, so the codes are 0, 10 and 11.
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (int i = 0; i < n; i++)
    if (lengths[i] != 0) codes[i] = static_cast<uint16_t>(next[lengths[i]]++);
}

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

// ---- table headers ----

namespace {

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
        // A run of 11 to 138 zeros stores run-11 in 7 bits; a run of 3 to 10 uses symbol 18 and
        // stores run-3 in 3 bits.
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
    // The change is taken modulo 16 so it fits symbols 0 to 15; in mode 0 the base is all zeros,
    // so the symbol is the length itself.
    out.push_back({static_cast<uint8_t>((lengths[i] - base[i]) & 15), 0, 0});
    i++;
  }
}

}  // namespace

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
    // The 2 counts the block-kind and mode bits written below. Each length of the small code costs
    // a nibble, or two nibbles when it is 15, because 15 also escapes zero runs.
    uint32_t b = 2;
    for (int i = 0; i < BitLenSymbols; i++) b += bitLengths[mode][i] == 15 ? 8 : 4;  // zero runs only save bits
    for (const LengthCode& c : plan[mode]) b += bitLengths[mode][c.symbol] + c.bits;
    bits[mode] = b;
  }
  // Changes to prev are chosen only when strictly shorter.
  int mode = bits[1] < bits[0] ? 1 : 0;
  if (out == nullptr) return bits[mode];

  out->put(0, 1);  // an LZ block
  out->put(static_cast<uint32_t>(mode), 1);
  const uint8_t* bl = bitLengths[mode];
  for (int i = 0; i < BitLenSymbols;) {
    if (bl[i] == 0) {
      int run = 0;
      while (i + run < BitLenSymbols && run < 17 && bl[i + run] == 0) run++;
      // A run of 3 to 17 zero lengths becomes 15 followed by run-2; a 15 followed by 0 is a plain
      // length 15.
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
  // The count returned is the estimate, without what the zero runs saved.
  return bits[mode];
}

}  // namespace zekw::detail
