// Shared test fixtures: a scratch folder, an interaction that records what
// the core says, and file helpers.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/sfxapp.h"
#include "extract/engine.h"
#include "extract/options.h"
#include "run/error.h"
#include "run/hooks.h"
#include "run/runrecord.h"

namespace zektest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Thrown by the recording interaction when the core ends the run, so a
// test can look at the fatal exit instead of losing its process.
struct ProcessEnded {
  int code;
};

// The cross-built test binary runs a core built without exceptions: fatal
// exits cannot be caught there, so those cases run on the host only.
// The Windows build's standard library also reads file times to the second.
#ifdef _WIN32
constexpr bool kCanObserveFatalExit = false;
constexpr int64_t kTimeResolution = 10000000;
#else
constexpr bool kCanObserveFatalExit = true;
constexpr int64_t kTimeResolution = 1;
#endif

// A path from UTF-8 text, on every system.
inline std::filesystem::path u8path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

class Recorder : public Interaction {
 public:
  void appendLogLine(bool isError, const char* text) override {
    (isError ? errors : lines).push_back(text);
  }
  int askReplace(char* name, uint64_t, uint32_t, bool) override {
    replaceQuestions.push_back(name);
    if (replaceAnswers.empty()) return 2;
    int a = replaceAnswers.front();
    replaceAnswers.erase(replaceAnswers.begin());
    if (a == 4) std::snprintf(name, 1024, "%s", renameTo.c_str());
    return a;
  }
  bool askPassword(int, const char*, char* password, int size) override {
    ++passwordQuestions;
    if (!passwordAnswer) return false;
    std::snprintf(password, static_cast<size_t>(size), "%s", passwordAnswer->c_str());
    return true;
  }
  // Each next-volume question is recorded; the answers are taken in turn
  // (a name typed into the box), and Cancel when there are none left.
  bool askNextVolume(char* name, int size) override {
    volumeQuestions.push_back(name);
    if (volumeAnswers.empty()) return false;
    std::snprintf(name, static_cast<size_t>(size), "%s", volumeAnswers.front().c_str());
    volumeAnswers.erase(volumeAnswers.begin());
    return true;
  }
  // A failed write is tried again as many times as retryWrites allows.
  bool askRetryWrite(const char* text) override {
    retryQuestions.push_back(text);
    return retryWrites-- > 0;
  }
  [[noreturn]] void endProcess(int code) override { throw ProcessEnded{code}; }

  std::vector<std::string> retryQuestions;
  int retryWrites = 0;
  std::vector<std::string> volumeQuestions, volumeAnswers;
  std::vector<std::string> lines, errors, replaceQuestions;
  std::vector<int> replaceAnswers;
  std::string renameTo;
  std::optional<std::string> passwordAnswer;
  int passwordQuestions = 0;
};

// Each test starts from a clean run state in a scratch folder of its own.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sfxApp.resetForTest();
    runRecord.resetForTest();
    runRecord.passwordSetting = sfxApp.settings.password;
    errorReporter.reset();
    setInteraction(&recorder);
    saved_ = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("zektest-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    setInteraction(nullptr);
    fs::current_path(saved_);
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir() const { return dir_; }

  Recorder recorder;

 private:
  fs::path saved_, dir_;
};

inline FILE* openPath(const fs::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring m(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), m.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

inline void writeFile(const fs::path& path, const Bytes& data) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  FILE* f = openPath(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

inline Bytes readFile(const fs::path& path) {
  Bytes data;
  FILE* f = openPath(path, "rb");
  if (f == nullptr) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// Modification time as 100 ns units since 1601 (UTC).
inline int64_t mtime100ns(const fs::path& path) {
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return ns / 100 + 116444736000000000LL;
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs an extraction with the options from inside dir (made when missing;
// archive names in options are seen from there) and comes back; the run's
// exit code, also when the run ends early.
inline int runExtraction(ExtractOptions& options, const fs::path& dir = "out") {
  fs::create_directories(dir);
  fs::path back = fs::current_path();
  fs::current_path(dir);
  int code;
  {
    ExtractEngine engine;
    try {
      engine.extractAll(options);
      code = errorReporter.exitCode();
    } catch (const ProcessEnded& e) {
      code = e.code;
    }
  }
  fs::current_path(back);
  return code;
}

}  // namespace zektest
