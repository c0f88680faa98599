// The installation script: line reading, fields, text blocks, the commands
// of each pass, the setup launch and the temporary folder.
#include <cstring>
#include <map>
#include <memory>

#include "app/script.h"
#include "app/setup.h"
#include "app/shortcut.h"
#include "platform/filesys.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace zektest;

// The system as the script sees it: fixed folders, a registry in a map,
// and a record of every dialog call and program start.
class FakeHost : public ScriptHost {
 public:
  // Replaces every "%name%" with its value, for each entry of variables, in the map's key order. A
  // name with no entry stays as written, so "%WHO%-%NONE%" with WHO=me gives "me-%NONE%". The
  // result is copied into out, cut by snprintf if it is too long.
  bool expandEnvironment(const char* text, char* out, int size) override {
    std::string s = text;
    for (auto& [name, value] : variables) {
      std::string key = "%" + name + "%";
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
    // This reports success only when the text and its terminator both fit. With size 4096, a
    // result of 4095 characters passes, while 5000 characters of BIG come back cut and false.
    return s.size() < static_cast<size_t>(size);
  }
  bool programFilesFolder(char* out, int size) override {
    // programFiles is optional, so a test can reset() it to act as a system where no such folder
    // can be found. resolveScriptPath then falls back to the text alone.
    if (!programFiles) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", programFiles->c_str());
    return true;
  }
  // A saved destination is a plain lookup in registry, and an unknown name returns false.
  // writeSavedDestination below fills the same map, so a value written by saveDestination is seen
  // by the next Dialog pass.
  bool readSavedDestination(const char* name, char* out, int size) override {
    auto it = registry.find(name);
    if (it == registry.end()) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", it->second.c_str());
    return true;
  }
  void writeSavedDestination(const char* name, const char* destination) override { registry[name] = destination; }
  bool tempFolder(char* out, int size) override {
    std::snprintf(out, static_cast<size_t>(size), "%s", temp.c_str());
    // out is still written (empty) when temp is empty, but false then tells the caller that no
    // temporary folder is known.
    return !temp.empty();
  }
  bool currentFolder(char* out, int size) override {
    // The real current folder, with its slashes turned into backslashes, so that results built
    // from it can be compared with the Windows-style paths the tests expect.
    std::string cwd = fs::current_path().string();
    for (char& c : cwd)
      if (c == '/') c = '\\';
    std::snprintf(out, static_cast<size_t>(size), "%s", cwd.c_str());
    return true;
  }
  // Each question is logged with its title. The answer is whatever answerYes holds, and tests set
  // it to false to act out a decline.
  bool askYesNo(void*, const char* text, const char* title) override {
    questions.push_back({text, title});
    return answerYes;
  }
  void endDialog(void*, int result) override { ended.push_back(result); }
  void setWindowTitle(void*, const char* title) override { titles.push_back(title); }
  void setDestinationText(void*, const char* path) override { destination = path; }
  void addDestinationChoice(void*, const char* path) override { choices.push_back(path); }
  // The folder is logged in Windows form first. Backslashes are then turned into slashes, so that
  // std::filesystem on the host removes the real tree. Errors are swallowed and the call always
  // reports true.
  bool deleteTree(const char* folder) override {
    deleted.push_back(folder);
    std::string p = folder;
    for (char& c : p)
      if (c == '\\') c = '/';
    std::error_code ec;
    fs::remove_all(p, ec);
    return true;
  }
  bool startProgram(const char* file, const char* parameters, const char* verb, bool quiet, void** process) override {
    starts.push_back({file, parameters ? parameters : "<none>", verb ? verb : "<none>", quiet});
    *process = reinterpret_cast<void*>(1);
    // Post-decrement: the start succeeds while the counter is still positive. The default of 1000
    // lets every start succeed, and 0 makes each one fail, including the second try.
    return startSucceeds-- > 0;
  }
  void waitForProgram(void*) override { ++waits; }
  bool hideWindow(void*) override { return true; }
  void pause(int ms) override { pauses.push_back(ms); }
  // Maps a special-folder id to a path. An id that is not in folders fails, which is how the "S"
  // shortcut case finds no folder.
  bool specialFolder(int id, char* out, int size) override {
    auto it = folders.find(id);
    if (it == folders.end()) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", it->second.c_str());
    return true;
  }
  bool createShellLink(const char* target, const char* link, const char* description, const char* arguments,
                       const char* icon) override {
    auto text = [](const char* p) { return p != nullptr ? std::string(p) : std::string("<none>"); };
    links.push_back({target, link, text(description), text(arguments), text(icon)});
    return true;
  }
  void folderChanged(const char* folder) override { announced.push_back(folder); }

  struct Link {
    std::string target, link, description, arguments, icon;
    // The defaulted equality lets a test compare one recorded link against an expected record in a
    // single EXPECT_EQ.
    bool operator==(const Link&) const = default;
  };
  std::map<int, std::string> folders;
  std::vector<Link> links;
  std::vector<std::string> announced;

  struct Start {
    std::string file, parameters, verb;
    bool quiet;
  };
  std::map<std::string, std::string> variables, registry;
  std::optional<std::string> programFiles = std::string("C:\\Program Files");
  std::string temp, destination;
  std::vector<std::pair<std::string, std::string>> questions;
  std::vector<std::string> titles, choices, deleted;
  std::vector<int> ended, pauses;
  std::vector<Start> starts;
  // The number of starts that will still succeed, counted down by startProgram.
  int startSucceeds = 1000;
  int waits = 0;
  bool answerYes = true;
};

class ScriptTest : public CoreTest {
 protected:
  // The fake host is installed before resetTempFolder, and each test begins from that reset state.
  void SetUp() override {
    CoreTest::SetUp();
    setScriptHost(&host);
    resetTempFolder();
  }
  // htmlText and licenseText are new[] buffers that the Dialog and License passes leave in sfxApp.
  // They are freed and nulled so that the next test's null checks hold. The host is unhooked
  // before the base teardown.
  void TearDown() override {
    delete[] sfxApp.htmlText;
    delete[] sfxApp.licenseText;
    sfxApp.htmlText = sfxApp.licenseText = nullptr;
    setScriptHost(nullptr);
    resetTempFolder();
    CoreTest::TearDown();
  }
  void run(const std::string& script, int pass) { runScript(&host, script.c_str(), pass); }
  // Every line of a text, as readScriptLine gives them.
  static std::vector<std::string> lines(const std::string& text, bool split, int size = MaxLineSize) {
    // Each line is encoded for comparison. The name comes first. In split mode, "|value" follows
    // when an equals sign was seen, or "#" when none was. "<cut>" marks a line that was truncated.
    // For example, "a=1" gives "a|1" and "x" gives "x#".
    std::vector<std::string> out;
    std::vector<char> name(static_cast<size_t>(size)), value(static_cast<size_t>(size));
    bool cut, equals;
    // Passing null for the value asks readScriptLine to keep the line whole. The loop stops when
    // it returns null, so an empty text yields no lines at all.
    for (const char* p = text.c_str();
         (p = readScriptLine(p, name.data(), split ? value.data() : nullptr, size, &cut, &equals)) != nullptr;) {
      std::string line = name.data();
      if (split) line += equals ? "|" + std::string(value.data()) : "#";
      if (cut) line += "<cut>";
      out.push_back(line);
    }
    return out;
  }
  static std::string winPath(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }
  FakeHost host;
};

using Lines = std::vector<std::string>;

TEST_F(ScriptTest, LinesEndAtCrLfOrBothAndSplitAtTheFirstEquals) {
  struct Case {
    const char* text;
    Lines split, whole;
  };
  // Only the first "=" splits, and the spaces around it stay in name and value ("Path " and "
  // C:\x=y"). Variables are expanded only in the split value; the whole line keeps "%WHO%".
  const Case cases[] = {
      {"a=1\r\nb=2\r\n", {"a|1", "b|2"}, {"a=1", "b=2"}},
      {"a=1\nb=2", {"a|1", "b|2"}, {"a=1", "b=2"}},
      // A CR takes the character after it, whatever it is; a final CR ends.
      {"a=1\rXb=2\r", {"a|1", "b|2"}, {"a=1", "b=2"}},
      {"\n\nx\n", {"#", "#", "x#"}, {"", "", "x"}},
      {"Path = C:\\x=y", {"Path | C:\\x=y"}, {"Path = C:\\x=y"}},
      {"k=%WHO%-%NONE%", {"k|me-%NONE%"}, {"k=%WHO%-%NONE%"}},
      {"", {}, {}},
  };
  host.variables["WHO"] = "me";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(lines(c.text, true), c.split);
    EXPECT_EQ(lines(c.text, false), c.whole);
  }
}

TEST_F(ScriptTest, LongLinesAreCutAndTheRestIsTheNextLine) {
  // "Text=" plus 4090 a's plus "bcd" is 4098 characters before the CR LF. The line fills "Text"
  // (4) + 4090 + "b" = 4095, so "cd" becomes a line of its own, with no equals sign.
  std::string longLine = "Text=" + std::string(4095 - 5, 'a') + "bcd\r\nNext=1";
  Lines got = lines(longLine, true);
  ASSERT_EQ(got.size(), 3u);
  // The "=" is not counted, so the name holds 4095 characters of the line.
  EXPECT_EQ(got[0], "Text|" + std::string(4090, 'a') + "b<cut>");
  EXPECT_EQ(got[1], "cd#");
  EXPECT_EQ(got[2], "Next|1");
  // An expanded value that does not fit is cut, and terminated.
  host.variables["BIG"] = std::string(5000, 'z');
  got = lines("v=%BIG%", true);
  EXPECT_EQ(got, Lines{"v|" + std::string(4095, 'z')});
}

TEST_F(ScriptTest, FieldsFollowTheQuoteRules) {
  struct Case {
    const char* value;
    Lines fields;
  };
  // Commas separate fields, and spaces or tabs after a comma are skipped. Quotes group text, and a
  // doubled quote yields one quote. A trailing comma adds no empty field, but ",," inside the text
  // does.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,  \tb", {"a", "b"}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"\",b", {"", "b"}},
      {"\"\"", {""}},
      {"a\"\"b,c", {"a\"b", "c"}},
      {"\"q \"\"in\"\" q\"", {"q \"in\" q"}},
      {"5\" disk,x", {"5\" disk", "x"}},  // a lone quote is a plain character
      {"\"\"x,y", {"\"x", "y"}},          // two quotes not followed by a comma: one quote
      {"a,", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Lines got;
    char field[MaxLineSize];
    // nextField returns the position after the field, or null once nothing is left, so an empty
    // value yields no fields.
    const char* p = c.value;
    while ((p = nextField(p, field)) != nullptr) got.push_back(field);
    EXPECT_EQ(got, c.fields);
  }
  // The field starts as "junk" to show that a null input still clears it.
  char field[MaxLineSize] = "junk";
  EXPECT_EQ(nextField(nullptr, field), nullptr);
  EXPECT_STREQ(field, "");
}

TEST_F(ScriptTest, TextBlocks) {
  struct Case {
    const char* what;
    std::string text;
    std::string block;
  };
  // Trailing spaces are trimmed and leading ones kept, and each line gets CR LF. Brace lines drop
  // whatever follows the brace. A text with no opening brace starts at its first line. The end of
  // the script also ends a block.
  const Case cases[] = {
      {"braces", "{\r\nline one   \r\n  two\r\n}\r\nafter\r\n", "line one\r\n  two\r\n"},
      {"brace lines keep nothing else", "{ignored\n{also\nx\n} rest\ny\n", "x\r\n"},
      {"a brace after text is text", "a\n{b\n}\n", "a\r\n{b\r\n"},
      {"end of script", "{\nlast", "last\r\n"},
      {"equals is plain", "{\nk=%V%\n}", "k=%V%\r\n"},
      {"empty lines stay", "{\n\n\nx\n}", "\r\n\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // readTextBlock hands back a new[] buffer owned by the caller, so unique_ptr<char[]> frees it
    // with delete[].
    std::unique_ptr<char[]> block(readTextBlock(c.text.c_str()));
    EXPECT_EQ(std::string(block.get()), c.block);
  }
  // 65531 characters at most; the line that would pass the limit ends it.
  std::string big = "{\n";
  for (int i = 0; i < 20; ++i) big += std::string(4000, char('a' + i)) + "\n";
  std::unique_ptr<char[]> block(readTextBlock(big.c_str()));
  size_t length = std::strlen(block.get());
  // Each 4000-character line takes 4002 bytes with its CR LF. Sixteen lines make 64032, and a
  // seventeenth would reach 68034, so the block stops at sixteen.
  EXPECT_EQ(length, 16u * 4002u);
  // At the limit exactly: 16 lines of 4000 (64030 without the last CR LF)
  // and one of 1501 fill the buffer to its last byte; 1502 do not fit.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += std::string(4000, 'k') + "\n";
  for (size_t last : {1501u, 1502u}) {
    std::string text = sixteen + std::string(last, 'e') + "\nafter\n";
    std::unique_ptr<char[]> full(readTextBlock(text.c_str()));
    // 64032 + 1501 + 2 = 65535 characters, plus the terminator. One more character would overflow,
    // so that line is dropped and the length stays at 64032.
    EXPECT_EQ(std::strlen(full.get()), last == 1501u ? 65535u : 16u * 4002u) << last;
  }
  // A line cut at 4095 characters gets no line end of its own.
  std::string longLine = std::string(4095, 'x') + "yz\n}";
  std::unique_ptr<char[]> cut(readTextBlock(longLine.c_str()));
  // readScriptLine cuts after 4095 x's and returns "yz" as the next line. Because the first piece
  // gets no CR LF, the two pieces join back into one line.
  EXPECT_EQ(std::string(cut.get()), std::string(4095, 'x') + "yz\r\n");
}

TEST_F(ScriptTest, UnescapeQuestion) {
  struct Case {
    const char *in, *out;
  };
  // "\n" becomes a newline and "\\" becomes one backslash. Any other escape, such as "\t", and a
  // trailing lone backslash are left as they are.
  const Case cases[] = {{"a\\nb", "a\nb"}, {"a\\\\nb", "a\\nb"}, {"a\\tb\\", "a\\tb\\"}, {"", ""}};
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.in);
    unescapeQuestion(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST_F(ScriptTest, PathResolution) {
  struct Case {
    const char* value;
    const char* path;
  };
  // A relative name is appended to the program-files folder with a backslash. A ".\" prefix keeps
  // it relative, surrounding quotes are removed, and UNC or rooted paths are kept as written.
  const Case cases[] = {
      {"MyApp", "C:\\Program Files\\MyApp"},
      {".\\MyApp", "MyApp"},
      {"\"D:\\My App\"", "D:\\My App"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\Tools", "\\Tools"},
      {"\"Sub Dir\"", "C:\\Program Files\\Sub Dir"},
  };
  for (const Case& c : cases) {
    char path[MaxPathSize];
    ASSERT_TRUE(resolveScriptPath(c.value, path)) << c.value;
    EXPECT_STREQ(path, c.path) << c.value;
  }
  char path[MaxPathSize];
  // A folder that already ends in a backslash gets no second one.
  host.programFiles = "C:\\Apps\\";  // already ends in a backslash
  ASSERT_TRUE(resolveScriptPath("X", path));
  EXPECT_STREQ(path, "C:\\Apps\\X");
  host.programFiles.reset();  // no registry key: the text alone
  ASSERT_TRUE(resolveScriptPath("X", path));
  EXPECT_STREQ(path, "X");
  // A 1024-character value does not fit a path, so resolution fails.
  EXPECT_FALSE(resolveScriptPath(std::string(1024, 'p').c_str(), path));
  // 1000 characters of folder plus a backslash plus 30 characters do not fit together. The result
  // is the folder and its backslash alone.
  host.programFiles = std::string(1000, 'c');  // together too long: the folder alone
  ASSERT_TRUE(resolveScriptPath(std::string(30, 'x').c_str(), path));
  EXPECT_EQ(std::string(path), std::string(1000, 'c') + "\\");
}

TEST_F(ScriptTest, PathCommandAndSavedDestinations) {
  // The commands are matched without regard to case ("path=Tool"). Both the bare SavePath and the
  // empty "SavePath=" are accepted in the Settings pass.
  std::string script = "SavePath\r\nSavePath=\r\npath=Tool\r\n";
  run(script, PassSettings);
  EXPECT_TRUE(sfxApp.settings.savePath);
  run(script, PassDialog);
  EXPECT_EQ(host.destination, "C:\\Program Files\\Tool");
  EXPECT_STREQ(sfxApp.scriptPath, "C:\\Program Files\\Tool");
  EXPECT_EQ(host.choices, Lines{"C:\\Program Files\\Tool"});

  saveDestination("E:\\Elsewhere");
  // The registry key is derived from scriptPath with ':' and '\' each turned into '%'. So
  // "C:\Program Files\Tool" becomes "C%%Program Files%Tool".
  EXPECT_EQ(host.registry["C%%Program Files%Tool"], "E:\\Elsewhere");
  host.choices.clear();
  // The saved value now wins as the destination text and is added as a second choice after the
  // scripted path.
  run(script, PassDialog);
  EXPECT_EQ(host.destination, "E:\\Elsewhere");
  EXPECT_EQ(host.choices, (Lines{"C:\\Program Files\\Tool", "E:\\Elsewhere"}));

  // -d wins over Path; "Path =" is not the command.
  host.destination.clear();
  std::strcpy(sfxApp.settings.destination, "F:\\Given");
  run(script, PassDialog);
  sfxApp.settings.destination[0] = 0;
  run("Path =X\r\n", PassDialog);
  // destination is cleared only once, before both runs, so this one check covers the -d run and
  // the "Path =X" run.
  EXPECT_EQ(host.destination, "");
}

TEST_F(ScriptTest, SilentAndOverwriteValues) {
  struct SilentCase {
    int before;
    const char* value;
    int after;
  };
  // A bare or empty Silent sets 2, and so does a non-number ("silent=x"). A number is taken as
  // given (7 stays 7). Silent=0 clears only a 2: a mode of 1 survives it.
  const SilentCase silent[] = {{0, "Silent", 2},   {0, "Silent=", 2}, {0, "Silent=1", 1}, {2, "Silent=1", 1},
                               {2, "Silent=0", 0}, {1, "Silent=0", 1}, {0, "silent=x", 2}, {0, "Silent=7", 7}};
  for (const SilentCase& c : silent) {
    sfxApp.settings.silentMode = c.before;
    run(c.value, PassDelete);  // every pass
    EXPECT_EQ(sfxApp.settings.silentMode, c.after) << c.before << " " << c.value;
  }
  struct OverwriteCase {
    const char* value;
    bool all, skip;
  };
  // Both flags are preset true before each run. A bare value or 1 means overwrite all, 0 clears
  // both, 2 means skip existing, and with 9 both end true, as they were preset.
  const OverwriteCase overwrite[] = {{"Overwrite", true, false},   {"Overwrite=1", true, false},
                                     {"Overwrite=0", false, false}, {"Overwrite=2", false, true},
                                     {"Overwrite=9", true, true}};
  for (const OverwriteCase& c : overwrite) {
    runRecord.overwriteAll = runRecord.skipExisting = true;
    run(c.value, PassSettings);
    EXPECT_EQ(runRecord.overwriteAll, c.all) << c.value;
    EXPECT_EQ(runRecord.skipExisting, c.skip) << c.value;
  }
}

TEST_F(ScriptTest, CommandsActOnlyInTheirPasses) {
  std::string script =
      "Title=My title\r\nText=first\r\nText\r\n{\r\nsecond  \r\n}\r\nLicense=Terms\r\n{\r\nL1\r\n}\r\n"
      "TempMode\r\nSavePath\r\nUnknown=1\r\n";
  // None of these passes sets texts, titles, temporary mode or SavePath. Unknown=1 is ignored in
  // every pass.
  for (int pass : {PassAfterLicense, PassDelete, PassSetup, PassPresetup, PassShortcuts}) run(script, pass);
  EXPECT_EQ(sfxApp.htmlText, nullptr);
  EXPECT_EQ(sfxApp.licenseText, nullptr);
  EXPECT_TRUE(host.titles.empty());
  EXPECT_FALSE(sfxApp.settings.tempMode);
  EXPECT_FALSE(sfxApp.settings.savePath);

  run(script, PassSettings);
  EXPECT_TRUE(sfxApp.settings.tempMode);
  // Turning on TempMode in the Settings pass also sets silentMode to 2.
  EXPECT_EQ(sfxApp.settings.silentMode, 2);  // temporary mode starts by itself
  run(script, PassDialog);
  EXPECT_EQ(host.titles, Lines{"My title"});
  ASSERT_NE(sfxApp.htmlText, nullptr);
  // Text lines are joined with "<br>", and the block line "second  " loses its trailing spaces.
  EXPECT_STREQ(sfxApp.htmlText, "first<br>second\r\n");
  run(script, PassLicense);
  // The License value becomes the window title, after the Dialog pass's title.
  EXPECT_EQ(host.titles, (Lines{"My title", "Terms"}));
  ASSERT_NE(sfxApp.licenseText, nullptr);
  EXPECT_STREQ(sfxApp.licenseText, "L1\r\n");
}

TEST_F(ScriptTest, TempModeQuestion) {
  struct Case {
    const char* value;
    const char *question, *title;
  };
  // "@" splits the question from the title unless a comma comes first. In that case the first two
  // fields are used, so "Ask, me@x,Title" gives "me@x" as its title. A trailing "@" with nothing
  // after it leaves the whole text as the question.
  const Case cases[] = {
      {"Unpack now?@Setup", "Unpack now?", "Setup"},
      {"Line one\\nline two@T", "Line one\nline two", "T"},
      {"Ask,Title,x", "Ask", "Title"},
      {"Ask, me@x,Title", "Ask", "me@x"},
      {"Ask@", "Ask@", ""},
      {"Plain", "Plain", ""},
  };
  for (const Case& c : cases) {
    char question[TempQuestionSize], title[MaxLineSize];
    splitTempQuestion(c.value, question, sizeof(question), title, sizeof(title));
    unescapeQuestion(question);
    EXPECT_STREQ(question, c.question) << c.value;
    EXPECT_STREQ(title, c.title) << c.value;
  }
  char question[TempQuestionSize], title[MaxLineSize];
  splitTempQuestion((std::string(3000, 'q') + "@t").c_str(), question, sizeof(question), title, sizeof(title));
  // 3000 q's are cut to fit the question buffer: 2047 characters and the terminator.
  EXPECT_EQ(std::strlen(question), 2047u);

  host.temp = winPath(dir()) + "\\";
  // With ZekSFX0 already present, the folder made is ZekSFX1, the first unused number.
  fs::create_directories(dir() / "ZekSFX0");
  run("TempMode=Go?@Title\r\n", PassAfterLicense);
  EXPECT_EQ(host.destination, host.temp + "ZekSFX1");
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0], (std::pair<std::string, std::string>{"Go?", "Title"}));
  EXPECT_FALSE(sfxApp.tempDeclined);

  host.answerYes = false;
  run("TempMode=Go?\r\n", PassAfterLicense);
  // A declined question sets tempDeclined and runState 1, and ends the dialog with result 1.
  EXPECT_TRUE(sfxApp.tempDeclined);
  EXPECT_EQ(runRecord.runState, 1);
  EXPECT_EQ(host.ended, std::vector<int>{1});

  // Nothing is asked for an empty value, nor after a silent switch.
  host.questions.clear();
  run("TempMode\r\nTempMode=\r\n", PassAfterLicense);
  sfxApp.settings.silentFromCommandLine = true;
  run("TempMode=Go?@T\r\n", PassAfterLicense);
  EXPECT_TRUE(host.questions.empty());
}

TEST_F(ScriptTest, TemporaryFolderIsNewAndOnlyItIsRemoved) {
  // ZekSFX0 and ZekSFX1 already exist, so the folder created below must be ZekSFX2. ZekSFX1/keep
  // shows that older folders are left alone.
  host.temp = winPath(dir()) + "\\";
  fs::create_directories(dir() / "ZekSFX0");
  fs::create_directories(dir() / "ZekSFX1" / "keep");
  char destination[MaxPathSize];
  // Nothing made: nothing removed, whatever the current folder is called.
  fs::current_path(dir() / "ZekSFX1");
  removeTempFolder();
  EXPECT_TRUE(host.deleted.empty());

  ASSERT_TRUE(createTempFolder(destination));
  EXPECT_EQ(std::string(destination), host.temp + "ZekSFX2");
  EXPECT_TRUE(fs::is_directory(dir() / "ZekSFX2"));
  sfxApp.tempDeclined = true;
  // After a declined question nothing is removed, even though a folder was made.
  removeTempFolder();
  EXPECT_TRUE(host.deleted.empty());
  sfxApp.tempDeclined = false;
  removeTempFolder();
  EXPECT_EQ(host.deleted, Lines{host.temp + "ZekSFX2"});
  EXPECT_TRUE(fs::is_directory(dir() / "ZekSFX1" / "keep"));
  // The folder is forgotten after its removal, so a second call deletes nothing more.
  removeTempFolder();  // once only
  EXPECT_EQ(host.deleted.size(), 1u);
}

TEST_F(ScriptTest, SetupCommandSplit) {
  // setup.exe exists here, so "setup.exe/S" can be split where that file's name ends.
  writeFile(dir() / "setup.exe", {});
  struct Case {
    const char* command;
    const char *file, *parameters;
  };
  // A quoted file keeps the text after the closing quote as parameters, leading space included,
  // and gives "" when nothing follows. An unquoted file with nothing after it gives null. An
  // unclosed quote is skipped and the text splits at the space.
  const Case cases[] = {
      {"setup.exe /S", "setup.exe", "/S"},
      {"\"C:\\My App\\setup.exe\" /S /D=x", "C:\\My App\\setup.exe", " /S /D=x"},
      {"\"C:\\My App\\setup.exe\"", "C:\\My App\\setup.exe", ""},
      {"setup.exe", "setup.exe", nullptr},
      {"setup.exe/S", "setup.exe", "/S"},
      {"C:/dir/tool.exe", "C:/dir/tool.exe", nullptr},
      {"\"open quote.exe", "open", "quote.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    char buffer[MaxLineSize];
    std::strcpy(buffer, c.command);
    char *file, *parameters;
    splitSetupCommand(buffer, &file, &parameters);
    EXPECT_STREQ(file, c.file);
    if (c.parameters == nullptr)
      EXPECT_EQ(parameters, nullptr);
    else
      EXPECT_STREQ(parameters, c.parameters);
  }
}

TEST_F(ScriptTest, SetupLaunchParametersVerbsAndWaiting) {
  writeFile(dir() / "setup.exe", {});
  writeFile(dir() / "driver.inf", {});
  std::string here = host.temp = "";
  char full[MaxPathSize];
  // The expected file is the full path of setup.exe in the current folder.
  ASSERT_TRUE(os::fullPathName("setup.exe", full, sizeof(full)));

  // The Setup pass starts only Setup. Presetup has its own pass.
  run("Setup=setup.exe /S\r\nPresetup=setup.exe /P\r\n", PassSetup);
  ASSERT_EQ(host.starts.size(), 1u);
  EXPECT_EQ(host.starts[0].file, full);  // an existing file gets its full path
  EXPECT_EQ(host.starts[0].parameters, "/S");
  EXPECT_EQ(host.starts[0].verb, "<none>");
  EXPECT_TRUE(host.starts[0].quiet);
  EXPECT_EQ(host.waits, 0);  // Setup without temporary mode does not wait
  EXPECT_TRUE(host.pauses.empty());

  std::strcpy(sfxApp.settings.setupParameters, "/quiet");
  // Parameters given in the settings replace the script's "/S".
  run("Setup=setup.exe /S\r\n", PassSetup);
  EXPECT_EQ(host.starts.back().parameters, "/quiet");
  sfxApp.settings.setupParameters[0] = 0;

  // An .inf file is started with the "Install" verb, followed by a 1000 ms pause.
  run("Setup=driver.inf\r\n", PassSetup);
  EXPECT_EQ(host.starts.back().verb, "Install");
  EXPECT_EQ(host.pauses, std::vector<int>{1000});

  sfxApp.settings.tempMode = true;
  // In temporary mode Setup waits for the program and pauses 7000 ms. Presetup is still not run in
  // this pass.
  run("Setup=driver.inf\r\nPresetup=driver.inf\r\n", PassSetup);
  EXPECT_EQ(host.waits, 1);
  EXPECT_EQ(host.pauses.back(), 7000);
  sfxApp.settings.tempMode = false;

  run("Presetup=setup.exe\r\n", PassPresetup);
  EXPECT_EQ(host.waits, 2);  // Presetup always waits

  // Presetup of a program that is not there (with or without .exe) starts nothing.
  size_t before = host.starts.size();
  // "missing" exists neither as written nor with ".exe", so it is not started. "setup" is found as
  // setup.exe, yet it is started under its given name, with a 200 ms pause.
  run("Presetup=missing /x\r\nPresetup=setup /x\r\n", PassPresetup);
  ASSERT_EQ(host.starts.size(), before + 1);
  EXPECT_EQ(host.starts.back().file, "setup");
  EXPECT_EQ(host.pauses.back(), 200);

  // A failed start is tried once more with the shell's own messages.
  host.startSucceeds = 0;
  host.starts.clear();
  run("Setup=\"other prog.exe\" /a\r\n", PassSetup);
  ASSERT_EQ(host.starts.size(), 2u);
  EXPECT_FALSE(host.starts[1].quiet);
  EXPECT_EQ(host.starts[1].file, "\"other prog.exe");
  EXPECT_EQ(host.starts[1].parameters, " /a");

  // Too long: nothing.
  host.starts.clear();
  // "Setup=" plus 1014 characters is longer than the launch accepts, so nothing starts.
  run("Setup=" + std::string(1014, 's'), PassSetup);
  EXPECT_TRUE(host.starts.empty());
}

TEST_F(ScriptTest, DeleteStaysInsideTheDestination) {
  fs::path outside = dir() / "outside";
  fs::path dest = dir() / "dest";
  for (const char* name : {"a.tmp", "b.tmp", "keep.txt", "sub/c.tmp", "old/x.txt"}) writeFile(dest / name, {});
  writeFile(outside / "victim.tmp", {});
  writeFile(dir() / "top.tmp", {});
  fs::current_path(dest);
  std::string outsideWin = winPath(outside);

  // Only masks that stay inside the current folder act. Parent steps, absolute, UNC and
  // drive-relative paths, streams and "." are all refused.
  run("Delete=..\\outside\\*.tmp\r\n"
      "Delete=..\\*.tmp\r\n"
      "Delete=sub\\..\\..\\top.tmp\r\n"
      "Delete=" + outsideWin + "\\victim.tmp\r\n"
      "Delete=\\\\server\\share\\x\r\n"
      "Delete=C:x.tmp\r\n"
      "Delete=keep.txt:stream\r\n"
      "Delete=.\r\n"
      "Delete=*.tmp\r\n"
      "Delete=sub\\*.tmp\r\n"
      "Delete=old\r\n",
      PassDelete);
  EXPECT_TRUE(fs::exists(outside / "victim.tmp"));
  EXPECT_TRUE(fs::exists(dir() / "top.tmp"));
  EXPECT_TRUE(fs::exists(dest / "keep.txt"));
  EXPECT_FALSE(fs::exists(dest / "a.tmp"));
  EXPECT_FALSE(fs::exists(dest / "b.tmp"));
  EXPECT_FALSE(fs::exists(dest / "sub" / "c.tmp"));
  EXPECT_TRUE(fs::exists(dest / "sub"));
  EXPECT_FALSE(fs::exists(dest / "old"));
  // Only the folder "old" goes through the host's deleteTree. Files matched by masks are removed
  // without it.
  EXPECT_EQ(host.deleted.size(), 1u);

  struct Case {
    const char* value;
    bool safe;
  };
  // Refused: empty masks, a leading slash or backslash, any colon, "..", "..." or ". ."
  // components, doubled backslashes and a trailing backslash.
  const Case cases[] = {{"a.txt", true},       {"sub\\*.log", true}, {"..", false},       {"a\\..\\b", false},
                        {"\\x", false},        {"/x", false},        {"C:\\x", false},    {"C:x", false},
                        {"\\\\s\\h", false},   {"a:b", false},       {"", false},         {". .", false},
                        {"a\\\\b", false},     {"dir\\", false},     {"...", false},      {"x.y", true}};
  for (const Case& c : cases) EXPECT_EQ(deleteMaskIsSafe(c.value), c.safe) << c.value;
  // The comparison ignores case and a trailing backslash on the folder. A path equal to the folder
  // is not inside it, "C:\dx" does not count as inside "C:\d", and ".." is not resolved.
  EXPECT_TRUE(pathIsInside("C:\\d\\x", "C:\\d"));
  EXPECT_TRUE(pathIsInside("C:\\d\\x", "c:\\D\\"));
  EXPECT_FALSE(pathIsInside("C:\\d", "C:\\d"));
  EXPECT_FALSE(pathIsInside("C:\\dx\\y", "C:\\d"));
  EXPECT_FALSE(pathIsInside("C:\\d\\..\\e", "C:\\d"));
}

// A link inside the destination must not lead Delete out of it: neither a
// mask below the link nor the link itself touches what it points to, and a
// folder tree is removed without entering the links it holds.
TEST_F(ScriptTest, DeleteNeverFollowsALink) {
  fs::path outside = dir() / "outside";
  fs::path dest = dir() / "dest";
  writeFile(outside / "victim.tmp", {});
  writeFile(outside / "deep" / "victim2.tmp", {});
  writeFile(dest / "keep.txt", {});
  writeFile(dest / "tree" / "own.txt", {});
  std::error_code linkError;
  fs::create_directory_symlink(outside, dest / "link", linkError);
  // Some systems cannot create symbolic links. There the whole test is skipped rather than failed.
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
  fs::create_directory_symlink(outside, dest / "gone");
  fs::create_directory_symlink(outside, dest / "tree" / "inner");
  fs::create_symlink(outside / "victim.tmp", dest / "file.tmp");
  fs::current_path(dest);

  // Masks below "link" and the "link\deep" tree must leave the target untouched. The link "gone"
  // itself is deleted. "*.tmp" removes the file link file.tmp but not victim.tmp.
  run("Delete=link\\*.tmp\r\nDelete=link\\deep\r\nDelete=gone\r\nDelete=*.tmp\r\n", PassDelete);
  EXPECT_TRUE(fs::exists(outside / "victim.tmp"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "victim2.tmp"));
  EXPECT_TRUE(fs::is_symlink(dest / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "gone")));      // the link went, not its target
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "file.tmp")));  // likewise for a file link
  EXPECT_TRUE(fs::exists(dest / "keep.txt"));

  // The module's own tree removal, as Delete and the temporary folder use it.
  ASSERT_TRUE(removeTree(winPath(dest / "tree").c_str()));
  // removeTree removes the tree and its inner link, without reaching outside/deep.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "tree")));
  EXPECT_TRUE(fs::exists(outside / "deep" / "victim2.tmp"));
  // A missing folder makes removeTree report failure.
  EXPECT_FALSE(removeTree(winPath(dest / "missing").c_str()));
}

TEST_F(ScriptTest, ShortcutFieldsAreHandedOn) {
  // The lambda captures nothing, so what it sees is kept in a static vector, which is cleared at
  // the start.
  static std::vector<Lines> seen;
  seen.clear();
  setShortcutHandler([](char fields[6][MaxLineSize]) {
    Lines l;
    for (int i = 0; i < 6; ++i) l.push_back(fields[i]);
    seen.push_back(l);
  });
  run("Shortcut=D, \"app.exe\",,\"My App\", \"\", x\r\n", PassDialog);
  // Only the Shortcuts pass hands fields on. Quotes are stripped, spaces after commas are skipped
  // and empty fields are kept.
  run("Shortcut=D, \"app.exe\",,\"My App\", \"\", x\r\n", PassShortcuts);
  setShortcutHandler(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Lines{"D", "app.exe", "", "My App", "", "x"}));
}

// Targets are split where an existing file ends; links land in the chosen
// shell folder with ".lnk" once; hostile folders and names make nothing.
TEST_F(ScriptTest, ShortcutsFromTheScript) {
  writeFile("My App/app.exe", bytesOf("x"));
  writeFile("tool.exe", bytesOf("x"));
  std::string cwd = fs::current_path().string();
  for (char& c : cwd)
    if (c == '/') c = '\\';
  // "D" maps to the desktop, and the lowercase "p" still finds the programs folder. No entry
  // exists for "S", so that hostile case finds no folder.
  host.folders = {{FolderDesktop, "D:\\Desk"}, {FolderPrograms, "D:\\Start\\Programs"}};
  struct Case {
    const char* fields[6];
    const char* target;
    const char* link;
    const char* description;
    const char* arguments;
  };
  // The link name defaults to the target's name plus ".lnk". A name already ending in ".LNK", in
  // any case, gets no second suffix. Arguments after a quoted target keep their leading space,
  // while unquoted ones lose the spaces before them. A target that is not an existing file is
  // taken whole.
  const Case cases[] = {
      {{"D", "tool.exe", "", "", "", ""}, "tool.exe", "D:\\Desk\\tool.exe.lnk", "<none>", "<none>"},
      {{"p", "My App\\app.exe", "My Tool", "Runs it", "My Tool.LNK", ""},
       "My App\\app.exe", "D:\\Start\\Programs\\My Tool\\My Tool.LNK", "Runs it", "<none>"},
      {{"D", "\"My App\\app.exe\" -x \"y z\"", "", "", "App.LNK", ""},
       "My App\\app.exe", "D:\\Desk\\App.LNK", "<none>", " -x \"y z\""},
      {{"D", "My App\\app.exe   --fast now", "", "", "fast", ""},
       "My App\\app.exe", "D:\\Desk\\fast.lnk", "<none>", "--fast now"},
      {{"D", "tool.exe/s", "", "", "slash", ""}, "tool.exe", "D:\\Desk\\slash.lnk", "<none>", "/s"},
      {{"D", "missing.exe a b", "", "", "", ""}, "missing.exe a b", "D:\\Desk\\missing.exe a b.lnk", "<none>",
       "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields[1]);
    host.links.clear();
    char fields[6][MaxLineSize];
    for (int i = 0; i < 6; ++i) std::snprintf(fields[i], MaxLineSize, "%s", c.fields[i]);
    makeShortcut(fields);
    ASSERT_EQ(host.links.size(), 1u);
    // The target is made absolute from the current folder, and the icon is always passed as null
    // here.
    EXPECT_EQ(host.links[0], (FakeHost::Link{cwd + "\\" + c.target, c.link, c.description, c.arguments, "<none>"}));
  }
  // The shell is told about the link's folder with a trailing backslash.
  EXPECT_EQ(host.announced.back(), "D:\\Desk\\");

  // Nothing leaves the shell folder, and a folder that cannot be found
  // makes no link.
  const char* hostile[][6] = {
      {"D", "tool.exe", "..\\..\\Windows", "", "", ""}, {"D", "tool.exe", "\\Windows", "", "", ""},
      {"D", "tool.exe", "C:\\Windows", "", "", ""},      {"D", "tool.exe", "C:x", "", "", ""},
      {"D", "tool.exe", "a\\...\\b", "", "", ""},         {"D", "tool.exe", "", "", "x.lnk:stream", ""},
      {"D", "tool.exe", "", "", "..", ""},               {"D", "tool.exe", "new\nline", "", "", ""},
      {"S", "tool.exe", "", "", "", ""},
  };
  host.links.clear();
  for (auto& f : hostile) {
    char fields[6][MaxLineSize];
    for (int i = 0; i < 6; ++i) std::snprintf(fields[i], MaxLineSize, "%s", f[i]);
    makeShortcut(fields);
  }
  EXPECT_TRUE(host.links.empty());
  // Each refused shortcut adds exactly one line to the recorder, so the count matches the nine
  // hostile entries.
  EXPECT_EQ(recorder.lines.size(), std::size(hostile));
}

}  // namespace

