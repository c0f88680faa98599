// Where zekpack takes a password from: the terminal (never echoed) or the
// first line of a file. A password on the command line would be visible
// to other users, so there is no option for one.
#pragma once
#include <optional>
#include <string>

#include "pack/secret.h"

namespace zekpack {

struct PasswordSource {
  bool ask = false;                   // --password: ask on the terminal
  std::optional<std::string> file;    // --password-file FILE
};

// The password as the core takes it: ANSI code page, at most 127 bytes.
// Throws ToolError when it is empty, too long or not representable.
zekw::SecretString ansiPassword(const zekw::SecretString& utf8);

// The password of the source in the core's form; confirm asks twice (for a
// new archive). Empty when the source names none.
zekw::SecretString readPassword(const PasswordSource& source, bool confirm);

// Asks on the terminal, without echo unless echo is set; nullopt when there
// is no terminal.
std::optional<std::string> askOnTerminal(const std::string& prompt, bool echo = false);
// A secret asked on the terminal, never echoed; false when there is no
// terminal.
bool askSecretOnTerminal(const std::string& prompt, zekw::SecretString& line);

// The error for a password given on the command line.
[[noreturn]] void refuseCommandLinePassword();

}  // namespace zekpack
