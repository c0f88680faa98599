/*
 * Builds the AES S-box, its inverse and a table that merges InvSubBytes with InvMixColumns. The
 * same constexpr routine fills them once on first use and is checked at compile time against two
 * known entries. aesExpandKey makes the 44-word encryption schedule. aesInvertSchedule reverses
 * the round-key order and passes the inner round keys through InvMixColumns, and aesDecryptBlock
 * needs that inverted schedule. Rounds 1 to 9 then cost one lookup and one rotation per byte, and
 * the last round uses plain inverse S-box lookups.
 */
#include "crypt/aes.h"

namespace {

// Multiplies by x in GF(2^8): shift left, then reduce with 0x1B when the top bit falls out. For
// example, 0x57 gives 0xAE and 0x80 gives 0x1B.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add: for each set bit of b, the matching power-of-x multiple of a is XORed in. For
// example, gmul(0x57, 0x13) = 0xFE.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b != 0; b >>= 1, a = xtime(a))
    if (b & 1) r ^= a;
  return r;
}

constexpr uint8_t rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

struct Tables {
  uint8_t sbox[256];
  uint8_t inverse[256];
  // InvSubBytes followed by the InvMixColumns column of a byte in row 0:
  // (0e, 09, 0d, 0b) times the inverse S-box value, row 0 lowest.
  uint32_t td[256];
};

// p is multiplied by 3 (p ^ 2p) and q divided by 3, so q stays the inverse of p. The loop visits
// all 255 nonzero values before p comes back to 1. Zero has no inverse, so sbox[0] is set apart to
// the affine map of 0.
constexpr void fillTables(Tables& t) {
  // Walk the multiplicative group with the generator 3 and its inverse,
  // applying the affine map to each inverse.
  uint8_t p = 1, q = 1;
  do {
    p = static_cast<uint8_t>(p ^ xtime(p));
    q ^= static_cast<uint8_t>(q << 1);
    q ^= static_cast<uint8_t>(q << 2);
    q ^= static_cast<uint8_t>(q << 4);
    if (q & 0x80) q ^= 0x09;
    t.sbox[p] = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
  } while (p != 1);
  t.sbox[0] = 0x63;
  // Correct only because sbox is a permutation of 0..255.
  for (int i = 0; i < 256; ++i) t.inverse[t.sbox[i]] = static_cast<uint8_t>(i);
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.inverse[i];
    // The row-0 coefficients are packed low to high, and rotating the word by 8, 16 or 24 bits
    // gives the same product for rows 1, 2 and 3.
    t.td[i] = gmul(s, 0x0E) | static_cast<uint32_t>(gmul(s, 0x09)) << 8 | static_cast<uint32_t>(gmul(s, 0x0D)) << 16 |
              static_cast<uint32_t>(gmul(s, 0x0B)) << 24;
  }
}

constexpr bool tablesAreRight() {
  Tables t{};
  fillTables(t);
  return t.sbox[0x53] == 0xED && t.inverse[0x63] == 0x00;
}
static_assert(tablesAreRight(), "S-box as in FIPS-197");

// Filled on first use rather than stored in the file.
struct RuntimeTables : Tables {
  // The function-local static below builds the tables on the first call to tables(); Tables{}
  // zeroes them before the fill.
  RuntimeTables() : Tables{} { fillTables(*this); }
};

const Tables& tables() {
  static const RuntimeTables t;
  return t;
}

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t subWord(uint32_t w) {
  const Tables& t = tables();
  return t.sbox[w & 0xFF] | static_cast<uint32_t>(t.sbox[(w >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(t.sbox[(w >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(t.sbox[w >> 24]) << 24;
}

// The inverse S-box undoes the S-box inside td, leaving InvMixColumns.
inline uint32_t invMixColumn(uint32_t w) {
  const Tables& t = tables();
  const uint32_t* td = t.td;
  // Because inverse[sbox[b]] == b, td[sbox[b]] is the InvMixColumns column of b alone.
  return td[t.sbox[w & 0xFF]] ^ rotl(td[t.sbox[(w >> 8) & 0xFF]], 8) ^
         rotl(td[t.sbox[(w >> 16) & 0xFF]], 16) ^ rotl(td[t.sbox[w >> 24]], 24);
}

}  // namespace

const uint8_t* aesSbox() { return tables().sbox; }

void aesExpandKey(const uint8_t key[AesBlockSize], uint32_t schedule[AesScheduleWords]) {
  for (int i = 0; i < 4; ++i) schedule[i] = load32(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < AesScheduleWords; ++i) {
    uint32_t t = schedule[i - 1];
    if (i % 4 == 0) {
      // Rcon touches only the low byte (row 0). Over the ten rounds it steps 01, 02, 04 ... 80,
      // 1B, 36.
      t = subWord((t >> 8) | (t << 24)) ^ rcon;  // RotWord moves byte 1 to byte 0
      rcon = xtime(rcon);
    }
    schedule[i] = schedule[i - 4] ^ t;
  }
}

// Swaps round keys pairwise (0 with 10, 1 with 9 ...); round 5 stays in place. Only rounds 1 to 9
// are mixed, because the first and last round keys are added without MixColumns.
void aesInvertSchedule(uint32_t schedule[AesScheduleWords]) {
  for (int i = 0, j = AesScheduleWords - 4; i < j; i += 4, j -= 4)
    for (int k = 0; k < 4; ++k) {
      uint32_t t = schedule[i + k];
      schedule[i + k] = schedule[j + k];
      schedule[j + k] = t;
    }
  for (int i = 4; i < AesScheduleWords - 4; ++i) schedule[i] = invMixColumn(schedule[i]);
}

void aesDecryptBlock(const uint32_t schedule[AesScheduleWords], const uint8_t in[AesBlockSize],
                     uint8_t out[AesBlockSize]) {
  const uint32_t* td = tables().td;
  const uint8_t* inv = tables().inverse;
  const uint32_t* k = schedule;
  uint32_t s[4], t[4];
  // The first four words of the inverted schedule are the last encryption round key.
  for (int c = 0; c < 4; ++c) s[c] = load32(in + 4 * c) ^ k[c];
  // InvShiftRows: row r of column c comes from column c - r.
  for (int round = 1; round < AesRounds; ++round) {
    k += 4;
    // Rows 0 to 3 of column c come from columns c, c-1, c-2 and c-3 mod 4; for c = 0 these are
    // columns 0, 3, 2 and 1.
    for (int c = 0; c < 4; ++c)
      t[c] = td[s[c] & 0xFF] ^ rotl(td[(s[(c + 3) & 3] >> 8) & 0xFF], 8) ^ rotl(td[(s[(c + 2) & 3] >> 16) & 0xFF], 16) ^
             rotl(td[s[(c + 1) & 3] >> 24], 24) ^ k[c];
    for (int c = 0; c < 4; ++c) s[c] = t[c];
  }
  k += 4;
  // The final round has no InvMixColumns, so it uses the byte table with the same shifts and then
  // adds the original key, words 40 to 43.
  for (int c = 0; c < 4; ++c)
    store32(out + 4 * c, (inv[s[c] & 0xFF] | static_cast<uint32_t>(inv[(s[(c + 3) & 3] >> 8) & 0xFF]) << 8 |
                          static_cast<uint32_t>(inv[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                          static_cast<uint32_t>(inv[s[(c + 1) & 3] >> 24]) << 24) ^
                             k[c]);
}
