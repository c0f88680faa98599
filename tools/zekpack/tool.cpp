/*
 * Formats terminal output for zekpack: the warning prefix, escaping of control characters in
 * names, and the one-line progress display on the standard error. progressText builds the line
 * from sizeText, durationText and a bar whose width depends on the terminal. tail and head cut by
 * UTF-8 characters, counted by codePoints. ProgressLine remembers how wide its last line was, so
 * that each redraw can overwrite it with "\r" and clear() can blank it.
 */
#include "tools/zekpack/tool.h"

#include <cstdio>

#include "tools/zekpack/sysfs.h"

namespace zekpack {

namespace {

constexpr size_t kBarMax = 20;
constexpr size_t kBarMin = 10;
constexpr size_t kNameMin = 8;  // the name is shown when this much room is left

// Counts every byte that is not a UTF-8 continuation byte, which gives the number of characters in
// valid UTF-8.
size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The last `width` characters of s, with "..." in front when cut.
std::string tail(const std::string& s, size_t width) {
  if (codePoints(s) <= width) return s;
  // Walks back from the end until keep characters are collected. For example, tail("abcdefgh", 6)
  // keeps 3 characters and returns "...fgh".
  size_t keep = width > 3 ? width - 3 : 0, seen = 0, i = s.size();
  while (i > 0 && seen < keep) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
  }
  std::string out = "...";
  out.append(s, i, std::string::npos);
  return out;
}

// The first `width` characters of s.
std::string head(const std::string& s, size_t width) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Stops at the start of the character after the first width characters, so a multibyte
    // character is never split.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == width) return s.substr(0, i);
  }
  return s;
}

std::string sizeText(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) n /= 1024, ++u;
  char text[32];
  std::snprintf(text, sizeof(text), u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return text;
}

std::string durationText(double seconds) {
  auto s = static_cast<unsigned long>(seconds + 0.5);
  // The time is capped just below 100 hours. For example, 3725.4 s rounds to 3725 and gives
  // "1:02:05", while 65 s gives "1:05".
  if (s > 359999) s = 359999;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof(text), "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof(text), "%lu:%02lu", s / 60, s % 60);
  return text;
}

// "12.0 MiB / 48.0 MiB [#######.............]  25%  31.2 MiB/s  0:01 left  name"
std::string progressText(uint64_t done, uint64_t total, double seconds, const std::string& name, size_t width) {
  // A total of zero shows as 100%, and a done count above the total raises the total instead of
  // showing more than 100%.
  if (done > total) total = done;
  double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  char percent[8];
  std::snprintf(percent, sizeof(percent), "%3u%%", static_cast<unsigned>(fraction * 100));
  std::string left = sizeText(static_cast<double>(done)) + " / " + sizeText(static_cast<double>(total)) + " ";
  std::string right = std::string(" ") + percent + "  ";
  // The rate needs a moment of history before it means anything.
  if (seconds >= 0.25 && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    right += sizeText(rate) + "/s  " + durationText(static_cast<double>(total - done) / rate) + " left";
  } else {
    right += "--/s  -:-- left";
  }
  size_t fixed = codePoints(left) + codePoints(right) + 2;
  // The bar takes whatever room the fixed text leaves, but never less than kBarMin or more than
  // kBarMax characters, so the line can still be wider than the terminal until head cuts it.
  size_t bar = width > fixed + kBarMin ? width - fixed : kBarMin;
  if (bar > kBarMax) bar = kBarMax;
  auto filled = static_cast<size_t>(fraction * static_cast<double>(bar));
  std::string line = left + "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + right;
  size_t used = codePoints(line);
  // The name is added only when at least kNameMin columns remain after the two-space gap, and it
  // is cut from the front so that its end stays visible.
  if (!name.empty() && width >= used + 2 + kNameMin) line += "  " + tail(name, width - used - 2);
  return head(line, width);
}

}  // namespace

void warn(const std::string& message) { writeErr("zekpack: warning: " + message + "\n"); }

std::string printable(const std::string& utf8) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      auto unit = static_cast<unsigned char>(utf8[++i]);
      out += "\\u00";
      out += digits[unit >> 4];
      out += digits[unit & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {
  // One column short of the terminal, so the cursor never wraps to a new line.
  if (enabled_) width_ = terminalColumns() - 1;
}

void ProgressLine::show(uint64_t done, uint64_t total, const std::string& name, bool force) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // Draws at most once every 100 ms unless forced; the first call always draws because shown_ is
  // still 0.
  if (!force && shown_ != 0 && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = progressText(done, total, seconds, printable(name), width_);
  size_t width = codePoints(text);
  std::string line = "\r" + text;
  // The new text is padded with spaces to the old width so that no leftover characters of a longer
  // previous line remain visible.
  if (width < shown_) line += std::string(shown_ - width, ' ');
  shown_ = width;
  writeErr(line);
}

void ProgressLine::clear() {
  if (!enabled_ || shown_ == 0) return;
  // Writes "\r", shown_ spaces and "\r" again, which leaves the cursor at the start of a blank
  // line.
  std::string blank(shown_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  writeErr(blank);
  shown_ = 0;
}

}  // namespace zekpack
