// The message block of a translated module: unescaping, lookup by key,
// the format-specifier rule, finding the block in the module's file, and
// zekpack's writer of the block from a translator's source.
#include <cstring>
#include <fstream>
#include <sstream>

#include "archive/format.h"
#include "archive/messageblock.h"
#include "platform/crc32.h"
#include "run/messages.h"
#include "run/translate.h"
#include "support.h"
#include "tools/zekpack/translation.h"

using namespace zektest;

namespace {

// Returns the marker bytes as a string so that they can be joined with entry text. The next test
// pins them to their literal form.
std::string markerText() {
  uint8_t m[MessageBlockMarkerSize];
  buildMessageBlockMarker(m);
  return std::string(reinterpret_cast<char*>(m), sizeof(m));
}

// Writes the key as eight zero-padded lowercase hex digits, the form an entry line starts with
// before its '='.
std::string hexKey(int kind, const char* extra, const char* text) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", messageKey(kind, extra, text));
  return hex;
}

// Puts a block (as it stands in the file) in force, unescaped.
void useBlock(const std::string& raw) {
  // Allocates one byte more than the text because unescaping writes a zero at the new length. The
  // buffer and its unescaped length go to messageBlock.adopt. The fixture's TearDown releases the
  // block.
  auto* data = new char[raw.size() + 1];
  std::memcpy(data, raw.data(), raw.size());
  messageBlock.adopt(data, unescapeMessageBlock(data, static_cast<int>(raw.size())));
}

// translateText fills out either with the entry's text or, when there is no entry, with the key's
// own text. That lets each assertion compare against the English text directly.
std::string translated(const char* key, const char* extra = nullptr, int kind = TextString) {
  char out[MessageTextSize];
  translateText(key, out, extra, kind);
  return out;
}

class TranslationTest : public CoreTest {
 protected:
  void TearDown() override {
    // Releases the block after every test, so that entries put in force by one test cannot answer
    // lookups in later tests.
    messageBlock.release();
    CoreTest::TearDown();
  }
};

}  // namespace

TEST(MessageBlockFormat, MarkerAndKeys) {
  EXPECT_EQ(markerText(), "***messages**");
  // The key is the CRC-32 of prefix, extra and text, as one string.
  EXPECT_EQ(messageKey(TextString, nullptr, "Close"), crc32Of("sClose", 6));
  EXPECT_EQ(messageKey(TextDialog, "STARTDLG", "Install"), crc32Of("$STARTDLGInstall", 16));
  EXPECT_EQ(messageKey(TextDialog, "LTR", "LTR"), crc32Of("$LTRLTR", 7));
}

TEST(MessageBlockFormat, UnescapingTurnsLineEndsIntoSeparators) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\\nb", "a\nb"},
      {"a\\rb\\tc", "a\rb\tc"},
      {"say \\\"x\\\"", "say \"x\""},
      {"back\\\\slash", "back\\slash"},
      {"\\q stays", "\\q stays"},
      {"\\\\n", "\\n"},  // an escaped backslash, then a plain n
      {"one\r\ntwo\nthree\rfour", "one\x0C\x0Ctwo\x0Cthree\x0C" "four"},
      {"trailing\\", "trailing\\"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    int n = unescapeMessageBlock(s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(std::string(s.data(), static_cast<size_t>(n)), c.out) << c.in;
    EXPECT_EQ(s[static_cast<size_t>(n)], 0);
  }
}

TEST_F(TranslationTest, LookupFindsEntriesByKeyAtLineStarts) {
  std::string close = hexKey(TextString, nullptr, "Close");
  std::string install = hexKey(TextDialog, "STARTDLG", "Install");
  std::string quoted = hexKey(TextString, nullptr, "Error");
  std::string open = hexKey(TextString, nullptr, "bytes");
  std::string inner = hexKey(TextString, nullptr, "All files");
  std::string lines = hexKey(TextString, nullptr, "Next volume");
  // Only entries that start a line count, so the key after "x " is never matched. CR LF and blank
  // lines between entries are passed over. A value runs to the last quote on its line, which keeps
  // inner quotes and drops what trails them. A value with no closing quote gives no entry. Escapes
  // in values are decoded when the block is put in force.
  useBlock(markerText() + "\r\n" + close + "=\"Schlie\xDF" "en\"\r\n\r\n\n" + install + "=\"Installieren\"\n" +
           quoted + "=\"Ein \"Fehler\" hier\" junk after\n" + open + "=\"no closing quote\n" + "x " + inner +
           "=\"not at a line start\"\n" + lines + "=\"eins\\nzwei \\\"drei\\\"\"\n");
  EXPECT_EQ(translated("Close"), "Schlie\xDF" "en");
  EXPECT_EQ(translated("Install", "STARTDLG", TextDialog), "Installieren");
  // The key covers the kind and the dialog name, so the same text under another dialog, or as a
  // string, finds nothing.
  EXPECT_EQ(translated("Install", "LICENSEDLG", TextDialog), "Install");  // another dialog's key
  EXPECT_EQ(translated("Install"), "Install");                            // another kind's key
  EXPECT_EQ(translated("Error"), "Ein \"Fehler\" hier");                  // up to the line's last quote
  EXPECT_EQ(translated("bytes"), "bytes");                                // no closing quote: no entry
  EXPECT_EQ(translated("All files"), "All files");
  EXPECT_EQ(translated("Next volume"), "eins\nzwei \"drei\"");
  char out[MessageTextSize];
  // With no entry, translateText returns false and leaves the key's text in out.
  EXPECT_FALSE(translateText("Cancel", out, nullptr, TextString));
  EXPECT_STREQ(out, "Cancel");
  // In place, as getMessageText does it.
  std::strcpy(out, "Close");
  // The key and the output may be the same buffer.
  EXPECT_TRUE(translateText(out, out, nullptr, TextString));
  EXPECT_STREQ(out, "Schlie\xDF" "en");
}

TEST_F(TranslationTest, LongTextsAreCutTo255Characters) {
  std::string key = hexKey(TextString, nullptr, "Close");
  std::string text(300, 'x');
  // The text runs to the last quote on the line, not to the quote at position 100. It is then cut
  // to its first 255 characters.
  text[100] = '"';  // a quote inside does not end the text
  useBlock(markerText() + "\n" + key + "=\"" + text + "\"\n");
  std::string got = translated("Close");
  EXPECT_EQ(got, text.substr(0, 255));
}

TEST_F(TranslationTest, TranslationsWithOtherFormatSpecifiersAreNotUsed) {
  struct Case {
    const char* english;
    const char* translation;
    bool used;
  } cases[] = {
      {"Extracting %s", "Entpacke %s", true},
      {"Extracting %s", "Entpacke %-20s", true},      // width and flags may differ
      {"Extracting %s", "Entpacke %s 100%%", true},   // literal percent signs do not count
      {"Extracting %s", "Entpacke", false},           // one fewer
      {"Extracting %s", "Entpacke %s nach %s", false},  // one more: would read a missing argument
      {"Extracting %s", "Entpacke %d", false},
      {"Extracting %s", "Entpacke %ls", false},
      {"Close", "Schlie%sen", false},
      {"Close", "100%", false},                       // a lone percent sign at the end
      {"a %d b %s", "%d und %s", true},
      {"a %d b %s", "%s und %d", false},              // order matters
  };
  for (const Case& c : cases) {
    // Each case replaces the block in force with a single entry for its English text.
    useBlock(markerText() + "\n" + hexKey(TextString, nullptr, c.english) + "=\"" + c.translation + "\"\n");
    EXPECT_EQ(translated(c.english), c.used ? c.translation : c.english) << c.translation;
  }
}

TEST_F(TranslationTest, MessageTextsAndScalesComeFromTheBlock) {
  // A dialog key with empty text holds the dialog's scale as "h*v" percentages. "0*5000" is out of
  // range, so LICENSEDLG stays at 100/100, and a dialog without an entry does too.
  useBlock(markerText() + "\n" + hexKey(TextString, nullptr, "Close") + "=\"Schliessen\"\n" +
           hexKey(TextString, nullptr, "Extracting %s") + "=\"Entpacke %s\"\n" + hexKey(TextDialog, "STARTDLG", "") +
           "=\"120*100\"\n" + hexKey(TextDialog, "LICENSEDLG", "") + "=\"0*5000\"\n");
  EXPECT_STREQ(getMessageText(MsgClose), "Schliessen");
  EXPECT_STREQ(getMessageText(MsgError), "Error");
  // The translated "Extracting %s" becomes the format. The file name is its argument, so the
  // name's % appears as written.
  reportFile("50% done.txt", false);
  EXPECT_EQ(recorder.lines, std::vector<std::string>{"Entpacke 50% done.txt"});
  int h, v;
  dialogScale("STARTDLG", &h, &v);
  // h*1000+v folds both percentages into one number: 120 and 100 give 120100.
  EXPECT_EQ(h * 1000 + v, 120100);
  dialogScale("LICENSEDLG", &h, &v);  // out of range: unscaled
  EXPECT_EQ(h * 1000 + v, 100100);
  dialogScale("ASKNEXTVOL", &h, &v);
  EXPECT_EQ(h * 1000 + v, 100100);
  messageBlock.release();
  // Once the block is released, getMessageText answers with English again.
  EXPECT_STREQ(getMessageText(MsgClose), "Close");
}

TEST_F(TranslationTest, BlockIsFoundBeforeTheArchiveOnly) {
  uint8_t signature[MarkerSize];
  buildMarker(signature);
  std::string archive(reinterpret_cast<char*>(signature), MarkerSize);
  archive += std::string(100, 'a');
  std::string entry = hexKey(TextString, nullptr, "Close") + "=\"Zu\"\r\n";
  struct Case {
    const char* what;
    std::string file;
    bool found;
  } cases[] = {
      {"after the module", std::string(20000, 'M') + markerText() + "\r\n" + entry + std::string(1, '\0') + archive,
       true},
      {"across a read boundary", std::string(8192 - 5, 'M') + markerText() + "\r\n" + entry + archive, true},
      {"after the archive", std::string(1000, 'M') + archive + markerText() + "\r\n" + entry, false},
      {"none", std::string(30000, 'M') + archive, false},
      {"beyond 512 KB", std::string(600000, 'M') + markerText() + "\r\n" + entry, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("setup.exe", bytesOf(c.file));
    EXPECT_EQ(loadMessageBlock("setup.exe"), c.found);
    EXPECT_EQ(translated("Close"), c.found ? "Zu" : "Close");
    messageBlock.release();
  }
  // A file that cannot be opened gives false.
  EXPECT_FALSE(loadMessageBlock("missing.exe"));
}

TEST_F(TranslationTest, BlockEndsAtTheFirstZeroByte) {
  std::string later = hexKey(TextString, nullptr, "Error") + "=\"Fehler\"\n";
  // The first zero byte ends the block, so the entry for "Error" after it is never read.
  writeFile("setup.exe", bytesOf(std::string(100, 'M') + markerText() + "\n" + hexKey(TextString, nullptr, "Close") +
                                 "=\"Zu\"\n" + std::string(1, '\0') + later));
  ASSERT_TRUE(loadMessageBlock("setup.exe"));
  EXPECT_EQ(translated("Close"), "Zu");
  EXPECT_EQ(translated("Error"), "Error");
}

// ---- zekpack's writer ----

namespace {

// Lists the texts the module has: the string table plus two dialogs with their control texts. The
// writer warns about entries whose text is not listed here.
zekpack::KnownTexts knownTexts() {
  zekpack::KnownTexts known = zekpack::stringTableTexts();
  known.dialogs["STARTDLG"] = {"Zekpack self-extracting archive", "Install", "Cancel", "&Destination folder"};
  known.dialogs["LICENSEDLG"] = {"License", "Accept", "Decline"};
  return known;
}

// Builds the block and puts it in force as the module would read it.
zekpack::Translation writeAndUse(const std::string& source) {
  // When there is no error, the block must end in exactly one zero byte, hold no other zero byte
  // and start with the marker. It is put in force without that terminator, as the module reads it.
  zekpack::Translation t = zekpack::buildTranslation(source, knownTexts());
  if (t.error.empty()) {
    EXPECT_FALSE(t.block.empty());
    EXPECT_EQ(t.block.back(), 0);
    std::string raw(t.block.begin(), t.block.end() - 1);
    EXPECT_EQ(raw.find('\0'), std::string::npos);
    EXPECT_EQ(raw.rfind(markerText(), 0), 0u);
    useBlock(raw);
  }
  return t;
}

}  // namespace

TEST_F(TranslationTest, WriterKeysEscapesAndEncodesEntries) {
  zekpack::Translation t = writeAndUse(
      "# German\r\n"
      "\n"
      "string: Close = Schließen\r\n"
      "string: Errors encountered while performing the operation\\nLook at the information window for more details"
      " = Fehler\\nSiehe \"Protokoll\" und C:\\\\Temp\n"
      "string: Extracting %s = Entpacke %s\n"
      "STARTDLG: Install = Installieren\n"
      "STARTDLG:&Destination folder=&Zielordner\n"
      "LICENSEDLG: Accept = \"  Annehmen  \"\n"
      "STARTDLG scale = 120*110\n"
      "LICENSEDLG scale = 150\n"
      "rtl\n");
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.warnings, std::vector<std::string>{});
  // A UTF-8 ß in the source becomes the single Windows-1252 byte 0xDF in the block.
  EXPECT_EQ(translated("Close"), "Schlie\xDF" "en");  // UTF-8 source, Windows-1252 block
  EXPECT_EQ(translated("Errors encountered while performing the operation\nLook at the information window for more "
                       "details"),
            "Fehler\nSiehe \"Protokoll\" und C:\\Temp");
  EXPECT_EQ(translated("Extracting %s"), "Entpacke %s");
  EXPECT_EQ(translated("Install", "STARTDLG", TextDialog), "Installieren");
  EXPECT_EQ(translated("&Destination folder", "STARTDLG", TextDialog), "&Zielordner");
  EXPECT_EQ(translated("Accept", "LICENSEDLG", TextDialog), "  Annehmen  ");
  EXPECT_EQ(translated("LTR", "LTR", TextDialog), "RTL");
  int h, v;
  dialogScale("STARTDLG", &h, &v);
  EXPECT_EQ(h * 1000 + v, 120110);
  dialogScale("LICENSEDLG", &h, &v);
  EXPECT_EQ(h * 1000 + v, 150150);
}

TEST_F(TranslationTest, WriterKeepsBytesOfOtherCodePages) {
  // Not UTF-8: the file is taken to be in the users' code page already.
  zekpack::Translation t = writeAndUse("string: Close = \xC7\xE0\xEA\xF0\xFB\xF2\xFC\n");
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(translated("Close"), "\xC7\xE0\xEA\xF0\xFB\xF2\xFC");
}

TEST_F(TranslationTest, WriterWarnsAboutTextsTheModuleLacks) {
  zekpack::Translation t = writeAndUse(
      "string: Clsoe = Zu\n"
      "STARTDLG: Instal = Installieren\n"
      "NOSUCHDLG: Install = Installieren\n"
      "NOSUCHDLG scale = 120*100\n"
      "string: Install = Installieren\n"
      "string: Error = Fehler\n");
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.warnings.size(), 5u);
  EXPECT_NE(t.warnings[0].find("line 1: the string table has no text 'Clsoe'"), std::string::npos) << t.warnings[0];
  EXPECT_NE(t.warnings[1].find("line 2: STARTDLG has no text 'Instal'"), std::string::npos) << t.warnings[1];
  EXPECT_NE(t.warnings[2].find("line 3: the module has no dialog NOSUCHDLG"), std::string::npos) << t.warnings[2];
  EXPECT_EQ(translated("Error"), "Fehler");  // the good entry is written
  EXPECT_EQ(translated("Install", "STARTDLG", TextDialog), "Install");
}

TEST(TranslationWriter, RefusesBadSources) {
  struct Case {
    const char* source;
    // Each bad source yields an error whose text carries the line number where one is given, and
    // leaves the block empty. The errors cover mismatched format specifiers (also a %s added to a
    // text that has none), a repeated text, a missing "kind:" or '=', an unclosed quote, a scale
    // that is not two in-range percentages, characters outside Windows-1252 and control
    // characters.
    const char* error;
  } cases[] = {
      {"string: Extracting %s = Entpacke\n", "line 1: the translation's format specifiers"},
      {"\nstring: Extracting %s = Entpacke %d\n", "line 2: the translation's format specifiers"},
      {"string: Close = %s\n", "format specifiers"},
      {"string: Close = Zu\nstring: Close = Schliessen\n", "line 2: this text was translated before, on line 1"},
      {"Close = Zu\n", "line 1: expected"},
      {"string Close\n", "line 1: expected"},
      {"string: Close = \"Zu\n", "not closed by a double quote"},
      {"STARTDLG scale = 120x100\n", "two percentages"},
      {"STARTDLG scale = 1000*100\n", "two percentages"},
      {"string: Close = Закрыть\n", "has no place in the Windows-1252 code page"},
      {"string: Close = a\x01z\n", "control character"},
  };
  for (const Case& c : cases) {
    zekpack::Translation t = zekpack::buildTranslation(c.source, knownTexts());
    EXPECT_NE(t.error.find(c.error), std::string::npos) << c.source << " gave: " << t.error;
    EXPECT_TRUE(t.block.empty());
  }
  // 256 characters is one more than the limit of 255.
  std::string longText(256, 'x');
  EXPECT_NE(zekpack::buildTranslation("string: Close = " + longText, knownTexts()).error.find("longer than 255"),
            std::string::npos);
}

TEST(TranslationWriter, GermanSampleTranslatesTheWholeStringTable) {
#ifdef _WIN32
  GTEST_SKIP() << "the source tree is checked by the host build";
#endif
  // Reads the German sample from the source tree and requires no warning about the string table.
  // Every string-table text must then translate to something other than its English.
  std::ifstream in(std::string(ZEK_SOURCE_DIR) + "/resources/translations/german.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  zekpack::Translation t = zekpack::buildTranslation(text.str(), knownTexts());
  ASSERT_EQ(t.error, "");
  for (const std::string& w : t.warnings) EXPECT_EQ(w.find("string table"), std::string::npos) << w;
  std::string raw(t.block.begin(), t.block.end() - 1);
  useBlock(raw);
  for (const std::string& english : zekpack::stringTableTexts().strings)
    EXPECT_NE(translated(english.c_str()), english) << english;
  messageBlock.release();
}
