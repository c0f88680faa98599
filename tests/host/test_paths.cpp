// Path and name rules: name parts, archived paths made safe, device names,
// wildcard masks and the directory scan.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

using std::string;
using std::u16string;

// Maps each byte to the unit of the same value, so the narrow and wide cleaners can be run on the
// same input and compared.
u16string widen(const string& s) {
  u16string w;
  for (unsigned char c : s) w += static_cast<char16_t>(c);
  return w;
}

// Used only for failure messages: each non-ASCII unit shows as '#'.
string narrow(const u16string& w) {
  string s;
  for (char16_t c : w) s += c < 0x80 ? static_cast<char>(c) : '#';
  return s;
}

// What a cleaned path must never hold, whatever the input.
template <typename C>
void expectSafe(const std::basic_string<C>& path, const string& from) {
  // Beyond the size limit, no component may be empty, so doubled, leading or trailing separators
  // fail. Nor may any component end in '.' or ' ', which also rules out "." and "..". A ':' fails
  // too, so drive prefixes and stream names cannot survive.
  SCOPED_TRACE("cleaned from \"" + from + "\"");
  ASSERT_LT(path.size(), 1024u);
  if (path.empty()) return;
  EXPECT_NE(path.front(), C('\\'));
  size_t start = 0;
  for (;;) {
    size_t end = path.find(C('\\'), start);
    std::basic_string<C> part = path.substr(start, end == path.npos ? path.npos : end - start);
    EXPECT_FALSE(part.empty());
    if (!part.empty()) {
      EXPECT_NE(part.back(), C('.'));
      EXPECT_NE(part.back(), C(' '));
    }
    for (C c : part) {
      // Goes through the unsigned type first, so narrow bytes of 0x80 and above are not negative
      // and pass the 0x20 check.
      auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
      EXPECT_TRUE(u >= 0x20 && std::strchr(":<>\"|?*/", static_cast<int>(u)) == nullptr)
          << "unit " << u << " in a component";
    }
    if (end == path.npos) break;
    start = end + 1;
  }
}

// The wrappers return a copy, so the stack buffer may go away once the call is done.
string clean(const string& s) {
  char out[MaxPathSize];
  return cleanArchivedPath(s.c_str(), out);
}

u16string clean(const u16string& s) {
  wchar16 out[MaxPathSize];
  return cleanArchivedPath(s.c_str(), out);
}

struct CleanCase {
  const char* source;
  const char* cleaned;
};

// Hostile names and what is left of them.
const CleanCase kCleanCases[] = {
    {"..\\..\\x", "x"},
    {"../../x", "x"},
    {"..//..//x", "x"},
    {"..", ""},
    {"a\\..", ""},
    {"a\\b\\..", ""},
    {"a\\..\\..\\b", "b"},
    {"a\\b\\..\\c", "c"},
    {"a/b/../c", "c"},
    {"a/..\\b", "b"},
    {"\\..\\x", "x"},
    {".\\..\\.\\x", "x"},
    {"\\x", "x"},
    {"/etc/passwd", "etc\\passwd"},
    {"C:\\dir\\file", "dir\\file"},
    {"C:dir\\file", "dir\\file"},
    {"c:", ""},
    {"C:..\\x", "x"},
    {"..\\C:\\x", "x"},
    {"C:\\..\\..\\Windows\\System32\\x.dll", "Windows\\System32\\x.dll"},
    {"\\\\server\\share\\dir\\f", "dir\\f"},
    {"//server/share/f", "f"},
    {"\\\\server\\share", ""},
    {"\\\\server", "server"},
    {"\\\\\\x", "x"},
    {"\\\\?\\C:\\Windows\\x", "Windows\\x"},
    {"\\\\.\\PhysicalDrive0", ""},
    {"\\\\?\\UNC\\srv\\sh\\x", "srv\\sh\\x"},
    {"...\\x", "x"},
    {"....\\x", "x"},
    {"a\\...\\b", "a\\b"},
    {".. \\x", "x"},
    {". .\\x", "x"},
    {"  \\x", "x"},
    {"..x", "..x"},
    {"a\\..b\\c", "a\\..b\\c"},
    {"x..", "x"},
    {"file.", "file"},
    {"dir \\file ", "dir\\file"},
    {" a\\x", " a\\x"},
    {"a\\.\\b", "a\\b"},
    {"a\\\\\\b", "a\\b"},
    {".\\", ""},
    {"", ""},
    {"a.txt:x", "a.txt_x"},
    {"a.txt::$DATA", "a.txt__$DATA"},
    {"dir\\a:b", "dir\\a_b"},
    {"a:b", "b"},
    {"1:x", "1_x"},
    {"x\\C:\\y", "x\\C_\\y"},
    {"a<b>c|d\"e?f*g", "a_b_c_d_e_f_g"},
    {"a\x01" "b\x1f", "a_b_"},
};

TEST(CleanArchivedPath, HostileNamesLeaveOnlyARelativePath) {
  for (const CleanCase& c : kCleanCases) {
    SCOPED_TRACE(c.source);
    string cleaned = clean(c.source);
    EXPECT_EQ(cleaned, c.cleaned);
    expectSafe(cleaned, c.source);

    u16string wide = clean(widen(c.source));
    EXPECT_EQ(wide, widen(c.cleaned));
    expectSafe(wide, c.source);
  }
}

TEST(CleanArchivedPath, WideNamesKeepTheirCharacters) {
  const struct {
    u16string source, cleaned;
  } cases[] = {
      {u"\u00e9\\..\\\u4e2d\u6587", u"\u4e2d\u6587"},
      {u"\uFF0E\uFF0E\\x", u"\uFF0E\uFF0E\\x"},  // full-width dots name a file, not a parent
      {u"\u00e9:x", u"\u00e9_x"},
      {u"x:\u00e9", u"\u00e9"},
      {u"d\\\U0001F600.txt.", u"d\\\U0001F600.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.source), c.cleaned) << narrow(c.source);
}

// Cleaning in place returns the buffer it was given. With no destination, both calls return the
// same pointer, so the second call overwrites the first result.
TEST(CleanArchivedPath, InPlaceAndWithoutDestination) {
  char buffer[MaxPathSize] = "C:\\..\\a\\.\\b:c";
  EXPECT_EQ(cleanArchivedPath(buffer, buffer), buffer);
  EXPECT_STREQ(buffer, "a\\b_c");

  const char* shared = cleanArchivedPath("\\\\srv\\sh\\x\\..\\y", nullptr);
  EXPECT_STREQ(shared, "y");
  EXPECT_EQ(cleanArchivedPath("z", nullptr), shared);

  wchar16 wide[MaxPathSize] = u"..\\ab:x";
  EXPECT_EQ(cleanArchivedPath(wide, wide), wide);
  EXPECT_EQ(u16string(wide), u"ab_x");
  EXPECT_EQ(u16string(cleanArchivedPath(u"\\\\?\\C:\\q", nullptr)), u"q");
}

// A component that does not fit whole is left out, so a cut can never turn
// a name like "..ab" into "..".
TEST(CleanArchivedPath, OverlongInputIsCutBeforeAComponent) {
  // 1021 x's plus "\\..ab" makes 1026 units, which is over the limit. The whole "..ab" component
  // is dropped rather than cut, and a single 1500-byte component leaves nothing.
  string longName(1021, 'x');
  string cleaned = clean(longName + "\\..ab");
  EXPECT_EQ(cleaned, longName);
  EXPECT_EQ(clean(string(1500, 'y')), "");
  EXPECT_EQ(clean(u16string(1021, u'x') + u"\\..ab"), u16string(1021, u'x'));
}

// Pseudo-random names of up to 1023 bytes, rich in the characters that
// matter: the result is always safe, the same in place, and cleaning twice
// changes nothing.
TEST(CleanArchivedPath, RandomNamesAreAlwaysSafe) {
  // A fixed seed makes every run use the same names. The first 100 rounds are 1023 bytes long and
  // the rest are under 40 bytes. One character in eight is a random byte from 1 to 255, never
  // zero, so the name is never cut short.
  const char alphabet[] = "..\\\\//::  aZ?*<|\"\x01\x7f\xe9\x80";
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    size_t size = round < 100 ? 1023 : next() % 40;
    string source;
    for (size_t i = 0; i < size; ++i)
      source += (next() % 8 == 0) ? static_cast<char>(1 + next() % 255) : alphabet[next() % (sizeof(alphabet) - 1)];
    string cleaned = clean(source);
    expectSafe(cleaned, source);
    EXPECT_EQ(clean(cleaned), cleaned);

    char inPlace[MaxPathSize + 8];
    std::memset(inPlace, 0x55, sizeof(inPlace));
    // The copy includes the terminator, so the in-place cleaner sees the same string as clean().
    std::memcpy(inPlace, source.c_str(), source.size() + 1);
    cleanArchivedPath(inPlace, inPlace);
    EXPECT_EQ(string(inPlace), cleaned);
    for (size_t i = MaxPathSize; i < sizeof(inPlace); ++i) ASSERT_EQ(inPlace[i], 0x55);

    u16string wide = clean(widen(source));
    expectSafe(wide, source);
    EXPECT_EQ(clean(wide), wide);
  }
}

// With a double-byte code page a backslash can be the second byte of a
// character: it is not a separator there.
TEST(CleanArchivedPath, DoubleByteCharactersStayWhole) {
  // The table is saved and restored, so the tests after this one see the normal single-byte table.
  // With 0x95 as a lead byte, "\x95\\" is one character. The first component is "\x95\\..", which
  // only loses its trailing dots, and '|' after a lead byte is kept as a trail byte.
  DbcsTable saved = dbcsTable;
  dbcsTable.isMultiByte = true;
  dbcsTable.isLead[0x95] = true;
  EXPECT_EQ(clean("\x95\\..\\x"), "\x95\\\\x");
  EXPECT_EQ(clean("d\\\x95|"), "d\\\x95|");
  EXPECT_TRUE(nameIsValid("\x95|"));
  EXPECT_STREQ(nameStart("a\\\x95\\b"), "\x95\\b");
  dbcsTable = saved;
  // Once the table is restored, the same input breaks at the backslash, and ".." drops the
  // component before it.
  EXPECT_EQ(clean("\x95\\..\\x"), "x");
}

// Reserved names are matched in any component and in any case. They still match with an extension,
// with trailing dots or spaces, or with a ":stream" suffix. COM and LPT need exactly one more
// character from the accepted set, so "com10", "com1x" and "com" are not devices.
TEST(DeviceName, ReservedNamesInAnyComponent) {
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      {"CON", true},          {"con", true},          {"con.txt", true},     {"NUL.tar.gz", true},
      {"aux .", true},        {"com1.", true},        {"nul ", true},        {"dir\\lpt9", true},
      {"Com5\\x.txt", true},  {"a/PRN/b", true},      {"CONIN$", true},      {"conout$.log", true},
      {"prn:stream", true},   {"COM\xB9", true},      {"lpt0", true},        {"x\\con .txt", true},
      {"console", false},     {"cons", false},        {"xcon", false},       {"com", false},
      {"com10", false},       {"lpt", false},         {"nul_", false},       {"a\\connect.txt", false},
      {"auxiliary", false},   {"COMA", false},        {"com1x", false},      {"", false},
      {"dir\\", false},       {"conin", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasDeviceName(c.path), c.device) << c.path;
    // The widened form must give the same answer as the narrow one.
    EXPECT_EQ(hasDeviceName(widen(c.path).c_str()), c.device) << c.path;
  }
  EXPECT_TRUE(hasDeviceName(u"d\\com\u00b3.x"));
  // A full-width letter is not 'c', so this name is no device.
  EXPECT_FALSE(hasDeviceName(u"\uFF43on"));
}

TEST(PathParts, NamesExtensionsFoldersAndRoots) {
  EXPECT_STREQ(nameStart("C:file"), "file");
  // A trailing separator leaves an empty name, and an empty string gives an empty last character.
  EXPECT_STREQ(nameStart("dir\\"), "");
  EXPECT_STREQ(nameStart("a/b\\c"), "c");
  EXPECT_EQ(u16string(nameStart(u"C:\u00e9")), u"\u00e9");
  EXPECT_STREQ(lastCharPos("abc"), "c");
  EXPECT_STREQ(lastCharPos(""), "");

  EXPECT_STREQ(findExtension("dir.x\\name.tar.gz"), ".gz");
  // A dot in a folder name is not an extension, and "zek" standing alone as the name is not one
  // either.
  EXPECT_EQ(findExtension("dir.x\\name"), nullptr);
  EXPECT_TRUE(extensionIs("a\\SETUP.ZEK", "zek"));
  EXPECT_FALSE(extensionIs("a\\zek", "zek"));

  // A root keeps its separator, other folders lose it, and a drive-relative path keeps just "C:".
  const struct {
    const char* path;
    const char* folder;
  } cuts[] = {{"C:\\name", "C:\\"}, {"dir\\sub\\name", "dir\\sub"}, {"\\name", "\\"}, {"name", ""}, {"C:name", "C:"}};
  for (const auto& c : cuts) {
    char buffer[MaxPathSize];
    std::strcpy(buffer, c.path);
    cutToFolder(buffer);
    EXPECT_STREQ(buffer, c.folder) << c.path;
  }

  // For an 8-byte buffer, the folder part "dir\\sub\\" has 8 characters, which is cut to 7,
  // leaving "dir\\sub". For "d\\n" the separator fits and is kept.
  char part[8];
  folderPartOf("dir\\sub\\name", part, sizeof(part));
  EXPECT_STREQ(part, "dir\\sub");  // cut at size - 1
  folderPartOf("d\\n", part, sizeof(part));
  EXPECT_STREQ(part, "d\\");

  // A UNC root needs both server and share. Without a trailing separator the whole input is the
  // root, and a relative path has no root.
  char root[MaxPathSize];
  pathRootOf("c:\\x\\y", root);
  EXPECT_STREQ(root, "c:\\");
  pathRootOf("\\\\srv\\share\\dir\\f", root);
  EXPECT_STREQ(root, "\\\\srv\\share\\");
  pathRootOf("\\\\srv\\share", root);
  EXPECT_STREQ(root, "\\\\srv\\share");
  pathRootOf("dir\\f", root);
  EXPECT_STREQ(root, "");
  EXPECT_TRUE(hasDriveLetter("z:"));
  EXPECT_FALSE(hasDriveLetter("1:"));

  // "a\\b\\c" plus its terminator needs 6 bytes, so the 5-byte buffer gets an empty string. A null
  // destination converts the source in place.
  char source[] = "a/b/c";
  char small[5];
  slashesToBackslashes(source, small, sizeof(small));
  EXPECT_STREQ(small, "");
  char big[16];
  slashesToBackslashes(source, big, sizeof(big));
  EXPECT_STREQ(big, "a\\b\\c");
  EXPECT_STREQ(source, "a/b/c");
  slashesToBackslashes(source, nullptr, 0);
  EXPECT_STREQ(source, "a\\b\\c");

  EXPECT_TRUE(hasWildcards("a*", nullptr));
  EXPECT_FALSE(hasWildcards("a*", u"ab"));  // the wide mask decides when given
  EXPECT_TRUE(hasWildcards("ab", u"a?"));
}

// The number after the last ';' is taken from the narrow name, or from the wide name when the
// narrow suffix is not a number. The names are stripped only when the third argument is true.
TEST(PathParts, VersionSuffix) {
  char name[] = "file.txt;12";
  wchar16 wide[] = u"file.txt;7";
  EXPECT_EQ(parseVersionSuffix(name, wide, false), 12);
  EXPECT_STREQ(name, "file.txt;12");
  EXPECT_EQ(parseVersionSuffix(name, wide, true), 12);
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(u16string(wide), u"file.txt");
  char plain[] = "a;b;x";
  wchar16 wideOnly[] = u"a;3";
  EXPECT_EQ(parseVersionSuffix(plain, wideOnly, false), 3);
  EXPECT_EQ(parseVersionSuffix(nullptr, nullptr, true), 0);
}

// A colon is valid only after a drive letter, and a space is invalid only just before a separator.
// fixName with extended also replaces '<' and control units, and each extended result must then
// pass nameIsValid.
TEST(NameValidity, ValidAndFixedNames) {
  const struct {
    const char* name;
    bool valid;
  } valid[] = {{"a b", true}, {"C:x", true}, {"dir\\f.txt", true}, {"a \\b", false}, {"ab:c", false},
               {"a*b", false}, {"", false},  {"a\x01", false},      {"a|b", false},   {"q\"", false}};
  for (const auto& c : valid) EXPECT_EQ(nameIsValid(c.name), c.valid) << c.name;

  const struct {
    const char* name;
    bool extended;
    const char* fixed;
  } fixes[] = {{"C:x", true, "C:x"},        {"ab:c", false, "ab_c"},     {"a?b*c<d", false, "a_b_c<d"},
               {"a?b*c<d", true, "a_b_c_d"}, {"a \\b", false, "a_\\b"},   {"a\x01", true, "a_"},
               {"a\x01", false, "a\x01"},    {"x|\"y>", true, "x__y_"}};
  for (const auto& c : fixes) {
    char buffer[32];
    std::strcpy(buffer, c.name);
    fixName(buffer, c.extended);
    EXPECT_STREQ(buffer, c.fixed) << c.name;
    if (c.extended) EXPECT_TRUE(nameIsValid(buffer)) << c.name;
  }
}

// The cases show the rules. "*." matches names without a dot, or with only a trailing one. A
// trailing '.' or ".*" in the mask also matches a name with no extension. Matching ignores case
// unless asked not to.
TEST(MaskMatch, Wildcards) {
  const struct {
    const char* mask;
    const char* name;
    bool caseSensitive;
    bool match;
  } cases[] = {
      {"*.*", "abc", false, true},          {"*.", "abc", false, true},
      {"*.", "abc.", false, true},          {"*.", "a.b", false, false},
      {"a?c", "ac", false, false},          {"a?c", "abc", false, true},
      {"a**", "a", false, false},           {"a*", "a", false, true},
      {"*.txt", "file.tar.txt", false, true}, {"*.txt", "FILE.TXT", false, true},
      {"*.txt", "file.txtx", false, false}, {"*.TXT", "file.txt", true, false},
      {"*.txt", "file.txt", true, true},    {"abc.", "abc", false, true},
      {"abc.*", "abc", false, true},        {"*", "", false, true},
      {"?", "", false, false},              {"a*b*c", "axxbyyc", false, true},
      {"a*b*c", "axxbyy", false, false},    {"*.t?t", "a.b.tXt", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchWildcard(c.mask, c.name, c.caseSensitive), c.match) << c.mask << " / " << c.name;
}

// The path modes differ in how the mask's folder must match: in full, with a trailing separator,
// or at any depth below it. Names starting with "__zek_" in any case never match, even for "*".
TEST(MaskMatch, NameModes) {
  const struct {
    const char* mask;
    const char* name;
    uint32_t mode;
    bool match;
  } cases[] = {
      {"dir", "dir\\file", MatchPath, true},
      {"dir", "dir\\file", MatchExactPath, false},
      {"dir\\", "dir\\file", MatchPath, true},
      {"dir\\", "dir\\file", MatchExactPath, true},
      {"dir\\*.txt", "dir\\a.txt", MatchPath, true},
      {"dir\\*.txt", "dir\\sub\\a.txt", MatchPath, false},
      {"dir\\*.txt", "dir\\sub\\a.txt", MatchSubpath, true},
      {"dir\\*.txt", "dir\\sub\\a.txt", MatchWildSubpath, true},
      {"dir\\a.txt", "dir\\sub\\a.txt", MatchSubpath, true},
      {"dir\\a.txt", "dir\\sub\\a.txt", MatchWildSubpath, false},
      {"a.txt", "a.txt", MatchWildSubpath, true},
      {"d*\\a.txt", "dir\\sub\\a.txt", MatchSubpath, true},
      {"d*\\a.txt", "dir\\sub\\b.txt", MatchSubpath, false},
      {"*.txt", "x\\y\\a.txt", MatchNames, true},
      {"*", "a\\b\\c", MatchWildSubpath, true},
      {"DIR\\*", "dir\\a", MatchPath, true},
      {"DIR\\*", "dir\\a", MatchPath | MatchCaseSensitive, false},
      {"*", "__zek_tmp", MatchNames, false},
      {"*", "dir\\__ZEK_x.tmp", MatchWildSubpath, false},
      {"dir", "dir\\__Zek_x", MatchPath, false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchName(c.mask, c.name, c.mode), c.match) << c.mask << " / " << c.name << " mode " << c.mode;
}

// A scratch folder made current for the test and removed afterwards.
class FindFiles : public ::testing::Test {
 protected:
  // The folder name is built from the run's random seed and the fixture's address, so each
  // instance gets its own folder. Making it current lets every mask and file name below be
  // relative to it.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("zek-paths-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    makeFile(u"a.txt", 5);
    makeFile(u"b.TXT", 0);
    makeFile(u"\u00e9.txt", 1);
    makeFile(u"\u4e2d\u00e9.dat", 2);
    ASSERT_TRUE(os::createDirectory(nullptr, u"sub"));
    makeFile(u"sub\\inner.txt", 3);
  }
  void TearDown() override {
    // The old current folder is restored before the scratch folder is removed, and removal errors
    // are ignored.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Writes the first size bytes of "12345", so size must not exceed 5.
  static void makeFile(const u16string& name, uint32_t size) {
    os::Handle h = os::createFile(nullptr, name.c_str());
    ASSERT_NE(h, os::InvalidHandle);
    uint32_t done;
    ASSERT_TRUE(os::writeFile(h, "12345", size, &done));
    os::closeFile(h);
  }
  // A name is taken from the wide name when there is one, otherwise from the widened narrow name.
  // The guard stops after 99 entries if next never returns false, and error is checked after each
  // entry and once more after the end.
  static std::set<u16string> scan(const char* mask, const wchar16* wideMask = nullptr) {
    std::set<u16string> names;
    FileFinder finder;
    finder.setMask(mask, wideMask);
    FoundFile found;
    int guard = 0;
    while (finder.next(&found) && ++guard < 100) {
      EXPECT_FALSE(found.error);
      names.insert(found.wideName[0] != 0 ? u16string(found.wideName) : widen(found.name));
    }
    EXPECT_FALSE(found.error);
    return names;
  }

  std::filesystem::path previous_, folder_;
};

// "." and ".." are never delivered, and "*.txt" also matches "b.TXT". Found names keep the mask's
// folder part. An empty mask, a missing folder or no match gives an empty set without an error.
TEST_F(FindFiles, ScanDeliversEveryEntryButDotAndDotDot) {
  std::set<u16string> expected = {u"a.txt", u"b.TXT", u"\u00e9.txt", u"\u4e2d\u00e9.dat", u"sub"};
  EXPECT_EQ(scan("*"), expected);
  EXPECT_EQ(scan("*.*"), expected);
  EXPECT_EQ(scan("*.txt"), (std::set<u16string>{u"a.txt", u"b.TXT", u"\u00e9.txt"}));
  EXPECT_EQ(scan("sub\\*"), std::set<u16string>{u"sub\\inner.txt"});
  EXPECT_EQ(scan("", u"\u4e2d*"), std::set<u16string>{u"\u4e2d\u00e9.dat"});
  EXPECT_TRUE(scan("nothing*").empty());
  EXPECT_TRUE(scan("missing\\*").empty());
  EXPECT_TRUE(scan("").empty());
}

// The finder stays finished: a second next after the end also returns false.
TEST_F(FindFiles, FoundEntryCarriesNamesSizeTypeAndTimes) {
  FileFinder finder;
  finder.setMask("sub\\*");
  FoundFile found;
  ASSERT_TRUE(finder.next(&found));
  EXPECT_STREQ(found.name, "sub\\inner.txt");
  EXPECT_EQ(found.wideName[0], 0);  // plain ASCII needs no wide name
  EXPECT_EQ(found.size, 3u);
  EXPECT_FALSE(found.isDirectory);
  EXPECT_GE(found.modified.year, 2020);
  EXPECT_EQ(found.dosTime, found.modified.packDosTime());
  EXPECT_NE(found.writeTime, 0u);
  EXPECT_FALSE(finder.next(&found));
  EXPECT_FALSE(found.error);
  EXPECT_FALSE(finder.next(&found));

  FileFinder wide;
  wide.setMask("*.dat");
  ASSERT_TRUE(wide.next(&found));
  EXPECT_EQ(u16string(found.wideName), u"\u4e2d\u00e9.dat");
  EXPECT_EQ(found.size, 2u);
}

// The narrow search, which the scanner uses only on systems without wide
// names, delivers ANSI names.
TEST_F(FindFiles, NarrowSystemSearch) {
  // After the last entry, findNext fails with ErrNoMoreFiles. A missing file and a missing folder
  // report different errors, and the names come back as ANSI bytes.
  os::FindData data;
  std::set<string> names;
  os::Handle search = os::findFirst("*.txt", nullptr, &data);
  ASSERT_NE(search, os::InvalidHandle);
  do names.insert(data.name);
  while (os::findNext(search, false, &data));
  EXPECT_EQ(os::lastError(), os::ErrNoMoreFiles);
  os::findClose(search);
  EXPECT_EQ(names, (std::set<string>{"a.txt", "b.TXT", "\xe9.txt"}));

  EXPECT_EQ(os::findFirst("none*", nullptr, &data), os::InvalidHandle);
  EXPECT_EQ(os::lastError(), os::ErrFileNotFound);
  EXPECT_EQ(os::findFirst("missing\\*", nullptr, &data), os::InvalidHandle);
  EXPECT_EQ(os::lastError(), os::ErrPathNotFound);
}

// findOne names a single entry, so a wildcard in either the narrow or the wide name makes it fail.
// Not finding the name is no error.
TEST_F(FindFiles, FindOneNamesExactlyOneEntry) {
  FoundFile found;
  ASSERT_TRUE(FileFinder::findOne("a.txt", nullptr, &found));
  EXPECT_STREQ(found.name, "a.txt");
  EXPECT_EQ(found.size, 5u);
  ASSERT_TRUE(FileFinder::findOne("sub", nullptr, &found));
  EXPECT_TRUE(found.isDirectory);
  ASSERT_TRUE(FileFinder::findOne("\xe9.txt", nullptr, &found));  // ANSI name
  EXPECT_EQ(u16string(found.wideName), u"\u00e9.txt");
  ASSERT_TRUE(FileFinder::findOne("", u"\u4e2d\u00e9.dat", &found));
  EXPECT_EQ(found.size, 2u);

  EXPECT_FALSE(FileFinder::findOne("a.*", nullptr, &found));
  EXPECT_FALSE(FileFinder::findOne("a.tx?", nullptr, &found));
  EXPECT_FALSE(FileFinder::findOne("a.txt", u"a?txt", &found));
  EXPECT_FALSE(FileFinder::findOne("zz", nullptr, &found));
  EXPECT_FALSE(found.error);
  EXPECT_FALSE(FileFinder::findOne("missing\\zz", nullptr, &found));
  EXPECT_FALSE(found.error);
}

}  // namespace
