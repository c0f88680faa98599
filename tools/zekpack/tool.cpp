#include "tools/zekpack/tool.h"

#include "tools/zekpack/sysfs.h"

namespace zekpack {

namespace {

constexpr size_t kLineWidth = 79;

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The last `width` characters of s, with "..." in front when cut.
std::string tail(const std::string& s, size_t width) {
  if (codePoints(s) <= width) return s;
  size_t keep = width > 3 ? width - 3 : 0, seen = 0, i = s.size();
  while (i > 0 && seen < keep) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
  }
  return "..." + s.substr(i);
}

}  // namespace

void warn(const std::string& message) { writeErr("zekpack: warning: " + message + "\n"); }

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

void ProgressLine::show(uint64_t done, uint64_t total, const std::string& name, bool force) {
  if (!enabled_) return;
  unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  std::string head = std::to_string(percent > 100 ? 100 : percent) + "% ";
  while (head.size() < 5) head = " " + head;
  showText(head + tail(name, kLineWidth - head.size()), force);
}

void ProgressLine::showText(const std::string& text, bool force) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && shown_ != 0 && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  std::string line = "\r" + tail(text, kLineWidth);
  size_t width = codePoints(line) - 1;
  if (width < shown_) line += std::string(shown_ - width, ' ');
  shown_ = width;
  writeOut(line);
}

void ProgressLine::clear() {
  if (!enabled_ || shown_ == 0) return;
  writeOut("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

}  // namespace zekpack
