/*
 * Builds a shell shortcut from the six fields of a Shortcut command. splitShortcutTarget separates
 * the target from its arguments, and shortcutPartIsSafe checks the sub-folder and link name.
 * folderOf maps the kind letter to a shell folder id. makeShortcut then assembles the link path,
 * creates missing folders, asks the script host for the link, and announces the folder. A refused
 * or unplaceable shortcut ends the command with an info log line or quietly; no error is counted.
 */
#include "app/shortcut.h"

#include <cstring>

#include "app/scripthost.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/messages.h"

namespace {

int folderOf(const char* kind) {
  // Only the first letter counts, without regard to case: "Programs" and "p" both give
  // FolderPrograms. Any other letter, or an empty field, gives the desktop.
  switch (upperOemChar(kind[0])) {
    case 'P':
      return FolderPrograms;
    case 'S':
      return FolderStartMenu;
    case 'T':
      return FolderStartup;
    default:
      return FolderDesktop;
  }
}

// An empty path never counts as naming something.
bool namesSomething(const char* path) { return path[0] != 0 && fileExists(path, nullptr); }

bool append(char* out, size_t size, const char* text) {
  size_t used = std::strlen(out);
  // Refuses, leaving out unchanged, when the text would not fit with its terminator.
  if (used + std::strlen(text) >= size) return false;
  copyBounded(out + used, text, size - used);
  return true;
}

}  // namespace

void splitShortcutTarget(const char* field, char* target, char* arguments, size_t size) {
  arguments[0] = 0;
  // A quoted target ends at the closing quote, and everything after it, leading space included,
  // becomes the arguments. Without a closing quote, the whole rest becomes the target and there
  // are no arguments.
  if (field[0] == '"') {
    const char* p = field + 1;
    while (*p != 0 && *p != '"') p = charNext(p);
    size_t length = static_cast<size_t>(p - (field + 1));
    copyBounded(target, field + 1, length + 1 < size ? length + 1 : size);
    if (*p == '"') copyBounded(arguments, p + 1, size);
    return;
  }
  copyBounded(target, field, size);
  // A field that names an existing file or folder as a whole has no arguments.
  if (namesSomething(field)) return;
  // The last space or slash before which an existing file or folder is
  // named wins.
  const char* split = nullptr;
  char before[MaxLineSize];
  // For example, in "run.exe -q" where run.exe exists, the prefix "run.exe" matches at the space,
  // giving target "run.exe" and arguments "-q".
  for (const char* p = field; *p != 0; p = charNext(p)) {
    if (*p != ' ' && *p != '/') continue;
    size_t length = static_cast<size_t>(p - field);
    // A prefix longer than the line buffer stops the search; earlier matches still count.
    if (length + 1 > sizeof(before)) break;
    copyBounded(before, field, length + 1);
    if (namesSomething(before)) split = p;
  }
  if (split == nullptr) return;
  copyBounded(target, field, static_cast<size_t>(split - field) + 1 < size ? static_cast<size_t>(split - field) + 1 : size);
  const char* rest = split;
  // Spaces at a split are skipped, but a split at a slash keeps the slash, so "tool/x" gives
  // arguments "/x".
  if (*rest == ' ')
    while (*rest == ' ') ++rest;
  copyBounded(arguments, rest, size);
}

bool shortcutPartIsSafe(const char* part) {
  if (isSeparator(part[0]) || hasDriveLetter(part)) return false;
  const char* component = part;
  for (const char* p = part;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c != 0 && c < 0x20) return false;
    if (c == ':') return false;
    if (c == 0 || isSeparator(*p)) {
      size_t length = static_cast<size_t>(p - component);
      // "..", and names of dots alone, which the system reads as "..".
      bool dots = length > 0;
      for (const char* q = component; q < p; ++q) dots = dots && *q == '.';
      if (dots && length > 1) return false;
      if (c == 0) return true;
      component = p + 1;
    }
  }
}

void makeShortcut(char fields[6][MaxLineSize]) {
  const char* subFolder = fields[2];
  const char* description = fields[3];
  // Without a link name, the target field is used; nameStart then keeps only its last part.
  const char* linkName = fields[4][0] != 0 ? fields[4] : fields[1];
  const char* icon = fields[5];

  char target[MaxLineSize], arguments[MaxLineSize];
  splitShortcutTarget(fields[1], target, arguments, sizeof(target));
  char fullTarget[MaxPathSize];
  // The target is made absolute when possible, and otherwise kept as written.
  if (!os::fullPathName(target, fullTarget, sizeof(fullTarget))) copyBounded(fullTarget, target, sizeof(fullTarget));

  const char* namePart = nameStart(linkName);
  if (!shortcutPartIsSafe(subFolder) || !shortcutPartIsSafe(namePart)) {
    logInfo("Shortcut skipped: %s", linkName);
    return;
  }
  char link[MaxPathSize];
  if (!scriptHost().specialFolder(folderOf(fields[0]), link, sizeof(link)) || link[0] == 0) {
    logInfo("Shortcut skipped, no folder for it: %s", linkName);
    return;
  }
  appendBackslash(link, sizeof(link));
  if (subFolder[0] != 0) {
    append(link, sizeof(link), subFolder);
    appendBackslash(link, sizeof(link));
  }
  char announced[MaxPathSize];
  // The folder that holds the link, before the name is added, is what gets announced to the shell.
  copyBounded(announced, link, sizeof(announced));
  if (!append(link, sizeof(link), namePart)) return;
  const char* extension = findExtension(nameStart(link));
  // ".lnk" is added unless the name already ends with it, in any case.
  if (extension == nullptr || compareNoCase(extension, ".lnk") != 0) {
    if (!append(link, sizeof(link), ".lnk")) return;
  }
  createFolders(link, nullptr, true);
  // Empty fields are passed as null so that the link gets no description, arguments or icon.
  scriptHost().createShellLink(fullTarget, link, description[0] != 0 ? description : nullptr,
                               arguments[0] != 0 ? arguments : nullptr, icon[0] != 0 ? icon : nullptr);
  scriptHost().folderChanged(announced);
}
