// The archive writer's bytes against hand-computed layouts, with CRCs from
// an independent bit-by-bit CRC-32 (and, in the fixed layouts, values
// computed with Python's binascii.crc32).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/headers.h"
#include "archive/reader.h"
#include "pack/writer.h"
#include "platform/crc32.h"

namespace {

using namespace zekw;

// CRC-32 straight from the reflected polynomial, one bit at a time.
uint32_t referenceCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1) is all ones when the bit shifted out is 1 and zero otherwise. The polynomial
    // is therefore XORed in only for set bits, with no branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
// Only bytes from offset 2 on are covered, because the first two bytes hold the CRC itself. The
// low 16 bits of the CRC-32 are what a header stores.
uint16_t referenceHeaderCrc(const Bytes& h) { return static_cast<uint16_t>(referenceCrc(h.data() + 2, h.size() - 2)); }

uint32_t le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const Bytes& b, size_t at) {
  // The top byte is cast before shifting: promoted to int, a byte of 0x80 or more shifted by 24
  // would land in the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The caller must keep at + n within b; there is no bounds check.
Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Proves the bit-by-bit reference against the standard check value before every later test trusts
// it.
TEST(WriterReference, CrcGivesThePublishedCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(referenceCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

// The CRC the archives are written and checked with (wide folding where
// the processor has it, tables for the rest) against the bit-by-bit one:
// every length around the folding steps, at every alignment, and in pieces.
TEST(WriterReference, FastCrcMatchesTheBitwiseOneAtEveryLengthAndAlignment) {
  Bytes data(70000);
  uint32_t x = 12345;
  // The high byte of each state of a fixed linear congruential sequence, so the data is irregular
  // but the same on every run and failures reproduce.
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  // Offsets 0 to 15 move the start across every position within a 16-byte block. Lengths 0 to 300
  // include the empty input. ASSERT stops at the first mismatch and prints its offset and length.
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 300; ++length)
      ASSERT_EQ(crc32Of(data.data() + offset, length), referenceCrc(data.data() + offset, length))
          << offset << " " << length;
  // One long run of 69997 bytes from a misaligned start.
  EXPECT_EQ(crc32Of(data.data() + 3, data.size() - 3), referenceCrc(data.data() + 3, data.size() - 3));
  // crc32Update keeps the running state without the final inversion: seed it with all ones, chain
  // the pieces, and invert once at the end. Splits 63, 64 and 65 straddle a 64-byte boundary.
  for (size_t split : {1u, 63u, 64u, 65u, 1000u, 40000u}) {
    uint32_t crc = crc32Update(0xFFFFFFFFu, data.data(), split);
    crc = crc32Update(crc, data.data() + split, data.size() - split);
    EXPECT_EQ(~crc, referenceCrc(data.data(), data.size())) << split;
  }
}

TEST(Writer, FixedHeadersMatchHandLayouts) {
  MainSpec solidWithVersion;
  solidWithVersion.flags = 0x0208;
  solidWithVersion.avPositionHigh = 0x1234;
  solidWithVersion.avPosition = 0x12345678;
  solidWithVersion.encryptVersion = 36;
  EndSpec endWithFields;
  endWithFields.flags = 0x000A;
  endWithFields.dataCrc = 0xDEADBEEF;
  endWithFields.volumeNumber = 3;
  struct Case {
    const char* what;
    Bytes written, expected;
  };
  // The main header is 13 bytes: CRC, type, flags, size 0x0D, then the 2-byte avPositionHigh and
  // 4-byte avPosition. With an encrypt version the size becomes 14: 0x1234 goes at 7, 0x12345678
  // at 9, and 36 (0x24) at 13. The stored file's size is 0x25 = 37, which is 32 fixed bytes plus
  // the 5 name bytes. The end header's 13 bytes are the common 7, the 4-byte data CRC and the
  // 2-byte volume number.
  const Case cases[] = {
      {"marker", markerBytes(), {0x5A, 0x65, 0x6B, 0x21, 0x1A, 0x07, 0x00}},
      {"main header", mainHeaderBytes({}), {0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"main header, solid, encrypt version",
       mainHeaderBytes(solidWithVersion),
       {0x6E, 0x7F, 0x73, 0x08, 0x02, 0x0E, 0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x24}},
      {"stored file",
       fileHeaderBytes(storedFile("a.txt", bytesOf("hello"))),
       {0x76, 0xEC, 0x74, 0x00, 0x00, 0x25, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x86, 0xA6, 0x10,
        0x36, 0x00, 0x60, 0x8C, 0x5A, 0x14, 0x30, 0x05, 0x00, 0x20, 0x00, 0x00, 0x00, 0x61, 0x2E, 0x74, 0x78, 0x74}},
      {"end of archive with data CRC and volume number",
       endHeaderBytes(endWithFields),
       {0x40, 0x74, 0x7B, 0x0A, 0x00, 0x0D, 0x00, 0xEF, 0xBE, 0xAD, 0xDE, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    // Labels any failure below with the case's name.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.written, c.expected);
  }
}

TEST(Writer, FileHeaderFieldsSitAtTheirOffsets) {
  // Each case: the layout, where the name starts, and what follows the name.
  struct Case {
    const char* what;
    FileSpec layout;
    uint16_t flags;     // as written
    size_t nameAt;      // 32, or 40 with the high size words
    Bytes afterName;    // sub-block data, salt, extended time
  };
  FileSpec large = storedFile("big", {});
  // 0x123456789 needs 33 bits. The low word 0x23456789 goes at 7 and the high word 1 at 32. The
  // unpacked size 0x200000001 splits into 1 at 11 and 2 at 36.
  large.packedSize = 0x123456789ull;
  large.unpackedSize = 0x200000001ull;
  FileSpec forced = storedFile("f", {});
  // High size words are written even though 7 fits in 32 bits, so they hold zero and the name
  // moves to 40.
  forced.forceLargeSizes = true;
  forced.packedSize = forced.unpackedSize = 7;
  FileSpec salted = storedFile("s", {});
  salted.flags |= FlagSalt;
  salted.salt = {1, 2, 3};  // padded to 8
  FileSpec folder = storedFile("dir", {});
  folder.flags |= FlagDirectory | 0x0800;  // directory and old version
  folder.hostOs = HostUnix;
  folder.attributes = 0x41ED;
  FileSpec sub = subBlockSpec("STM", {});
  sub.subData = {0xAA, 0xBB};
  sub.flags |= FlagSalt;
  sub.salt = {9, 9, 9, 9, 9, 9, 9, 9};
  const Case cases[] = {
      {"large sizes", large, FlagLargeSizes, 40, {}},
      {"forced large sizes", forced, FlagLargeSizes, 40, {}},
      {"salt", salted, FlagSalt, 32, {1, 2, 3, 0, 0, 0, 0, 0}},
      {"folder, old version, Unix host", folder, 0x08E0, 32, {}},
      {"sub-block data before the salt", sub, FlagSalt, 32, {0xAA, 0xBB, 9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes h = fileHeaderBytes(c.layout);
    // The header's length is exactly the name offset plus the name plus the bytes after it. Any
    // padding or field out of place changes the length.
    ASSERT_EQ(h.size(), c.nameAt + c.layout.name.size() + c.afterName.size());
    EXPECT_EQ(le16(h, 0), referenceHeaderCrc(h));
    EXPECT_EQ(h[2], c.layout.type);
    EXPECT_EQ(le16(h, 3), c.flags);
    // The size field at 5 must equal the bytes actually produced.
    EXPECT_EQ(le16(h, 5), h.size());
    EXPECT_EQ(le32(h, 7), static_cast<uint32_t>(c.layout.packedSize));
    EXPECT_EQ(le32(h, 11), static_cast<uint32_t>(c.layout.unpackedSize));
    EXPECT_EQ(h[15], c.layout.hostOs);
    EXPECT_EQ(le32(h, 16), c.layout.fileCrc);
    EXPECT_EQ(le32(h, 20), c.layout.dosTime);
    EXPECT_EQ(h[24], c.layout.unpackVersion);
    EXPECT_EQ(h[25], c.layout.method);
    EXPECT_EQ(le16(h, 26), c.layout.name.size());
    EXPECT_EQ(le32(h, 28), c.layout.attributes);
    // The high size words exist only in the 40-byte layout.
    if (c.nameAt == 40) {
      EXPECT_EQ(le32(h, 32), static_cast<uint32_t>(c.layout.packedSize >> 32));
      EXPECT_EQ(le32(h, 36), static_cast<uint32_t>(c.layout.unpackedSize >> 32));
    }
    EXPECT_EQ(slice(h, c.nameAt, c.layout.name.size()), c.layout.name);
    EXPECT_EQ(slice(h, c.nameAt + c.layout.name.size(), c.afterName.size()), c.afterName);
  }
}

TEST(Writer, OverridesWriteDamagedHeadersOnPurpose) {
  FileSpec f = storedFile("abc", {});
  // Overrides replace the CRC, size and name-size fields as written, without changing the bytes
  // that follow.
  f.crc = 0x1234;
  f.size = 99;
  f.nameSize = 5000;
  Bytes h = fileHeaderBytes(f);
  // 35 is 32 fixed bytes plus the 3 bytes of "abc", although size says 99 and nameSize 5000.
  EXPECT_EQ(h.size(), 35u);  // the bytes stay those of the fields
  EXPECT_EQ(le16(h, 0), 0x1234u);
  EXPECT_EQ(le16(h, 5), 99u);
  EXPECT_EQ(le16(h, 26), 5000u);

  // An old file comment: the CRC covers only the fields before it.
  FileSpec c = storedFile("n", {});
  c.flags |= 0x0008;
  c.extra = bytesOf("comment");
  // The fixed part plus the 1-byte name ends at 33, so the comment text after it lies outside the
  // CRC.
  c.crcEnd = 33;
  Bytes hc = fileHeaderBytes(c);
  // 31 = crcEnd 33 minus the 2 CRC bytes.
  EXPECT_EQ(le16(hc, 0), static_cast<uint16_t>(referenceCrc(hc.data() + 2, 31)));
}

TEST(Writer, ExtendedTimeBytes) {
  struct Case {
    const char* what;
    ExtStamp modified, created, accessed, archived;
    Bytes expected;  // mode word, then the per-time bytes
  };
  // The mode word gives each time a nibble: modified in bits 12-15, then created, accessed, and
  // archived in bits 0-3. In each nibble, 8 means present, 4 means an extra second, and the low
  // two bits count fraction bytes. The modified case gives 8+4+3 = 0xF, so 0xF000, written 0x00,
  // 0xF0. Modified writes no DOS time of its own; the others write 4 bytes. Fraction bytes are the
  // top ones of the 3, low first: 0x123400 with 2 bytes writes 0x34, 0x12.
  const Case cases[] = {
      {"modified: extra second, three fraction bytes",
       {true, 0, true, 0x030201, 3}, {}, {}, {}, {0x00, 0xF0, 0x01, 0x02, 0x03}},
      {"modified as DOS time, created from its own DOS time",
       {true, 0, false, 0, 0}, {true, 0x11223344, false, 0, 0}, {}, {}, {0x00, 0x88, 0x44, 0x33, 0x22, 0x11}},
      {"accessed with one fraction byte (bits 16-23)",
       {}, {}, {true, 0x01020304, false, 0x120000, 1}, {}, {0x90, 0x00, 0x04, 0x03, 0x02, 0x01, 0x12}},
      {"archived with two fraction bytes and an extra second",
       {}, {}, {}, {true, 0x0A0B0C0D, true, 0x123400, 2}, {0x0E, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSpec f = storedFile("t", {});
    f.flags |= FlagExtTime;
    f.ext[0] = c.modified;
    f.ext[1] = c.created;
    f.ext[2] = c.accessed;
    f.ext[3] = c.archived;
    Bytes h = fileHeaderBytes(f);
    // 33 is the 32 fixed bytes plus the 1-byte name "t", where the extended time begins.
    EXPECT_EQ(slice(h, 33, h.size() - 33), c.expected);
    EXPECT_EQ(le16(h, 0), referenceHeaderCrc(h));
  }
}

// Writes bytes to a scratch file and reads its first file header back.
class WriterReadBack : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing during teardown.
    std::filesystem::remove(path_, ec);
  }
  bool readBack(const Bytes& archive, ArchiveReader& reader) {
    {
      std::ofstream out(path_, std::ios::binary);
      out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    }
    std::string name = path_.string();
    // A zero from readBlock counts as no block read.
    return reader.open(name.c_str(), nullptr) && reader.readBlock() != 0;
  }
  std::filesystem::path path_ = std::filesystem::temp_directory_path() / "zek-writer-readback.bin";
};

TEST_F(WriterReadBack, ExtStampOfKeepsEveryHundredNanoseconds) {
  struct Case {
    int second;
    int fraction;
    int fractionBytes;
  };
  // Even seconds need no extra second, and odd ones set it. 0x120000 has zero low 16 bits and
  // needs 1 byte; 0x123400 needs 2; 0x123456 needs 3. 9999999 is the largest hundred-nanosecond
  // count below a second.
  const Case cases[] = {{6, 0, 0}, {7, 0, 0}, {59, 0x120000, 1}, {8, 0x123400, 2}, {9, 0x123456, 3}, {1, 9999999, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.second) + "." + std::to_string(c.fraction));
    FileStamp stamp;
    stamp.year = 2024, stamp.month = 2, stamp.day = 29, stamp.hour = 23, stamp.minute = 59;
    stamp.second = c.second;
    stamp.fraction = c.fraction;
    ExtStamp e = extStampOf(stamp);
    EXPECT_TRUE(e.present);
    EXPECT_EQ(e.fractionBytes, c.fractionBytes);
    EXPECT_EQ(e.extraSecond, (c.second & 1) != 0);
    // DOS time keeps seconds in two-second units in the low 5 bits: 59 gives 29, and the extra
    // second restores the odd one.
    EXPECT_EQ(e.dosTime & 0x1F, static_cast<uint32_t>(c.second / 2));

    FileSpec f = storedFile("t", {});
    f.flags |= FlagExtTime;
    // The header's DOS time matches the stamp's, so the modified time the reader rebuilds agrees
    // with the extended one.
    f.dosTime = e.dosTime;
    f.ext[0] = e;
    f.ext[1] = e;
    f.ext[2] = e;
    ArchiveBuilder b;
    b.file(f, {});
    b.end();
    ArchiveReader reader;
    ASSERT_TRUE(readBack(b.out, reader));
    EXPECT_TRUE(FileStamp::equals(reader.fileHeader.modified, stamp));
    EXPECT_TRUE(FileStamp::equals(reader.fileHeader.created, stamp));
    EXPECT_TRUE(FileStamp::equals(reader.fileHeader.accessed, stamp));
    // ext[3] was left unset, so the reader must report no archived time.
    EXPECT_FALSE(reader.fileHeader.archived.isSet());
  }
  // An empty stamp produces no extended time at all.
  EXPECT_FALSE(extStampOf(FileStamp{}).present);
}

TEST_F(WriterReadBack, SizesAboveFourGigabytesAndSaltComeBack) {
  FileSpec f = storedFile("big", {});
  f.packedSize = 0;  // no data follows in this archive
  f.unpackedSize = 0x300000005ull;
  f.flags |= FlagSalt;
  f.salt = {1, 2, 3, 4, 5, 6, 7, 8};
  ArchiveBuilder b;
  b.file(f, {});
  b.end();
  ArchiveReader reader;
  ASSERT_TRUE(readBack(b.out, reader));
  EXPECT_FALSE(reader.damagedHeader);
  // The value comes back only if the high word written after the fixed part is read and combined.
  EXPECT_EQ(reader.fileHeader.unpackedSize64, 0x300000005ull);
  EXPECT_EQ(Bytes(reader.fileHeader.salt, reader.fileHeader.salt + 8), f.salt);
}

// The core's own name decoder is the judge of the encoded forms.
std::u16string decodeField(const Bytes& field, std::string* oem = nullptr) {
  FileHeader h;
  // The Unicode flag makes the decoder treat the field as an OEM name, a zero, and the encoded
  // units.
  h.flags = UnicodeName;
  h.nameSize = static_cast<uint16_t>(field.size());
  Bytes withZero = field;
  withZero.push_back(0);
  // h.name holds at most MaxPathSize - 1 bytes plus its terminator, so a longer field is cut here;
  // the decoder still gets the whole field.
  size_t copy = std::min<size_t>(field.size(), MaxPathSize - 1);
  std::memcpy(h.name, field.data(), copy);
  h.name[copy] = 0;
  decodeName(h, withZero.data(), field.size());
  // After decoding, h.name holds the OEM part the decoder found.
  if (oem != nullptr) *oem = h.name;
  return std::u16string(h.wideName);
}

TEST(WriterDualName, EachOpcodeAsTheDecoderReadsIt) {
  struct Case {
    const char* what;
    std::string oem;
    uint8_t high;
    std::vector<DualOp> ops;
    Bytes field;  // hand-encoded
    std::u16string units;
  };
  // The field is the OEM bytes, a zero, the high byte, then flag bytes of four 2-bit opcodes, most
  // significant first. The flag byte 0x40 is opcode 1, so 0x10 under high byte 4 gives 0x0410. For
  // opcode 3, the low seven bits plus 2 give the count: 0x02 copies 4 OEM bytes. With the top bit
  // set, the next byte is added to each one: 'a' plus 0x20 gives 0x0581, and the OEM zero gives
  // 0x0520.
  const Case cases[] = {
      {"opcode 1 under high byte 4", "", 0x04, {{1, 0x10}}, {0x00, 0x04, 0x40, 0x10}, u"\u0410"},
      {"opcode 0 and opcode 2", "", 0x00, {{0, 0xE4}, {2, 0xAC, 0x20}},
       {0x00, 0x00, 0x20, 0xE4, 0xAC, 0x20}, u"\u00E4\u20AC"},
      {"opcode 3 copies the OEM bytes", "abcd", 0x00, {{3, 0x02}},
       {'a', 'b', 'c', 'd', 0x00, 0x00, 0xC0, 0x02}, u"abcd"},
      {"opcode 3 with an added byte over the OEM name and its zero", "ab", 0x05, {{3, 0x81, 0x20}},
       {'a', 'b', 0x00, 0x05, 0xC0, 0x81, 0x20}, u"\u0581\u0582\u0520"},
      {"five opcodes take two flag bytes", "", 0x00, {{0, 'a'}, {0, 'b'}, {0, 'c'}, {0, 'd'}, {0, 'e'}},
       {0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, u"abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes field = encodeDualOps(c.oem, c.high, c.ops);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(decodeField(field), c.units);
  }
}

TEST(WriterDualName, EncoderPicksTheShortOpcodes) {
  // "a" and "é" as single bytes (no run of two), "€" under the high byte 0x20.
  EXPECT_EQ(encodeDualName("a__", u"a\u00E9\u20AC"), (Bytes{'a', '_', '_', 0, 0x20, 0x04, 'a', 0xE9, 0xAC}));
  // The high byte shared by most units wins: two Cyrillic units, one CJK.
  Bytes f = encodeDualName("___", u"\u0416\u4E00\u0417");
  // Offset 4 is the high byte: 3 OEM bytes, then the zero at 3.
  EXPECT_EQ(f[4], 0x04);
}

TEST(WriterDualName, NamesRoundTripThroughTheCoreDecoder) {
  const char* names[] = {
      "Документы\\отчёт.txt",
      "a\xE2\x82\xAC" "b\xE6\x97\xA5\xE6\x9C\xAC" "c.txt",  // a€b日本c.txt
      "d\xC3\xA9j\xC3\xA0 vu",                              // déjà vu
      "\xF0\x9F\x98\x80" "after-a-surrogate-pair.txt",      // 😀...
      "\xE4\xB8\x80\xD0\x96\xE4\xB8\x81\xD0\x97",           // 一Ж丁З: two high bytes
  };
  std::vector<std::string> all(std::begin(names), std::end(names));
  // One opcode 3 covers at most 0x7F + 2 = 129 units, so runs of 300 and 140 must be split.
  all.push_back(std::string(300, 'x') + "\xC3\xA9" + std::string(140, 'y'));  // runs longer than 129
  for (const std::string& name : all) {
    SCOPED_TRACE(name);
    EncodedName encoded = encodeName(name, NameForm::Dual);
    ASSERT_TRUE(encoded.unicode);
    std::u16string wide;
    ASSERT_TRUE(utf8ToUtf16(name, &wide));
    std::string oem;
    EXPECT_EQ(decodeField(encoded.field, &oem), wide);
    // The OEM part the decoder sees must be the one dualOemName derives from the same units.
    EXPECT_EQ(oem, dualOemName(wide));
  }
}

TEST(WriterNames, FormByContent) {
  struct Case {
    std::string name;
    NameForm form;
    bool unicode;
    Bytes field;
  };
  // A plain ASCII name stays plain and is not marked Unicode, even in the dual form. In the dual
  // form each non-ASCII character becomes '_' in the OEM part.
  const Case cases[] = {
      {"dir\\plain.txt", NameForm::Dual, false, bytesOf("dir\\plain.txt")},
      {"d\xC3\xA9j\xC3\xA0", NameForm::Utf8, true, bytesOf("d\xC3\xA9j\xC3\xA0")},
      {"d\xC3\xA9j\xC3\xA0", NameForm::Plain, true, bytesOf("d\xC3\xA9j\xC3\xA0")},
      {"d\xC3\xA9j\xC3\xA0", NameForm::Dual, true, encodeDualName("d_j_", u"d\u00E9j\u00E0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodedName e = encodeName(c.name, c.form);
    EXPECT_EQ(e.unicode, c.unicode);
    EXPECT_EQ(e.field, c.field);
  }
  // The UTF-8 form decodes to the same units as the dual form.
  EXPECT_EQ(decodeField(encodeName("d\xC3\xA9j\xC3\xA0", NameForm::Utf8).field), u"d\u00E9j\u00E0");
}

TEST(WriterNames, Utf8ConversionRefusesMalformedText) {
  struct Case {
    std::string text;
    bool ok;
    std::u16string units;
  };
  const Case cases[] = {
      {"plain", true, u"plain"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"\xC0\x80", false, u""},          // overlong zero
      {"\xE0\x80\xAF", false, u""},      // overlong slash
      {"\xED\xA0\x80", false, u""},      // a surrogate in UTF-8
      {"\xF4\x90\x80\x80", false, u""},  // past U+10FFFF
      {"\xC3", false, u""},              // cut short
      {"\x80", false, u""},              // lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::u16string out;
    EXPECT_EQ(utf8ToUtf16(c.text, &out), c.ok);
    if (c.ok) EXPECT_EQ(out, c.units);
  }
  std::string back;
  // A lone high surrogate, and a low surrogate with nothing before it, are rejected; a proper pair
  // gives four UTF-8 bytes.
  EXPECT_FALSE(utf16ToUtf8(std::u16string(1, char16_t(0xD800)), &back));
  EXPECT_FALSE(utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"x", &back));
  EXPECT_TRUE(utf16ToUtf8(u"\U0001F600", &back));
  EXPECT_EQ(back, "\xF0\x9F\x98\x80");
}

TEST(WriterBlocks, CommentsAndOtherBlocks) {
  // The comment: a stored "CMT" sub-block whose data follows the header.
  Bytes text = {'H', 0, 'i', 0};
  FileSpec cmt = commentSpec(text, true);
  Bytes h = fileHeaderBytes(cmt);
  // The sizes are the text's 4 bytes, the CRC is over the text alone, and method 0x30 marks it
  // stored.
  EXPECT_EQ(h[2], 0x7A);
  EXPECT_EQ(le32(h, 7), 4u);
  EXPECT_EQ(le32(h, 11), 4u);
  EXPECT_EQ(le32(h, 16), referenceCrc(text.data(), text.size()));
  EXPECT_EQ(h[25], 0x30);
  EXPECT_EQ(le16(h, 26), 3u);
  EXPECT_EQ(le32(h, 28), 1u);  // UTF-16
  EXPECT_EQ(slice(h, 32, 3), bytesOf("CMT"));
  // With false the attributes word is 0 instead of 1.
  EXPECT_EQ(le32(fileHeaderBytes(commentSpec(text, false)), 28), 0u);

  // Old-style comment: 13 bytes are covered by its CRC, the text follows.
  Bytes old = oldCommentBlock(bytesOf("note"));
  // Size 17 is 13 header bytes plus the 4 text bytes, and the text length is 4. The 16-bit CRC at
  // 11 is the low half of the text's CRC-32.
  EXPECT_EQ(old, (Bytes{old[0], old[1], 0x75, 0x00, 0x00, 17, 0x00, 4, 0, 15, 0x30,
                        static_cast<uint8_t>(referenceCrc(old.data() + 13, 4)),
                        static_cast<uint8_t>(referenceCrc(old.data() + 13, 4) >> 8), 'n', 'o', 't', 'e'}));
  // The header's own CRC covers bytes 2 to 12 only, not the text.
  EXPECT_EQ(le16(old, 0), static_cast<uint16_t>(referenceCrc(old.data() + 2, 11)));

  // Embedded in the main header: the main header's CRC covers its 13 bytes.
  MainSpec m;
  m.flags = 0x0002;
  m.oldComment = old;
  Bytes mh = mainHeaderBytes(m);
  // The embedded block makes the main header 13 + 17 = 30 bytes.
  EXPECT_EQ(le16(mh, 5), 13u + old.size());
  EXPECT_EQ(le16(mh, 0), static_cast<uint16_t>(referenceCrc(mh.data() + 2, 11)));
  EXPECT_EQ(slice(mh, 13, old.size()), old);

  // An unknown block with data: flag 0x8000, the data size after the common part.
  Bytes lb = longBlock(0x77, 0x0001, {0xEE}, {1, 2, 3});
  // Flags 0x0001 gain 0x8000, written 0x01, 0x80. Size 12 is the common 7, the 4-byte data size
  // and the one extra byte 0xEE. The 3 data bytes follow outside that size.
  EXPECT_EQ(lb, (Bytes{lb[0], lb[1], 0x77, 0x01, 0x80, 12, 0, 3, 0, 0, 0, 0xEE, 1, 2, 3}));
  // The CRC covers bytes 2 to 11, the header without its data.
  EXPECT_EQ(le16(lb, 0), static_cast<uint16_t>(referenceCrc(lb.data() + 2, 10)));
}

}  // namespace
