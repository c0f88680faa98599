// Shared pieces of the zekpack commands: errors, warnings, the progress line.
#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zekpack {

// Exit codes of create and list; test and extract return the extraction's
// own codes (0 success, 1 warning, 2 fatal, 3 CRC, 5 write, 6 open, 8
// memory, 9 create, 255 break).
enum ToolExit : int { ToolOk = 0, ToolFailed = 1, ToolUsage = 2, ToolDamaged = 3 };

// Ends a command with a message ("zekpack: " is added) and an exit code.
struct ToolError : std::runtime_error {
  ToolError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

void warn(const std::string& message);

// A one-line progress display, shown only when stdout is a terminal and
// redrawn at most ten times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine() { clear(); }
  void show(uint64_t done, uint64_t total, const std::string& name, bool force = false);
  void showText(const std::string& text, bool force = false);
  void clear();
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  size_t shown_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace zekpack
