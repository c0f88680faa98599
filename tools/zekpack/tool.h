// Shared pieces of the zekpack commands: errors, warnings, the progress display.
#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zekpack {

// Exit codes of create, list and sign; test and extract return the
// extraction's own codes (0 success, 1 warning, 2 fatal, 3 CRC, 5 write, 6
// open, 8 memory, 9 create, 255 break). Above those: a signature that does
// not verify (test), and signing that could not be done (osslsigncode
// missing or failing).
enum ToolExit : int {
  ToolOk = 0,
  ToolFailed = 1,
  ToolUsage = 2,
  ToolDamaged = 3,
  ToolBadSignature = 10,
  ToolSigning = 11,
};

// Ends a command with a message ("zekpack: " is added) and an exit code.
struct ToolError : std::runtime_error {
  ToolError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

void warn(const std::string& message);

// Text for a terminal: control characters (C0, DEL and C1) as \xNN or
// \uNNNN, so that a name can neither start a new line nor send escape
// sequences. JSON output escapes on its own.
std::string printable(const std::string& utf8);

// The progress display on a terminal, one line on the standard error: bytes
// done of the total, a bar, the throughput and the time left, then the
// current name where there is room. Redrawn at most ten times a second,
// erased by clear() and when it goes out of scope. Shows nothing unless
// enabled (the callers enable it when the standard error is a terminal and
// -q was not given).
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine() { clear(); }
  void show(uint64_t done, uint64_t total, const std::string& name, bool force = false);
  void clear();
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  size_t shown_ = 0;
  size_t width_ = 79;
  std::chrono::steady_clock::time_point start_, last_{};
};

}  // namespace zekpack
