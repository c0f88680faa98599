#include "tools/zekpack/password.h"

#include <cstring>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "pack/writer.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "platform/types.h"
#include "tools/zekpack/sysfs.h"
#include "tools/zekpack/tool.h"

namespace zekpack {

namespace {

// Overwrites a string's bytes before it is released.
void wipe(std::string& s) {
  if (!s.empty()) wipeSecret(&s[0], s.size());
  s.clear();
}

void stripLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

}  // namespace

void refuseCommandLinePassword() {
  throw ToolError(ToolUsage,
                  "a password on the command line is visible to other users; give --password to type it on the "
                  "terminal, or --password-file FILE (its first line) in scripts");
}

std::string ansiPassword(const std::string& utf8) {
  if (utf8.empty()) throw ToolError(ToolUsage, "the password is empty");
  std::u16string wide;
  if (!zekw::utf8ToUtf16(utf8, &wide)) throw ToolError(ToolUsage, "the password is not valid UTF-8");
  if (wide.size() >= MaxPasswordSize)
    throw ToolError(ToolUsage, "the password is too long (at most " + std::to_string(MaxPasswordSize - 1) + " characters)");
  // The installer converts the password from the ANSI code page; a
  // character that code page cannot hold would give another key.
  std::vector<char> ansi(4 * MaxPasswordSize, 0);
  std::vector<wchar16> back(2 * MaxPasswordSize, 0);
  bool ok = wideToAnsi(wide.c_str(), ansi.data(), static_cast<int>(ansi.size())) &&
            std::strlen(ansi.data()) < MaxPasswordSize &&
            ansiToWide(ansi.data(), back.data(), static_cast<int>(back.size())) && std::u16string(back.data()) == wide;
  std::string out = ok ? std::string(ansi.data()) : std::string();
  wipeSecret(ansi.data(), ansi.size());
  wipeSecret(back.data(), back.size() * sizeof(wchar16));
  if (!wide.empty()) wipeSecret(&wide[0], wide.size() * sizeof(char16_t));
  if (!ok) throw ToolError(ToolUsage, "the password holds characters that the ANSI code page cannot hold, or is too long");
  return out;
}

std::optional<std::string> askOnTerminal(const std::string& prompt, bool echo) {
  std::string line;
#ifdef _WIN32
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    CloseHandle(in);
    return std::nullopt;
  }
  writeErr(prompt);
  SetConsoleMode(in, echo ? mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT
                          : (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::vector<wchar_t> buffer(1024);
  DWORD got = 0;
  bool ok = ReadConsoleW(in, buffer.data(), static_cast<DWORD>(buffer.size() - 1), &got, nullptr) != 0;
  SetConsoleMode(in, mode);
  CloseHandle(in);
  if (!echo) writeErr("\n");
  if (ok) {
    std::u16string wide(reinterpret_cast<const char16_t*>(buffer.data()), got);
    zekw::utf16ToUtf8(wide, &line);
    if (!wide.empty()) wipeSecret(&wide[0], wide.size() * sizeof(char16_t));
  }
  wipeSecret(buffer.data(), buffer.size() * sizeof(wchar_t));
#else
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return std::nullopt;
  }
  termios quiet = saved;
  if (!echo) quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ECHONL;
  // Echo goes off before the prompt shows: what is typed after it must
  // never appear.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  ssize_t shown = write(fd, prompt.data(), prompt.size());
  (void)shown;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  tcsetattr(fd, TCSANOW, &saved);
  close(fd);
#endif
  stripLineEnd(line);
  return line;
}

std::string readPassword(const PasswordSource& source, bool confirm) {
  if (source.ask && source.file) throw ToolError(ToolUsage, "--password and --password-file exclude each other");
  std::string utf8;
  if (source.file) {
    std::ifstream in(pathFromUtf8(*source.file), std::ios::binary);
    if (!in) throw ToolError(ToolFailed, "cannot open the password file '" + *source.file + "': " + errorText(errno));
    std::getline(in, utf8);
    stripLineEnd(utf8);
    if (utf8.empty()) throw ToolError(ToolUsage, "the password file '" + *source.file + "' has an empty first line");
  } else if (source.ask) {
    std::optional<std::string> first = askOnTerminal("Password: ");
    if (!first) throw ToolError(ToolUsage, "--password asks on the terminal, and there is none; give --password-file FILE");
    utf8 = *first;
    if (confirm) {
      std::optional<std::string> again = askOnTerminal("Password again: ");
      bool same = again && *again == utf8;
      if (again) wipe(*again);
      if (!same) {
        wipe(utf8);
        throw ToolError(ToolUsage, "the two passwords differ");
      }
    }
  } else {
    return {};
  }
  std::string ansi;
  try {
    ansi = ansiPassword(utf8);
  } catch (...) {
    wipe(utf8);
    throw;
  }
  wipe(utf8);
  return ansi;
}

}  // namespace zekpack
