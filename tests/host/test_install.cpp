// The command line of the elevated copy: quoted so that the copy reads back
// exactly the values given, or refused.
#include <string>

#include "app/install.h"
#include "app/sfxapp.h"
#include "support.h"

namespace {

TEST(ElevationParameters, QuotedValuesReadBackExactly) {
  char out[MaxPathSize * 4];
  ASSERT_TRUE(buildElevationParameters("C:\\Program Files\\My App", "se cret", "/q /norestart", out, sizeof(out)));
  EXPECT_STREQ(out, "-el -s2 \"-dC:\\Program Files\\My App\" \"-pse cret\" \"-sp/q /norestart\"");
  SfxSettings s;
  parseSwitches((std::string("setup.exe ") + out).c_str(), &s);
  EXPECT_TRUE(s.elevatedRun);
  EXPECT_EQ(s.silentMode, 2);
  EXPECT_STREQ(s.destination, "C:\\Program Files\\My App");
  EXPECT_STREQ(s.password, "se cret");
  EXPECT_STREQ(s.setupParameters, "/q /norestart");

  ASSERT_TRUE(buildElevationParameters("D:\\x", nullptr, "", out, sizeof(out)));
  EXPECT_EQ(std::string(out).find("-p"), std::string::npos);
}

TEST(ElevationParameters, QuotesAndOverlongLinesAreRefusedNotCut) {
  char out[64];
  EXPECT_FALSE(buildElevationParameters("C:\\a\" -sp\"evil", nullptr, "", out, sizeof(out)));
  EXPECT_FALSE(buildElevationParameters("C:\\a", "pw\"x", "", out, sizeof(out)));
  EXPECT_FALSE(buildElevationParameters("C:\\a", nullptr, "\"", out, sizeof(out)));
  EXPECT_FALSE(buildElevationParameters(std::string(60, 'd').c_str(), "pw", "", out, sizeof(out)));
  EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\0'));  // nothing of the password is left
}

}  // namespace
