// Command-line switches and the published command line.
#include <gtest/gtest.h>

#include <string>

#include "app/sfxapp.h"

namespace {

// Parses a whole command line into freshly constructed settings, so each case starts from the
// initial values that the next test pins down. The first token is the program name and is never
// read as a switch.
SfxSettings parse(const std::string& line) {
  SfxSettings s;
  parseSwitches(line.c_str(), &s);
  return s;
}

TEST(Switches, OnlyTheProgramNameLeavesEverythingAtItsInitialValue) {
  SfxSettings s = parse("setup.exe");
  EXPECT_EQ(s.silentMode, 0);
  EXPECT_FALSE(s.silentFromCommandLine);
  EXPECT_FALSE(s.elevatedRun);
  EXPECT_STREQ(s.destination, "");
  EXPECT_STREQ(s.password, "");
  EXPECT_STREQ(s.setupParameters, "");
}

// With the quotes around the whole token or only around the path, the spaces stay in the
// destination. When -d is given more than once, the last one wins, and the switch letter is
// matched after either / or - in either case.
TEST(Switches, DestinationWithSpacesKeepsSpacesWhereverTheQuotesAre) {
  EXPECT_STREQ(parse("a.exe \"-dC:\\My Folder\\x\"").destination, "C:\\My Folder\\x");
  EXPECT_STREQ(parse("a.exe -d\"C:\\My Folder\\x\"").destination, "C:\\My Folder\\x");
  EXPECT_STREQ(parse("a.exe /DC:\\one -dC:\\two").destination, "C:\\two");
}

TEST(Switches, TokenTable) {
  struct Case {
    const char* line;
    int silent;
    bool fromCommandLine;
    bool elevated;
    const char* setup;
  };
  // -el counts only as a whole token or when a ':' follows it, so -elx and a bare -e are not
  // elevation. -s alone means mode 1, and -s1 and -s2 ignore what trails the digit. -s3 is not
  // taken at all, and -sp passes the rest of its token as setup parameters. Tabs separate tokens
  // like spaces do. A token without a leading - or / is no switch, and an unknown one such as -q
  // changes nothing.
  const Case cases[] = {
      {"a.exe -EL", 0, false, true, ""},
      {"a.exe -el", 0, false, true, ""},
      {"a.exe -elx", 0, false, false, ""},
      {"a.exe -el:ZekSfx.1.2", 0, false, true, ""},
      {"a.exe -e", 0, false, false, ""},
      {"a.exe -s", 1, true, false, ""},
      {"a.exe -S1", 1, true, false, ""},
      {"a.exe /s1", 1, true, false, ""},
      {"a.exe -s1abc", 1, true, false, ""},
      {"a.exe -s2", 2, true, false, ""},
      {"a.exe -s2xyz", 2, true, false, ""},
      {"a.exe -s3", 0, false, false, ""},
      {"a.exe -sp/q", 0, false, false, "/q"},
      {"a.exe \t -s2 \t -sp/q", 2, true, false, "/q"},
      {"-s2 -el", 0, false, true, ""},  // the first token is the program name
      {"a.exe s2 x -q", 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SfxSettings s = parse(c.line);
    EXPECT_EQ(s.silentMode, c.silent);
    EXPECT_EQ(s.silentFromCommandLine, c.fromCommandLine);
    EXPECT_EQ(s.elevatedRun, c.elevated);
    EXPECT_STREQ(s.setupParameters, c.setup);
  }
}

// 200 characters go in and only the first 127 are kept. The flag records that the password came
// from the command line.
TEST(Switches, PasswordKeepsAtMost127Characters) {
  std::string pw(200, 'x');
  SfxSettings s = parse("a.exe -p" + pw);
  EXPECT_EQ(std::string(s.password), pw.substr(0, 127));
  EXPECT_TRUE(s.passwordFromCommandLine);
}

TEST(Switches, OverlongTokenIsCutAt1023AndTheRestDropped) {
  std::string dir(2000, 'd');
  SfxSettings s = parse("a.exe -d" + dir + " -s2");
  // The token is cut to 1023 characters, and its "-d" prefix takes 2 of them, leaving 1021 for the
  // destination. The -s2 after the overlong token is still parsed, so only the token's excess is
  // lost.
  EXPECT_EQ(std::string(s.destination).size(), 1023u - 2);
  EXPECT_EQ(s.silentMode, 2);
}

TEST(PublishedCommandLine, PasswordTokensAreRemovedAndTheRestKeptAsWritten) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each -p or /P token is removed in either case, together with the space that separated it.
  // Quoted tokens are kept with their quotes as written. A first token that starts with -p is the
  // program name and stays. A line with no switches comes back unchanged.
  const Case cases[] = {
      {"a.exe -psecret -s", "a.exe -s"},
      {"\"C:\\x y\\a.exe\" \"-pmy secret\" \"-dC:\\a b\"", "\"C:\\x y\\a.exe\" \"-dC:\\a b\""},
      {"a.exe /P1 -s2 -Pz", "a.exe -s2"},
      {"-pname.exe -s", "-pname.exe -s"},
      {"a.exe", "a.exe"},
  };
  for (const Case& c : cases) {
    char out[256];
    commandLineWithoutPassword(c.in, out, sizeof(out));
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

}  // namespace
