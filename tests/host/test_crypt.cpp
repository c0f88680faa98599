// The cipher against published vectors (FIPS 180-1, FIPS-197, SP 800-38A)
// and the key derivation against a second one written apart from it
// (derive_keys.py), including the older derivation's altered input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/cipher.h"
#include "crypt/sha1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Parses two hex digits per byte with std::stoul in base 16, so "0a0b" gives {10, 11}. An odd last
// digit is dropped by the i + 1 < size test, and an empty string gives an empty vector.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes each byte as two lowercase digits, high nibble first, so 0x7f gives "7f", matching the
// lowercase vectors compared below.
std::string toHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string sha1Hex(const std::string& text) {
  uint8_t digest[Sha1DigestSize];
  sha1Of(text.data(), text.size(), digest);
  return toHex(digest, sizeof(digest));
}

TEST(Sha1, PublishedVectors) {
  // The vectors cover one block ("abc"), a 56-byte message whose padding needs a second block, a
  // million bytes, and the empty input, where only padding is hashed.
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, PiecesOfAnySizeGiveTheSameDigest) {
  std::string text(1000000, 'a');
  // Pieces of 63, 64, 65 and 127 bytes land just below, on and just above the 64-byte block edge,
  // so updates both buffer partial blocks and take whole ones. Sizes 1 and 3 leave bytes buffered
  // on almost every call.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 1000u}) {
    Sha1 sha;
    sha.init();
    for (size_t at = 0; at < text.size(); at += piece) {
      // The last piece is cut to what is left: with piece 3 the final call starts at 999999 and
      // takes 1 byte, while 1000 divides the length and needs no cut.
      size_t n = text.size() - at < piece ? text.size() - at : piece;
      // keepInput is true because text is reused for every piece size. Without it, whole blocks
      // read from text may be altered, and later loops would hash different bytes.
      sha.update(reinterpret_cast<uint8_t*>(&text[at]), n, true);
    }
    uint8_t digest[Sha1DigestSize];
    sha.finish(digest);
    EXPECT_EQ(toHex(digest, sizeof(digest)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << piece;
  }
}

// Only whole blocks taken from the caller's memory are altered, and only
// without keepInput; the digest of that call is the digest of the input.
TEST(Sha1, OnlyDirectBlocksAreAlteredWithoutKeepInput) {
  Bytes original(200);
  // Byte i is i * 13 + 1 truncated to 8 bits, so no block is constant and any change made in place
  // shows in the comparisons below.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 13 + 1);
  Bytes kept = original, altered = original;
  Sha1 a, b;
  a.init();
  b.init();
  // Ten leading bytes leave the buffer partly filled. The next update therefore copies 54 bytes to
  // complete a block before reading whole blocks from the caller's memory.
  uint8_t head[10] = {};
  a.update(head, sizeof(head), true);
  b.update(head, sizeof(head), true);
  a.update(kept.data(), kept.size(), true);
  b.update(altered.data(), altered.size(), false);
  EXPECT_EQ(kept, original);
  // 54 bytes fill the buffer, then [54, 118) and [118, 182) are direct blocks.
  EXPECT_TRUE(std::equal(altered.begin(), altered.begin() + 54, original.begin()));
  EXPECT_FALSE(std::equal(altered.begin() + 54, altered.begin() + 118, original.begin() + 54));
  EXPECT_FALSE(std::equal(altered.begin() + 118, altered.begin() + 182, original.begin() + 118));
  // The last 18 bytes, [182, 200), are less than a block and are copied into the buffer, so they
  // keep their values.
  EXPECT_TRUE(std::equal(altered.begin() + 182, altered.end(), original.begin() + 182));
  uint8_t da[Sha1DigestSize], db[Sha1DigestSize];
  a.finish(da);
  b.finish(db);
  // Altering the caller's blocks does not change the result: both objects saw the same bytes, so
  // their digests must match.
  EXPECT_EQ(toHex(da, 20), toHex(db, 20));
}

TEST(Aes, Fips197AppendixC1) {
  Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
  Bytes cipher = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  uint32_t schedule[AesScheduleWords];
  aesExpandKey(key.data(), schedule);
  EXPECT_EQ(schedule[AesScheduleWords - 4], 0x7F1D1113u);  // round 10 key: 13 11 1d 7f ...
  aesInvertSchedule(schedule);
  uint8_t plain[16];
  aesDecryptBlock(schedule, cipher.data(), plain);
  EXPECT_EQ(toHex(plain, 16), "00112233445566778899aabbccddeeff");
}

// SP 800-38A F.2.2 (CBC-AES128.Decrypt), through the state the readers
// use, in pieces of 16, 32 and 16 bytes and with 4 odd bytes at the end.
TEST(Aes, Sp80038aCbcDecryptInPieces) {
  Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  Bytes data = fromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  CipherState state;
  state.setKeyAndIv(key.data(), iv.data(), false);
  // decryptBlocks returns the number of bytes it decrypted in place. The chaining value carries
  // from one call to the next, so three pieces give the same plaintext as one call over 64 bytes.
  EXPECT_EQ(state.decryptBlocks(data.data(), 16), 16u);
  EXPECT_EQ(state.decryptBlocks(data.data() + 16, 32), 32u);
  // Four bytes are appended past the ciphertext. insert may move the buffer, so the later calls
  // take data.data() again.
  data.insert(data.end(), {1, 2, 3, 4});
  // Of 20 bytes only the whole block is decrypted, so 16 is returned and the 4 trailing bytes keep
  // their values.
  EXPECT_EQ(state.decryptBlocks(data.data() + 48, 20), 16u);
  EXPECT_EQ(toHex(data.data(), 64), plain);
  EXPECT_EQ(toHex(data.data() + 64, 4), "01020304");
  EXPECT_EQ(state.decryptBlocks(data.data(), 15), 0u);
  EXPECT_EQ(state.decryptBlocks(nullptr, 16), 0u);
}

// Each row holds the password length for passwordOf and whether kSalt is passed, along with the
// mode and the expected 16-byte key and iv in lowercase hex.
struct DerivationCase {
  int length;
  bool salted;
  bool keepInput;
  const char* key;
  const char* iv;
};

// From derive_keys.py. Passwords of 29 characters and more with a salt,
// 33 and more without, are altered by the older derivation; the others
// give the same key either way.
const DerivationCase kDerivations[] = {
    {8, true, true, "381c51fb6ed7a231ebff3f8ef9ee4b44", "0624b4da93e8c4404ed22547fd4d1213"},
    {8, true, false, "381c51fb6ed7a231ebff3f8ef9ee4b44", "0624b4da93e8c4404ed22547fd4d1213"},
    {8, false, true, "51866d80515d125b9abad4c587017555", "d0291c6b47a3e76f411d8449444626fb"},
    {8, false, false, "51866d80515d125b9abad4c587017555", "d0291c6b47a3e76f411d8449444626fb"},
    {28, true, true, "02969bcfc54298415aeadb8671d476e6", "ab8d2ca65f82e39f080c1c0373af5c2d"},
    {28, true, false, "02969bcfc54298415aeadb8671d476e6", "ab8d2ca65f82e39f080c1c0373af5c2d"},
    {28, false, true, "fd06dd33d580b982af62c59e49248282", "0b25858c2c86d74586cf4e544f2ccf68"},
    {28, false, false, "fd06dd33d580b982af62c59e49248282", "0b25858c2c86d74586cf4e544f2ccf68"},
    {29, true, true, "d9686e2db2a11ffd462b68a1fb0a1161", "2ceda4b90706f7be8352475c762a6dd9"},
    {29, true, false, "b0de01f83f928c72087d184df3ae5970", "2cb96aeb4f26e71bb6cced4ccfc26569"},
    {29, false, true, "8f46809ed32720a484c9efe97c1c10b1", "fdc52930ec461353012143e7c961ca43"},
    {29, false, false, "8f46809ed32720a484c9efe97c1c10b1", "fdc52930ec461353012143e7c961ca43"},
    {31, true, true, "3bbeafd82ba53d38376bd3542f83fa23", "3c326ebe356a99d0cd43da813b9b35c1"},
    {31, true, false, "263a93c8f95a8c5ed507284a099f580d", "3c1ccf5a6b2e8f6cea66ffa38e372ee5"},
    {31, false, true, "df7522198b2a20e4546125f4e210cac2", "866cbcfca1f68a4c8c7f8fd2341c1421"},
    {31, false, false, "df7522198b2a20e4546125f4e210cac2", "866cbcfca1f68a4c8c7f8fd2341c1421"},
    {32, true, true, "51ede3b8e6ddd6d521c91c3652258606", "4512246edc705cbdd15d84c9469d736d"},
    {32, true, false, "663a0e2d98e39f2e2751031b597ed2f5", "45e1e275ea1cb17e33194d1c70a85366"},
    {32, false, true, "64c4748596e8a0df1eda0166a9a8aaaa", "bf7a686796c2efcdf66af958c84a75ad"},
    {32, false, false, "64c4748596e8a0df1eda0166a9a8aaaa", "bf7a686796c2efcdf66af958c84a75ad"},
    {33, true, true, "53bfa46bede816589d4856a2494b7330", "206db41834121b722815685975b64cfe"},
    {33, true, false, "e185a2767ec630b5b3155e008f6010ec", "203a62ffe12dd407b167b0f85bde3ffd"},
    {33, false, true, "fd9123efab5f9d23b0fa7232f658cac6", "4e0a347ebc4009bc38b8c6de8aaf0635"},
    {33, false, false, "f83a26603aeaef9f0633253ada938ba2", "4e3955a7666ad2c6101beba8d4423cf2"},
};

const uint8_t kSalt[8] = {0x5a, 0x1e, 0x7c, 0x0f, 0xfe, 0xe1, 0x5a, 0x17};

std::string passwordOf(int length) {
  std::string p;
  // Character i is 'a' + 7i mod 26, so length 3 gives "aho". Because 7 and 26 share no factor, the
  // first 26 characters all differ.
  for (int i = 0; i < length; ++i) p += static_cast<char>('a' + (i * 7) % 26);
  return p;
}

TEST(KeyDerivation, MatchesTheSecondDerivation) {
  for (const DerivationCase& c : kDerivations) {
    uint8_t key[16], iv[16];
    deriveKey(passwordOf(c.length).c_str(), c.salted ? kSalt : nullptr, c.keepInput, key, iv);
    EXPECT_EQ(toHex(key, 16), c.key) << c.length << " salted " << c.salted << " keepInput " << c.keepInput;
    EXPECT_EQ(toHex(iv, 16), c.iv) << c.length << " salted " << c.salted << " keepInput " << c.keepInput;
  }
}

TEST(KeyDerivation, BothModesAgreeExactlyWhenTheInputStaysShort) {
  for (const DerivationCase& c : kDerivations) {
    if (!c.keepInput) continue;
    for (const DerivationCase& d : kDerivations) {
      if (d.keepInput || d.length != c.length || d.salted != c.salted) continue;
      // inputBytes counts 2 per character plus 8 for a salt. Salted, 28 gives 64 and agrees while
      // 29 gives 66 and differs; unsalted, 32 gives 64 and 33 gives 66.
      int inputBytes = 2 * c.length + (c.salted ? 8 : 0);
      // The check runs both ways: keys must be equal below 65 input bytes and different from 65
      // on, so a row in the wrong group fails.
      EXPECT_EQ(std::strcmp(c.key, d.key) == 0, inputBytes < 65) << c.length << " salted " << c.salted;
    }
  }
}

// The cache returns what a fresh derivation gives, keyed by password, salt
// and mode; an empty password or an older item leaves the state alone.
TEST(CipherState, CacheKeysByPasswordSaltAndMode) {
  // Wiping first keeps entries left by other tests from answering these lookups. The wipe at the
  // end keeps this test's entries from reaching later tests.
  wipeKeyCache();
  const DerivationCase* older = nullptr;
  const DerivationCase* newer = nullptr;
  for (const DerivationCase& c : kDerivations)
    if (c.length == 31 && c.salted) (c.keepInput ? newer : older) = &c;
  ASSERT_TRUE(older != nullptr && newer != nullptr);
  std::string password = passwordOf(31);

  // The chaining value starts as the IV; the round keys of a state set up
  // from the cache equal those of the fresh derivation.
  CipherState a, b, c;
  // The third argument selects the mode: false matches the row without keepInput, and true the row
  // with it.
  a.setKey(password.c_str(), kSalt, false, false);
  EXPECT_EQ(toHex(a.chainingValue(), 16), older->iv);
  b.setKey(password.c_str(), kSalt, true, false);
  EXPECT_EQ(toHex(b.chainingValue(), 16), newer->iv);
  c.setKey(password.c_str(), kSalt, false, false);  // from the cache
  EXPECT_EQ(toHex(c.chainingValue(), 16), older->iv);
  EXPECT_EQ(std::memcmp(a.roundKeys(), c.roundKeys(), 4 * AesScheduleWords), 0);

  CipherState untouched;
  untouched.setKey("", kSalt, true, false);
  // An empty password leaves mode() at 0. Decrypting with that state leaves a zero block all
  // zeros, as the end of the test checks.
  EXPECT_EQ(untouched.mode(), 0);
  c.setKey("other", kSalt, true, true);  // below version 29: no change
  EXPECT_EQ(toHex(c.chainingValue(), 16), older->iv);
  uint8_t block[16] = {};
  untouched.decryptBlocks(block, 16);
  EXPECT_EQ(toHex(block, 16), std::string(32, '0'));
  wipeKeyCache();
}

}  // namespace
