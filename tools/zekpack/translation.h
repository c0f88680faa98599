// zekpack create --translation FILE: the message block that translates an
// installer, written from a source that a translator edits:
//
//   # comments and empty lines are passed over
//   string: Close = Schließen          a text of the string table
//   STARTDLG: Install = Installieren   a dialog's title or control text
//   STARTDLG scale = 120*100           a dialog's width and height in percent
//   rtl                                right-to-left layout
//
// Texts may be given in double quotes (to keep spaces at their ends, or an
// English text with " = " in it); \n, \t, \" and \\ are escapes on both
// sides. A source in UTF-8 is converted to Windows-1252; a source in any
// other encoding is taken byte for byte (the installer's users' ANSI code
// page).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zekpack {

// The English texts that the module has: the string table and, by template
// name, every dialog's title and control texts.
struct KnownTexts {
  std::set<std::string> strings;
  std::map<std::string, std::set<std::string>> dialogs;
};

// The string table's texts (the module's and zekpack's are the same).
KnownTexts stringTableTexts();

// Adds the dialogs found in the resources of a Windows program (the
// module); false when it has none that can be read.
bool addModuleDialogs(const std::vector<uint8_t>& module, KnownTexts* known);

struct Translation {
  std::vector<uint8_t> block;         // the message block, ending with a zero byte
  std::vector<std::string> warnings;  // "line N: ..."
  std::string error;                  // "line N: ..."; empty when the block was written
};

// Reads a translation source and writes its block. Entries for texts that
// the module does not have are left out with a warning; a translation
// whose format specifiers differ from the English text's is an error.
Translation buildTranslation(const std::string& source, const KnownTexts& known);

}  // namespace zekpack
