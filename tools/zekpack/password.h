// Where zekpack takes a password from: the terminal (never echoed) or the
// first line of a file. A password on the command line would be visible
// to other users, so there is no option for one.
#pragma once
#include <optional>
#include <string>

namespace zekpack {

struct PasswordSource {
  bool ask = false;                   // --password: ask on the terminal
  std::optional<std::string> file;    // --password-file FILE
};

// The password as the core takes it: ANSI code page, at most 127 bytes.
// Throws ToolError when it is empty, too long or not representable.
std::string ansiPassword(const std::string& utf8);

// The password of the source in the core's form; confirm asks twice (for a
// new archive). Empty when the source names none.
std::string readPassword(const PasswordSource& source, bool confirm);

// Asks on the terminal, without echo unless echo is set; nullopt when there
// is no terminal.
std::optional<std::string> askOnTerminal(const std::string& prompt, bool echo = false);

// The error for a password given on the command line.
[[noreturn]] void refuseCommandLinePassword();

}  // namespace zekpack
