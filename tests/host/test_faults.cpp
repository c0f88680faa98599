// System calls that fail in the middle of an extraction: every position of
// a failing read, seek, write, close or create ends the run with its own
// code and message, and whatever stays on disk is a whole, correct file.
// The failing calls come from the posix backend: the Windows build has none.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "extract/engine.h"
#include "pack/writer.h"
#include "platform/os.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

class FaultTest : public CoreTest {
 protected:
  // Extracts archive.bin into a fresh out/ with the nth call of a kind
  // failing, in a child process: a failing seek or close can end the run
  // from a destructor, which an exception cannot leave. The run's exit
  // code; its error lines land in errors.
  int extractWith(os::FailingCall call, int nth, int times, std::vector<std::string>& errors) {
    fs::remove_all("out");
    fs::create_directories("out");
    fs::remove("errors.txt");
    pid_t child = fork();
    if (child == 0) {
      static EndingRecorder ending;
      setInteraction(&ending);
      errorReporter.reset();
      runRecord.resetForTest();
      fs::current_path("out");
      ExtractOptions options;
      std::snprintf(options.command, sizeof(options.command), "X");
      options.addFileMask("*");
      options.addArchive("../archive.bin");
      ExtractEngine engine;
      os::failNthCall(call, nth, times);
      engine.extractAll(options);
      ending.endProcess(errorReporter.exitCode());
    }
    int status = 0;
    waitpid(child, &status, 0);
    errors.clear();
    if (FILE* f = std::fopen("errors.txt", "r")) {
      char line[2048];
      while (std::fgets(line, sizeof(line), f)) errors.push_back(line);
      std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  // Ends the child: its error lines go to errors.txt for the parent.
  struct EndingRecorder : Recorder {
    [[noreturn]] void endProcess(int code) override {
      if (FILE* f = std::fopen("../errors.txt", "w")) {
        for (const auto& e : errors) std::fprintf(f, "%s\n", e.c_str());
        std::fclose(f);
      }
      std::_Exit(code);
    }
  };

  // Every file in out/ is one of the archive's, whole and exact.
  void expectOnlyWholeFiles(const std::string& what) {
    for (auto& e : fs::recursive_directory_iterator("out")) {
      std::string name = fs::relative(e.path(), "out").generic_string();
      auto it = files_.find(name);
      ASSERT_NE(it, files_.end()) << what << ": " << name;
      EXPECT_EQ(readFile(e.path()), it->second) << what << ": " << name;
    }
  }

  std::map<std::string, Bytes> files_ = {
      {"a.txt", bytesOf("first file\r\n")},
      {"big.bin", Bytes(300000, 0x5A)},
      {"c.txt", bytesOf("last file\r\n")},
  };
};

TEST_F(FaultTest, EveryFailingCallEndsWithItsCodeAndLeavesOnlyWholeFiles) {
  if (!kCanObserveFatalExit) GTEST_SKIP();
  ArchiveBuilder b;
  for (const auto& [name, data] : files_) b.file(storedFile(name, data), data);
  b.end();
  writeFile("archive.bin", b.out);

  struct Case {
    os::FailingCall call;
    const char* name;
    int times;             // calls that fail in a row (a create is tried twice)
    std::set<int> codes;   // what a failure at any position may end with
    const char* message;   // in the error lines whenever the run failed
  };
  const Case cases[] = {
      {os::FailingCall::Read, "read", 1, {ExitFatal, ExitWarning}, nullptr},
      {os::FailingCall::Seek, "seek", 1, {ExitFatal, ExitWarning}, nullptr},
      {os::FailingCall::Write, "write", 1, {ExitWrite}, "Probably the disk is full"},
      {os::FailingCall::Close, "close", 1, {ExitFatal}, "File close error"},
      {os::FailingCall::Create, "create", 2, {ExitCreate}, "Cannot create"},
  };
  for (const Case& c : cases) {
    std::set<int> seen;
    int nth = 1;
    std::vector<std::string> errors;
    for (; nth < 400; ++nth) {
      std::string what = std::string(c.name) + " #" + std::to_string(nth);
      int code = extractWith(c.call, nth, c.times, errors);
      expectOnlyWholeFiles(what);
      if (code == 0) break;  // the run made fewer calls than that
      seen.insert(code);
      EXPECT_TRUE(c.codes.count(code)) << what << " ended with " << code;
      if (c.message != nullptr) {
        bool found = false;
        for (const auto& e : errors) found |= e.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << what << ": " << ::testing::PrintToString(errors);
      }
    }
    EXPECT_GT(nth, 2) << c.name << ": no call of this kind failed";
    EXPECT_LT(nth, 400) << c.name << ": the run never got through";
    // The fatal code of the kind is among those seen, not only warnings.
    EXPECT_TRUE(seen.count(*c.codes.begin()) || seen.count(*c.codes.rbegin())) << c.name;
  }
}

TEST_F(FaultTest, AFailedWriteThatIsRetriedGoesOn) {
  if (!kCanObserveFatalExit) GTEST_SKIP();
  ArchiveBuilder b;
  for (const auto& [name, data] : files_) b.file(storedFile(name, data), data);
  b.end();
  writeFile("archive.bin", b.out);
  recorder.retryWrites = 1;
  ExtractOptions options;
  std::snprintf(options.command, sizeof(options.command), "X");
  options.addFileMask("*");
  options.addArchive("../archive.bin");
  os::failNthCall(os::FailingCall::Write, 3);
  EXPECT_EQ(runExtraction(options), 0);
  os::failNthCall(os::FailingCall::Write, 0);
  ASSERT_EQ(recorder.retryQuestions.size(), 1u);
  EXPECT_NE(recorder.retryQuestions[0].find("Write error in the file big.bin"), std::string::npos);
  for (const auto& [name, data] : files_) EXPECT_EQ(readFile(fs::path("out") / name), data) << name;
}

}  // namespace
#endif  // _WIN32
