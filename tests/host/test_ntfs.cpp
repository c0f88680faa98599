// Checks on NTFS data from the archive, made before the system sees it:
// security descriptors and stream names.
#include <string>

#include "extract/ntfs.h"
#include "support.h"

namespace {

using zektest::Bytes;

// put16 and put32 write their values low byte first.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Owner and group S-1-5-32-544, a DACL with one allow entry for that SID.
Bytes descriptor() {
  // The descriptor is laid out as follows. A 20-byte header comes first, then the 16-byte owner
  // SID at offset 20 and the same SID as group at offset 36. The DACL starts at offset 52 with an
  // 8-byte ACL header, followed by one ACE with an 8-byte header and the SID. The ACL is 8 + 8 +
  // 16 = 32 bytes, so the whole descriptor is 84 bytes.
  Bytes sid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  Bytes b(20, 0);
  b[0] = 1;
  put16(b, 2, 0x8000 | 0x04);  // self-relative, DACL present
  put32(b, 4, 20);
  b.insert(b.end(), sid.begin(), sid.end());
  // The group offset is 36, which is 20 plus the 16-byte owner SID.
  put32(b, 8, 36);
  b.insert(b.end(), sid.begin(), sid.end());
  // The DACL offset is 52, which is 36 plus the 16-byte group SID.
  put32(b, 16, 52);
  Bytes acl(8, 0);
  acl[0] = 2;
  put16(acl, 2, static_cast<uint16_t>(8 + 8 + sid.size()));
  put16(acl, 4, 1);
  Bytes ace(8, 0);
  put16(ace, 2, static_cast<uint16_t>(8 + sid.size()));
  put32(ace, 4, 0x001F01FF);
  acl.insert(acl.end(), ace.begin(), ace.end());
  acl.insert(acl.end(), sid.begin(), sid.end());
  b.insert(b.end(), acl.begin(), acl.end());
  return b;
}

// Each case spoils one field of a copy of the good descriptor. Inside the DACL at 52, the size is
// at +2, the ACE count at +4 and the first ACE's size at +8+2. Offset 37 lies in the group SID. A
// length of 60 keeps the ACL header but cuts off the ACE.
TEST(Ntfs, SecurityDescriptorsAreCheckedPartByPart) {
  Bytes good = descriptor();
  EXPECT_TRUE(securityDescriptorIsValid(good.data(), good.size()));
  struct Case {
    const char* what;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"revision", [](Bytes& b) { b[0] = 2; }},
      {"absolute form", [](Bytes& b) { put16(b, 2, 0x04); }},
      {"owner past the end", [](Bytes& b) { put32(b, 4, static_cast<uint32_t>(b.size()) - 4); }},
      {"owner inside the header", [](Bytes& b) { put32(b, 4, 8); }},
      {"group with too many parts", [](Bytes& b) { b[36 + 1] = 40; }},
      {"DACL size past the end", [](Bytes& b) { put16(b, 52 + 2, 0x4000); }},
      {"ACE size past the ACL", [](Bytes& b) { put16(b, 52 + 8 + 2, 0x100); }},
      {"ACE of no size", [](Bytes& b) { put16(b, 52 + 8 + 2, 0); }},
      {"more ACEs than the ACL holds", [](Bytes& b) { put16(b, 52 + 4, 3); }},
      {"cut short", [](Bytes& b) { b.resize(60); }},
      {"header only", [](Bytes& b) { b.resize(19); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.spoil(b);
    EXPECT_FALSE(securityDescriptorIsValid(b.data(), b.size()));
  }
}

// A valid name starts with ':' and may end with a ":$DATA" type in any case. No separators, extra
// colons or control units are allowed. The limit is ':' plus 1022 units; one more unit is
// rejected.
TEST(Ntfs, StreamNamesAreCheckedNotCleaned) {
  auto valid = [](const std::u16string& s) {
    return streamNameIsValid(reinterpret_cast<const wchar16*>(s.data()), s.size());
  };
  EXPECT_TRUE(valid(u":Zone.Identifier"));
  EXPECT_TRUE(valid(u":Zone.Identifier:$DATA"));
  EXPECT_TRUE(valid(u":x:$data"));
  for (const char16_t* bad : {u"", u":", u"Zone", u"::$DATA", u":a\\b", u":a/b", u":..\\..\\x", u":a:b",
                              u":a:$DATA:x", u":a\nb", u":tab\t"})
    EXPECT_FALSE(valid(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  EXPECT_TRUE(valid(u":" + std::u16string(1022, u'a')));
  EXPECT_FALSE(valid(u":" + std::u16string(1023, u'a')));
}

}  // namespace
