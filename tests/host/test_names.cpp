// Entry names (plain, UTF-8, dual form), extended times and attributes.
#include <cstring>

#include "archive/reader.h"
#include "pack/writer.h"
#include "platform/text.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

// The header that roundTrip returns lives inside the fixture's reader, and the next roundTrip call
// resets that reader. So keep a returned reference only until the next call, and copy any value
// that must outlast it.
class NameTest : public CoreTest {
 protected:
  // Reads back the single file header written from layout.
  const FileHeader& roundTrip(const FileSpec& layout) {
    // Builds a one-block archive from the spec alone, writes it to a.bin, then reopens it with a
    // fresh reader. The header therefore goes through the real parser, not through the builder's
    // own copy.
    ArchiveBuilder b;
    b.add(fileHeaderBytes(layout));
    reader.reset();  // an open archive cannot be rewritten on Windows
    writeFile("a.bin", b.out);
    reader = std::make_unique<ArchiveReader>();
    EXPECT_TRUE(reader->open("a.bin", nullptr));
    EXPECT_GT(reader->readBlock(), 0u);
    return reader->fileHeader;
  }
  std::unique_ptr<ArchiveReader> reader;
};

// Only the name field and, when asked, the UnicodeName flag are set. Every other header field
// keeps the FileSpec default, so each case differs from the others only in its name.
FileSpec named(const Bytes& field, bool unicode) {
  FileSpec f;
  f.name = field;
  if (unicode) f.flags |= UnicodeName;
  return f;
}

// Copies wideName up to its first zero unit, so a header with no wide name compares equal to u"".
std::u16string wideOf(const FileHeader& h) { return std::u16string(h.wideName); }

TEST_F(NameTest, NameFormsDecode) {
  struct Case {
    const char* what;
    Bytes field;
    bool unicode;
    std::u16string wide;
    const char* oem;
    bool keepsUnicodeFlag;
  };
  // Each dual-form field holds narrow name bytes, a zero, then the encoded wide part. In every
  // case here the UnicodeName flag survives exactly when a non-empty wide name comes out, and the
  // plain name's '/' reads back as '\\'.
  const Case cases[] = {
      {"plain", bytesOf("dir/a.txt"), false, u"", "dir\\a.txt", false},
      {"utf-8", Bytes{0xC3, 0xA4, '.', 't', 'x', 't'}, true, u"\u00e4.txt", "\x84.txt", true},
      {"dual, only the high byte", Bytes{'a', 'b', 'c', 0, 0x04}, true, u"", "abc", false},
      {"dual, opcode 1 then the end", Bytes{'a', 0, 0x04, 0x40, 0x10}, true, u"\u0410", "a", true},
      {"dual, opcode 0", Bytes{'x', 0, 0x00, 0x00, 'Q'}, true, u"Q", "x", true},
      {"dual, opcode 2", Bytes{'x', 0, 0x00, 0x80, 0x34, 0x12}, true, u"\u1234", "x", true},
      {"dual, opcode 3 copy", Bytes{'a', 'b', 'c', 0, 0x00, 0xC0, 0x01}, true, u"abc", "abc", true},
      {"dual, opcode 3 with correction", Bytes{'a', 'b', 0, 0x04, 0xC0, 0x81, 0x20}, true,
       u"\u0481\u0482\u0420", "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileHeader& h = roundTrip(named(c.field, c.unicode));
    EXPECT_EQ(wideOf(h), c.wide);
    EXPECT_STREQ(h.name, c.oem);
    EXPECT_EQ((h.flags & UnicodeName) != 0, c.keepsUnicodeFlag);
  }
}

// The encoded part ends with the bytes read: a size that claims more adds
// no units (the opcodes left in the last flag byte would copy name bytes).
TEST_F(NameTest, DualFormStopsAtTheBytesRead) {
  // Four name bytes and a zero, then the encoded part. Only the first 8 of these 9 bytes are
  // passed in, while nameSize claims 5000.
  const uint8_t field[] = {'a', 'b', 'c', 'd', 0, 0x00, 0x3F, 'Q', 0};
  FileHeader h;
  h.flags = UnicodeName;
  h.nameSize = 5000;
  std::memcpy(h.name, field, 5);
  decodeName(h, field, 8);
  EXPECT_EQ(wideOf(h), u"Q");
}

TEST_F(NameTest, DualFormWrittenByTheWriterRoundTrips) {
  const std::u16string names[] = {u"\u041f\u0440\u0438\u0432\u0435\u0442/\u0444.txt", u"mixed \u00e9\u4e2d\u6587 end",
                                  u"plain-ascii-but-dual"};
  for (const auto& w : names) {
    std::string oem;
    // Builds the narrow form by turning each unit of 0x80 or above into '_', so the wide part
    // alone carries those characters.
    for (char16_t u : w) oem += u < 0x80 ? static_cast<char>(u) : '_';
    const FileHeader& h = roundTrip(named(encodeDualName(oem, w), true));
    std::u16string expected = w;
    // The reader turns '/' into '\\' in wide names too, so the expected name is converted the same
    // way.
    for (auto& u : expected)
      if (u == '/') u = '\\';
    EXPECT_EQ(wideOf(h), expected);
  }
}

// The expectations show four things. An old version 15 header with attribute 0x10 reads as a
// directory. Host 3 keeps its raw 0x41ED until mapAttributes turns it into 0x20. Host 6 with
// DirectoryMask maps to 0x10 while being read. Attribute 0x08 counts as a label only for the
// default host.
TEST_F(NameTest, OldVersionDirectoriesAndUnixHostsMapAttributes) {
  FileSpec old = named(bytesOf("d"), false);
  old.unpackVersion = 15;
  old.attributes = 0x10;
  EXPECT_TRUE(roundTrip(old).isDirectory());

  FileSpec unixFile = named(bytesOf("f"), false);
  unixFile.hostOs = 3;
  unixFile.attributes = 0x41ED;
  // roundTrip hands back a const reference, but mapAttributes changes the header. The object
  // itself belongs to the non-const reader member, so writing through the cast is allowed.
  FileHeader& h = const_cast<FileHeader&>(roundTrip(unixFile));
  EXPECT_EQ(h.attributes, 0x41EDu);
  h.mapAttributes();
  EXPECT_EQ(h.attributes, 0x20u);

  FileSpec newHost = named(bytesOf("d2"), false);
  newHost.hostOs = 6;
  newHost.flags |= DirectoryMask;
  newHost.attributes = 0x41ED;
  EXPECT_EQ(roundTrip(newHost).attributes, 0x10u);

  FileSpec label = named(bytesOf("L"), false);
  label.attributes = 0x08;
  EXPECT_TRUE(roundTrip(label).isLabel());
  label.hostOs = 3;
  EXPECT_FALSE(roundTrip(label).isLabel());
}

TEST_F(NameTest, ExtendedTimesAddSecondsAndFractions) {
  FileSpec f = named(bytesOf("t"), false);
  f.dosTime = 0x5A8C6000;  // 2025-04-12 12:00:00
  f.flags |= ExtTime;
  // The expectations tie each slot to a time. Slot 0 adds one second to the DOS time and sets the
  // fraction of modified. Slots 1 and 2 give created a year of 2017 with no fraction and give
  // accessed its fraction. Slot 3 is left unset, so archived stays unset.
  f.ext[0] = {true, 0, true, 0x030201, 3};
  f.ext[1] = {true, 0x4A210000, false, 0, 0};
  f.ext[2] = {true, 0x4A210000, false, 0xAB0000, 1};
  const FileHeader& h = roundTrip(f);
  EXPECT_EQ(h.modified.second, 1);
  EXPECT_EQ(h.modified.fraction, 0x030201);
  EXPECT_EQ(h.created.year, 2017);
  EXPECT_EQ(h.created.fraction, 0);
  EXPECT_EQ(h.accessed.fraction, 0xAB0000);
  EXPECT_FALSE(h.archived.isSet());
}

// The size is the output room in units, counting the terminator. "ab" with size 2 keeps only "a",
// and a surrogate pair is dropped whole when just one unit is left. Decoding stops at the first
// bad sequence.
TEST(Utf8, DecodeCases) {
  struct Case {
    const char* in;
    int size;
    std::u16string out;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", 10, u"\xD83D\xDE00"},
      {"a\xC3(", 10, u"a"},
      {"ab", 2, u"a"},
      {"a\xF0\x9F\x98\x80", 3, u"a"},  // no room for the pair
      {"\xE2\x82\xAC!", 10, u"\u20AC!"},
      {"\x80x", 10, u""},
      {"\xF8\x88\x80\x80\x80", 10, u""},
  };
  for (const Case& c : cases) {
    wchar16 out[16];
    // Fills the buffer with 0xFF so that output without a terminator cannot match by chance.
    std::memset(out, 0xFF, sizeof(out));
    decodeUtf8(c.in, out, c.size);
    EXPECT_EQ(std::u16string(out), c.out) << c.in;
  }
}

TEST(CodePages, OemAndAnsiRoundTripAndUpperCase) {
  // Under the fixed code pages 437 (OEM) and 1252 (ANSI).
  const char* oem = "\x84\x94\x81\x8E";  // a-umlaut o-umlaut u-umlaut A-umlaut
  char ansi[16], back[16];
  oemToAnsi(oem, ansi);
  EXPECT_STREQ(ansi, "\xE4\xF6\xFC\xC4");
  ansiToOem(ansi, back);
  EXPECT_STREQ(back, oem);
  EXPECT_EQ(upperOemChar('i'), 'I');
  EXPECT_EQ(upperOemChar('\x84'), '\x8E');
  EXPECT_EQ(compareNoCase("Readme.TXT", "readme.txt"), 0);
  EXPECT_LT(compareNoCase("a", "b"), 0);
  // With a size of 1 the buffer only has room for the terminator, so nothing of "abc" is copied.
  char small[1] = {'x'};
  copyBounded(small, "abc", 1);
  EXPECT_EQ(small[0], 0);
}

// Each value, including all zeros and all ones, must count as set after unpacking and must pack
// back to the same bits.
TEST(DosTime, PackUnpackRoundTripsEveryField) {
  const uint32_t values[] = {0, 0x5A8C6000, 0xFFFFFFFFu, 0x12345678, 0x00210000};
  for (uint32_t v : values) {
    FileStamp s;
    s.unpackDosTime(v);
    EXPECT_TRUE(s.isSet());
    EXPECT_EQ(s.packDosTime(), v);
  }
  FileStamp t;
  // Seconds are kept in two-second steps in the low 5 bits: 59 / 2 = 29.
  t.year = 2000, t.month = 1, t.day = 1, t.hour = 23, t.minute = 59, t.second = 59;
  EXPECT_EQ(t.packDosTime() & 0x1F, 29u);
}

// A zero DOS time has month 0 and day 0, so it cannot become a file time and its number is 0.
// Second 60 counts the same as second 0 of the next minute.
TEST(DosTime, InvalidCalendarFieldsCountAsUnset) {
  FileStamp zero;
  zero.unpackDosTime(0);  // month 0, day 0
  os::FileTime ft;
  EXPECT_FALSE(zero.toFileTime(&ft));
  EXPECT_EQ(zero.toNumber(), 0u);
  FileStamp leap;
  leap.unpackDosTime(0x5A8C6000);
  leap.second = 60;  // pushed there by an extended-time extra second
  ASSERT_TRUE(leap.toFileTime(&ft));
  FileStamp next;
  next.unpackDosTime(0x5A8C6000);
  next.minute += 1;
  next.second = 0;
  EXPECT_EQ(leap.toNumber(), next.toNumber());
  FileStamp unset;
  EXPECT_TRUE(FileStamp::isLater(next, unset));
}

// A sub-second fraction of 1234567 must survive the trip through the system file time.
TEST(DosTime, FileTimeRoundTripKeepsFractions) {
  FileStamp s;
  s.unpackDosTime(0x5A8C6000);
  s.fraction = 1234567;
  os::FileTime ft;
  ASSERT_TRUE(s.toFileTime(&ft));
  FileStamp back;
  back.fromFileTime(ft);
  EXPECT_TRUE(FileStamp::equals(s, back));
}

}  // namespace
