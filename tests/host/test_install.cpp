// The command line of the elevated copy: quoted so that the copy reads back
// exactly the values given, or refused.
#include <string>

#include "app/install.h"
#include "app/sfxapp.h"
#include "support.h"

namespace {

TEST(ElevationParameters, QuotedValuesReadBackExactly) {
  char out[MaxPathSize * 4];
  ASSERT_TRUE(
      buildElevationParameters("C:\\Program Files\\My App", "ZekSfx.12.345", "/q /norestart", out, sizeof(out)));
  EXPECT_STREQ(out, "-el:ZekSfx.12.345 -s2 \"-dC:\\Program Files\\My App\" \"-sp/q /norestart\"");
  SfxSettings s;
  parseSwitches((std::string("setup.exe ") + out).c_str(), &s);
  EXPECT_TRUE(s.elevatedRun);
  EXPECT_EQ(s.silentMode, 2);
  EXPECT_STREQ(s.destination, "C:\\Program Files\\My App");
  EXPECT_STREQ(s.passwordHandoff, "ZekSfx.12.345");
  EXPECT_STREQ(s.password, "");  // the password itself never travels on the command line
  EXPECT_STREQ(s.setupParameters, "/q /norestart");

  ASSERT_TRUE(buildElevationParameters("D:\\x", nullptr, "", out, sizeof(out)));
  EXPECT_STREQ(out, "-el -s2 \"-dD:\\x\" \"-sp\"");
}

TEST(ElevationParameters, QuotesAndOverlongLinesAreRefusedNotCut) {
  char out[64];
  EXPECT_FALSE(buildElevationParameters("C:\\a\" -sp\"evil", nullptr, "", out, sizeof(out)));
  for (const char* handoff : {"a\" -pX", "a b", "", "a\\b", "x:y"})
    EXPECT_FALSE(buildElevationParameters("C:\\a", handoff, "", out, sizeof(out))) << handoff;
  EXPECT_FALSE(buildElevationParameters("C:\\a", std::string(MaxHandoffName, 'n').c_str(), "", out, sizeof(out)));
  EXPECT_FALSE(buildElevationParameters("C:\\a", nullptr, "\"", out, sizeof(out)));
  EXPECT_FALSE(buildElevationParameters(std::string(60, 'd').c_str(), "h", "", out, sizeof(out)));
  EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\0'));  // nothing half-written is left
}

}  // namespace
