#include "tools/zekpack/password.h"

#include <algorithm>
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

// Wipes a string's whole buffer (also what lies past its size) when the
// scope ends; the strings it guards are reserved up front, so they never
// move.
template <class Text>
struct WipeOnExit {
  Text& text;
  ~WipeOnExit() {
    text.resize(text.capacity());
    wipeSecret(text.data(), text.size() * sizeof(typename Text::value_type));
  }
};

void stripLineEnd(zekw::SecretString& s) {
  while (s.back() == '\n' || s.back() == '\r') s.removeLast();
}

// One line from the terminal into line (cut at its capacity); false when
// there is no terminal.
bool readTerminalLine(const std::string& prompt, bool echo, zekw::SecretString& line) {
  line.clear();
#ifdef _WIN32
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    CloseHandle(in);
    return false;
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
    std::u16string wide;
    wide.reserve(buffer.size());
    WipeOnExit<std::u16string> wipeWide{wide};
    wide.assign(reinterpret_cast<const char16_t*>(buffer.data()), got);
    std::string utf8;
    utf8.reserve(zekw::SecretString::Capacity * 4);
    WipeOnExit<std::string> wipeUtf8{utf8};
    zekw::utf16ToUtf8(wide, &utf8);
    line.assign(utf8.data(), std::min(utf8.size(), zekw::SecretString::Capacity - 1));
  }
  wipeSecret(buffer.data(), buffer.size() * sizeof(wchar_t));
#else
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return false;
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
  // A line longer than the capacity is cut; too long for any use anyway.
  while (read(fd, &c, 1) == 1 && c != '\n') line.append(c);
  c = 0;
  tcsetattr(fd, TCSANOW, &saved);
  close(fd);
#endif
  stripLineEnd(line);
  return true;
}

}  // namespace

void refuseCommandLinePassword() {
  throw ToolError(ToolUsage,
                  "a password on the command line is visible to other users; give --password to type it on the "
                  "terminal, or --password-file FILE (its first line) in scripts");
}

zekw::SecretString ansiPassword(const zekw::SecretString& utf8) {
  if (utf8.empty()) throw ToolError(ToolUsage, "the password is empty");
  // Working copies are reserved large enough never to move, and wiped.
  std::string in;
  in.reserve(zekw::SecretString::Capacity);
  WipeOnExit<std::string> wipeIn{in};
  in.assign(utf8.c_str(), utf8.size());
  std::u16string wide;
  wide.reserve(zekw::SecretString::Capacity);
  WipeOnExit<std::u16string> wipeWide{wide};
  if (!zekw::utf8ToUtf16(in, &wide)) throw ToolError(ToolUsage, "the password is not valid UTF-8");
  if (wide.size() >= MaxPasswordSize)
    throw ToolError(ToolUsage, "the password is too long (at most " + std::to_string(MaxPasswordSize - 1) + " characters)");
  // The installer converts the password from the ANSI code page; a
  // character that code page cannot hold would give another key.
  std::vector<char> ansi(4 * MaxPasswordSize, 0);
  std::vector<wchar16> back(2 * MaxPasswordSize, 0);
  bool ok = wideToAnsi(wide.c_str(), ansi.data(), static_cast<int>(ansi.size())) &&
            std::strlen(ansi.data()) < MaxPasswordSize &&
            ansiToWide(ansi.data(), back.data(), static_cast<int>(back.size())) &&
            std::char_traits<char16_t>::length(back.data()) == wide.size() &&
            std::equal(wide.begin(), wide.end(), back.data());
  zekw::SecretString out;
  if (ok) out.assign(ansi.data(), std::strlen(ansi.data()));
  wipeSecret(ansi.data(), ansi.size());
  wipeSecret(back.data(), back.size() * sizeof(wchar16));
  if (!ok) throw ToolError(ToolUsage, "the password holds characters that the ANSI code page cannot hold, or is too long");
  return out;
}

std::optional<std::string> askOnTerminal(const std::string& prompt, bool echo) {
  zekw::SecretString line;
  if (!readTerminalLine(prompt, echo, line)) return std::nullopt;
  return std::string(line.c_str(), line.size());
}

bool askSecretOnTerminal(const std::string& prompt, zekw::SecretString& line) {
  return readTerminalLine(prompt, false, line);
}

zekw::SecretString readPassword(const PasswordSource& source, bool confirm) {
  if (source.ask && source.file) throw ToolError(ToolUsage, "--password and --password-file exclude each other");
  zekw::SecretString utf8;
  if (source.file) {
    // Unbuffered, character by character: no stream buffer keeps the line.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(pathFromUtf8(*source.file), std::ios::binary);
    if (!in) throw ToolError(ToolFailed, "cannot open the password file '" + *source.file + "': " + errorText(errno));
    char c;
    while (in.get(c) && c != '\n') utf8.append(c);
    c = 0;
    stripLineEnd(utf8);
    if (utf8.empty()) throw ToolError(ToolUsage, "the password file '" + *source.file + "' has an empty first line");
  } else if (source.ask) {
    if (!askSecretOnTerminal("Password: ", utf8))
      throw ToolError(ToolUsage, "--password asks on the terminal, and there is none; give --password-file FILE");
    if (confirm) {
      zekw::SecretString again;
      bool asked = askSecretOnTerminal("Password again: ", again);
      if (!asked || !(again == utf8)) throw ToolError(ToolUsage, "the two passwords differ");
    }
  } else {
    return {};
  }
  return ansiPassword(utf8);
}

}  // namespace zekpack
