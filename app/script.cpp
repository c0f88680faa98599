/*
 * Reads the installation script held in the archive comment and performs its commands one pass at
 * a time. runScript walks every line with readScriptLine, splits the value into up to six comma
 * fields with nextField, and lets lookUp pick the command. Each command acts only in its own pass,
 * except Silent and Overwrite, which act in every pass. Everything that touches the system or the
 * dialogs goes through scriptHost(). Delete values must pass deleteMaskIsSafe, pathIsInside and
 * passesALink before any entry changes, and Path and saveDestination share the value name built by
 * savedDestinationName.
 */
#include "app/script.h"

#include <cstring>

#include "app/setup.h"
#include "app/sfxapp.h"
#include "platform/diskfile.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/messages.h"
#include "run/runrecord.h"

namespace {

// Stays null until setShortcutHandler sets it; until then Shortcut commands are ignored.
ShortcutHandler shortcutHandler = nullptr;

constexpr int FieldCount = 6;
constexpr int TextBlockLimit = TextBlockSize - 5;  // room for CR LF and the terminator

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

enum Command : int {
  CmdNone,
  CmdDelete,
  CmdText,
  CmdTitle,
  CmdPath,
  CmdSilent,
  CmdOverwrite,
  CmdSetup,
  CmdTempMode,
  CmdLicense,
  CmdPresetup,
  CmdShortcut,
  CmdSavePath,
};

Command lookUp(const char* name) {
  static const char* const words[] = {"Delete",   "Text",    "Title",    "Path",     "Silent",
                                      "Overwrite", "Setup",   "TempMode", "License",  "Presetup",
                                      "Shortcut",  "SavePath"};
  // Names match without regard to case. A word's index plus one is its Command value, so the list
  // must keep the enum's order: "Setup" at index 6 gives CmdSetup (7).
  for (int i = 0; i < static_cast<int>(sizeof(words) / sizeof(words[0])); ++i)
    if (compareNoCase(name, words[i]) == 0) return static_cast<Command>(i + 1);
  return CmdNone;
}

// Appends text to the run's HTML text, joined by "<br>".
void appendHtmlText(const char* text) {
  size_t old = sfxApp.htmlText != nullptr ? std::strlen(sfxApp.htmlText) : 0;
  size_t add = std::strlen(text);
  // The buffer holds the old text, the 4-byte "<br>", the new text and the terminator. The first
  // text gets no separator.
  char* grown = new char[old + add + 5];
  size_t n = 0;
  if (old > 0) {
    std::memcpy(grown, sfxApp.htmlText, old);
    std::memcpy(grown + old, "<br>", 4);
    n = old + 4;
  }
  std::memcpy(grown + n, text, add);
  grown[n + add] = 0;
  // The old buffer is freed only after its bytes have been copied.
  delete[] sfxApp.htmlText;
  sfxApp.htmlText = grown;
}

// The temporary name "%s.%d.tmp" of an entry that could not be deleted.
bool renameAside(const char* name) {
  char target[MaxPathSize];
  size_t length = std::strlen(name);
  // This leaves room for a suffix of up to five digits plus ".", ".tmp" and the terminator, with
  // bytes to spare.
  if (length + 16 >= sizeof(target)) return false;
  // Tries name.0.tmp, name.1.tmp and so on, and takes the first name that does not exist yet. It
  // gives up after 100000 taken names.
  for (int n = 0; n < 100000; ++n) {
    formatText(target, sizeof(target), "%s.%d.tmp", name, n);
    if (os::getAttributes(target, nullptr) != AttrMissing) continue;
    if (!os::moveFile(name, target)) return false;
    // On NT the renamed entry is also marked for deletion at the next restart.
    if (isNtPlatform() != 0) scriptHost().deleteAtRestart(target);
    return true;
  }
  return false;
}

// True when a folder between the destination and the match is a link or
// junction: the name would lead out of the destination.
bool passesALink(const char* full, size_t baseLength) {
  char prefix[MaxPathSize];
  copyBounded(prefix, full, sizeof(prefix));
  // Starting at baseLength+1 skips the destination itself. Each later backslash ends one prefix,
  // which is tested and then restored. Example: base C:\Dest (7) and match C:\Dest\a\b.txt test
  // only C:\Dest\a. A missing prefix counts as a link, so a match that cannot be resolved is
  // skipped.
  for (size_t i = baseLength + 1; i < sizeof(prefix) && prefix[i] != 0; ++i) {
    if (prefix[i] != '\\') continue;
    prefix[i] = 0;
    uint32_t attributes = os::getAttributes(prefix, nullptr);
    prefix[i] = '\\';
    if (attributes == AttrMissing || (attributes & AttrReparsePoint) != 0) return true;
  }
  return false;
}

void runDelete(const char* value) {
  char current[MaxPathSize];
  // A rejected value deletes nothing.
  if (!deleteMaskIsSafe(value)) return;
  if (!scriptHost().currentFolder(current, sizeof(current)) || current[0] == 0) return;
  char mask[MaxPathSize];
  copyBounded(mask, current, sizeof(mask));
  appendBackslash(mask, sizeof(mask));
  size_t used = std::strlen(mask);
  // A mask that would not fit whole is not run in a shortened form.
  if (used + std::strlen(value) >= sizeof(mask)) return;
  copyBounded(mask + used, value, sizeof(mask) - used);
  bool wildcards = hasWildcards(value, nullptr);
  size_t currentLength = std::strlen(current);
  while (currentLength > 0 && current[currentLength - 1] == '\\') --currentLength;

  auto* found = new FoundFile;
  FileFinder finder;
  finder.setMask(mask);
  while (finder.next(found)) {
    // The value comes from the archive: whatever it matched must lie
    // strictly inside the destination before anything is touched.
    char full[MaxPathSize];
    if (!os::fullPathName(found->name, full, sizeof(full)) || !pathIsInside(full, current)) continue;
    // The text of the path is the path only when no link lies on the way;
    // a matched link goes itself, never what it points to.
    if (passesALink(full, currentLength)) continue;
    const wchar16* wide = found->wideName[0] != 0 ? found->wideName : nullptr;
    if ((found->attributes & AttrReparsePoint) != 0) {
      // A matched link or junction is removed as a directory first and then as a file, which takes
      // away the link and not its target.
      if (!os::removeDirectory(found->name, wide)) os::deleteFile(found->name, wide);
      continue;
    }
    // Attributes are cleared so that read-only entries can be deleted.
    os::setAttributes(found->name, wide, 0);
    if (found->isDirectory && os::ntVersion() != 4) {
      // A name that the narrow form could not hold would act as a mask
      // for the shell: such a folder is left alone.
      if (hasWildcards(full, nullptr)) continue;
      char root[MaxPathSize];
      pathRootOf(current, root);
      appendBackslash(root, sizeof(root));
      size_t length = std::strlen(current);
      // If the destination has fewer than four characters or is no longer than its root, such as
      // C:\, and the value has wildcards, the whole loop stops before any folder tree is deleted.
      if (!(length >= 4 && length > std::strlen(root)) && wildcards) break;
      scriptHost().deleteTree(full);
    }
    // After deleteTree the entry is normally gone and is skipped here; otherwise deleteFile and
    // then renameAside are tried.
    if (os::getAttributes(found->name, wide) == AttrMissing) continue;
    if (os::deleteFile(found->name, wide)) continue;
    // An entry that cannot be deleted is moved aside under a free .tmp name.
    renameAside(found->name);
  }
  delete found;
}

void runTempModeQuestion(void* dialog, const char* value) {
  char folder[MaxPathSize];
  // The destination box is set to the temporary folder before any question. An empty value, or
  // silent mode from the command line, skips the question.
  if (chooseTempFolder(folder, sizeof(folder))) scriptHost().setDestinationText(dialog, folder);
  if (value[0] == 0 || sfxApp.settings.silentFromCommandLine) return;
  char question[TempQuestionSize];
  char title[MaxLineSize];
  splitTempQuestion(value, question, sizeof(question), title, sizeof(title));
  unescapeQuestion(question);
  // No ends the dialog with result 1 and sets runState to 1, which sfxMain later turns into a
  // user-break exit code.
  if (!scriptHost().askYesNo(dialog, question, title)) {
    sfxApp.tempDeclined = true;
    runRecord.runState = 1;
    scriptHost().endDialog(dialog, 1);
  }
}

void runPath(void* dialog, const char* value) {
  char path[MaxPathSize];
  // A value that is too long leaves the dialog unchanged.
  if (!resolveScriptPath(value, path)) return;
  copyBounded(sfxApp.scriptPath, path, sizeof(sfxApp.scriptPath));
  // When SavePath is on, a saved destination replaces path. The script's path is always offered,
  // and the saved one is added only when it differs.
  loadSavedDestination(path);
  scriptHost().setDestinationText(dialog, path);
  scriptHost().addDestinationChoice(dialog, sfxApp.scriptPath);
  if (std::strcmp(path, sfxApp.scriptPath) != 0) scriptHost().addDestinationChoice(dialog, path);
}

}  // namespace

void setShortcutHandler(ShortcutHandler handler) { shortcutHandler = handler; }

const char* readScriptLine(const char* text, char* name, char* value, int size, bool* lineCut,
                           bool* sawEquals) {
  *lineCut = false;
  *sawEquals = false;
  // A null result ends the caller's loop: it comes for a null or empty text, or for a buffer with
  // no room for a character.
  if (text == nullptr || *text == 0 || size <= 1) return nullptr;
  const char* p = text;
  int n = 0;
  int split = -1;
  for (;;) {
    char c = *p;
    if (c == 0) break;
    if (c == '\r' || c == '\n') {
      ++p;
      if (c == '\r' && *p != 0) ++p;
      break;
    }
    // Only the first "=" splits the line, and later ones stay in the value. The value is gathered
    // into name after the split point, so name and value share the size limit.
    if (c == '=' && value != nullptr && split < 0) {
      split = n;
      *sawEquals = true;
      ++p;
      continue;
    }
    // A cut line stops here without consuming the character, so the rest becomes the next line:
    // with size 4, "abcdef" yields "abc", and the next call starts at "d".
    if (n >= size - 1) {
      *lineCut = true;
      break;
    }
    name[n++] = c;
    ++p;
  }
  name[n] = 0;
  if (value != nullptr) {
    value[0] = 0;
    if (split >= 0) {
      // The value part is expanded from name into value, the result is forced to end with a
      // terminator, and then name is ended at the split point.
      scriptHost().expandEnvironment(name + split, value, size);
      value[size - 1] = 0;
      name[split] = 0;
    }
  }
  return p;
}

const char* nextField(const char* value, char* field) {
  field[0] = 0;
  if (value == nullptr || *value == 0) return nullptr;
  const char* p = value;
  int n = 0;
  // Two quotes form an empty field only when a comma or the end follows them; anywhere else, two
  // quotes are one literal quote.
  if (p[0] == '"' && p[1] == '"' && (p[2] == ',' || p[2] == 0)) {
    p += 2;  // an empty field written as two quotes
  } else {
    bool quoted = false;
    while (*p != 0) {
      char c = *p;
      if (c == '"') {
        if (p[1] == '"') {
          // Characters beyond MaxLineSize-1 are dropped, while reading goes on to the field's end.
          if (n < MaxLineSize - 1) field[n++] = '"';
          p += 2;
          continue;
        }
        if (quoted) {
          quoted = false;
          ++p;
          continue;
        }
        // A quote opens a quoted part only when another quote follows somewhere later; a lone
        // quote is copied as it is.
        if (std::strchr(p + 1, '"') != nullptr) {
          quoted = true;
          ++p;
          continue;
        }
      } else if (c == ',' && !quoted) {
        break;
      }
      if (n < MaxLineSize - 1) field[n++] = c;
      ++p;
    }
    field[n] = 0;
  }
  // The comma and any spaces or tabs after it are consumed, so "a, b" yields "a" and then "b".
  if (*p == ',') {
    ++p;
    while (isSpaceOrTab(*p)) ++p;
  }
  // At the end of the text p points at the terminator, so the next call returns null.
  return p;
}

char* readTextBlock(const char* text) {
  char* block = new char[TextBlockSize];
  block[0] = 0;
  size_t length = 0;
  char line[MaxLineSize];
  bool cut, equals;
  const char* p = text;
  while ((p = readScriptLine(p, line, nullptr, MaxLineSize, &cut, &equals)) != nullptr) {
    // A leading "{" line is skipped only while nothing has been collected yet.
    if (length == 0 && line[0] == '{') continue;
    // A line that starts with "}" ends the block; without one, the block runs to the end of the
    // text.
    if (line[0] == '}') break;
    size_t lineLength = std::strlen(line);
    size_t collected = length;
    // The last CR LF is left out of the count. With it and the new line's CR LF, the block stays
    // within TextBlockLimit + 4 characters plus the terminator, which is exactly TextBlockSize
    // bytes.
    if (collected >= 2 && block[collected - 2] == '\r' && block[collected - 1] == '\n') collected -= 2;
    if (lineLength + collected > static_cast<size_t>(TextBlockLimit)) break;
    std::memcpy(block + length, line, lineLength + 1);
    length += lineLength;
    while (length > 0 && block[length - 1] == ' ') --length;
    // A cut line gets no CR LF, so its rest, read as the next line, joins it.
    if (!cut) {
      block[length++] = '\r';
      block[length++] = '\n';
    }
    block[length] = 0;
  }
  return block;
}

void unescapeQuestion(char* text) {
  char* out = text;
  for (const char* p = text; *p != 0; ++p) {
    // Only a doubled backslash and backslash-n are escapes; any other backslash is kept. out never
    // runs ahead of p, so the text can be rewritten in place.
    if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      ++p;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

void splitTempQuestion(const char* value, char* question, int questionSize, char* title, int titleSize) {
  const char* at = std::strchr(value, '@');
  // The '@' form applies only when the value has no comma and the first '@' is followed by a
  // title: "Continue?@Setup" gives question "Continue?" and title "Setup".
  if (std::strchr(value, ',') == nullptr && at != nullptr && at[1] != 0) {
    size_t n = static_cast<size_t>(at - value);
    // A question longer than questionSize-1 is cut.
    if (n > static_cast<size_t>(questionSize - 1)) n = static_cast<size_t>(questionSize - 1);
    std::memcpy(question, value, n);
    question[n] = 0;
    copyBounded(title, at + 1, static_cast<size_t>(titleSize));
    return;
  }
  auto* field = new char[MaxLineSize];
  // Otherwise the first field is the question and the second is the title.
  const char* next = nextField(value, field);
  copyBounded(question, field, static_cast<size_t>(questionSize));
  nextField(next, field);
  copyBounded(title, field, static_cast<size_t>(titleSize));
  delete[] field;
}

void savedDestinationName(const char* scriptPath, char* out, size_t size) {
  copyBounded(out, scriptPath, size);
  // charNext steps over double-byte characters so that their trail bytes are never replaced:
  // C:\Apps/X becomes C%%Apps%X.
  for (char* p = out; *p != 0; p = charNext(p))
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

void loadSavedDestination(char* path) {
  if (!sfxApp.settings.savePath) return;
  char name[MaxPathSize];
  char saved[MaxPathSize];
  savedDestinationName(path, name, sizeof(name));
  // path is replaced only when a saved value was read.
  if (scriptHost().readSavedDestination(name, saved, sizeof(saved))) copyBounded(path, saved, MaxPathSize);
}

void saveDestination(const char* destination) {
  // Nothing is written unless SavePath is on and a Path command has set scriptPath.
  if (!sfxApp.settings.savePath || sfxApp.scriptPath[0] == 0) return;
  char name[MaxPathSize];
  savedDestinationName(sfxApp.scriptPath, name, sizeof(name));
  scriptHost().writeSavedDestination(name, destination);
}

bool resolveScriptPath(const char* value, char* path) {
  // A leading quote is skipped here, and a trailing one is removed at the end.
  const char* text = value[0] == '"' ? value + 1 : value;
  size_t length = std::strlen(text);
  if (length >= MaxPathSize) return false;
  // A value that starts with ".\" loses that prefix and stays relative.
  if (text[0] == '.' && text[1] == '\\') {
    copyBounded(path, text + 2, MaxPathSize);
  } else if (text[0] == '\\' || (text[0] != 0 && text[1] == ':')) {
    copyBounded(path, text, MaxPathSize);
  } else {
    path[0] = 0;
    // When the program folder is unknown, the value stays relative.
    if (!scriptHost().programFilesFolder(path, MaxPathSize)) path[0] = 0;
    path[MaxPathSize - 1] = 0;
    if (path[0] != 0) appendBackslash(path, MaxPathSize);
    size_t used = std::strlen(path);
    // If the joined path would not fit, path keeps only the folder.
    if (used + length < MaxPathSize - 1) std::memcpy(path + used, text, length + 1);
  }
  size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == '"') path[n - 1] = 0;
  return true;
}

bool deleteMaskIsSafe(const char* value) {
  // Absolute values are refused: those that start with a separator or a drive letter.
  if (value[0] == 0 || isSeparator(value[0]) || hasDriveLetter(value)) return false;
  if (std::strchr(value, ':') != nullptr) return false;  // drives and streams
  const char* p = value;
  while (*p != 0) {
    const char* end = p;
    while (*end != 0 && !isSeparator(*end)) end = charNext(end);
    size_t n = static_cast<size_t>(end - p);
    if (n == 0) return false;  // empty component: "a\\b", a trailing separator
    // ".", ".." and names that the system reads as them ("...", ". .").
    bool dotsOnly = true;
    for (const char* q = p; q < end; ++q)
      if (*q != '.' && *q != ' ') dotsOnly = false;
    if (dotsOnly) return false;
    if (*end == 0) break;
    p = end + 1;
    if (*p == 0) return false;  // a trailing separator
  }
  return true;
}

bool pathIsInside(const char* full, const char* folder) {
  size_t n = std::strlen(folder);
  while (n > 0 && isSeparator(folder[n - 1])) --n;
  if (n == 0 || std::strlen(full) <= n + 1) return false;
  // The comparison ignores case and requires a separator right after the prefix, so C:\Destination
  // is not inside C:\Dest.
  if (compareNoCaseN(full, folder, static_cast<int>(n)) != 0 || !isSeparator(full[n])) return false;
  // Nothing after the folder may climb back out or name it again.
  for (const char* p = full + n + 1; *p != 0;) {
    const char* end = p;
    while (*end != 0 && !isSeparator(*end)) end = charNext(end);
    size_t len = static_cast<size_t>(end - p);
    if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (*end == 0) break;
    p = end + 1;
  }
  return true;
}

void runScript(void* dialog, const char* script, int pass) {
  if (script == nullptr) return;
  auto* name = new char[MaxLineSize];
  auto* value = new char[MaxLineSize];
  auto* fields = new char[FieldCount][MaxLineSize];
  SfxSettings& settings = sfxApp.settings;
  bool cut, equals;
  const char* p = script;
  while ((p = readScriptLine(p, name, value, MaxLineSize, &cut, &equals)) != nullptr) {
    const char* at = value;
    // Every line's value is split into six fields, which only Shortcut uses.
    for (int i = 0; i < FieldCount; ++i) at = nextField(at, fields[i]);
    switch (lookUp(name)) {
      case CmdDelete:
        if (pass == PassDelete) runDelete(value);
        break;
      case CmdText:
        if (pass == PassDialog) {
          // With "=" the value is the text; a Text line without "=" takes the block that follows
          // it.
          if (equals) {
            appendHtmlText(value);
          } else {
            char* block = readTextBlock(p);
            appendHtmlText(block);
            delete[] block;
          }
        }
        break;
      case CmdTitle:
        if (pass == PassDialog) scriptHost().setWindowTitle(dialog, value);
        break;
      case CmdPath:
        // A destination given on the command line takes precedence over Path.
        if (pass == PassDialog && settings.destination[0] == 0) runPath(dialog, value);
        break;
      case CmdSilent:
        // A silentMode of 1 is kept. A leading digit sets that level, and any other value sets 2.
        if (settings.silentMode != 1)
          settings.silentMode = (value[0] >= '0' && value[0] <= '9') ? value[0] - '0' : 2;
        break;
      case CmdOverwrite:
        // An empty value or 1 overwrites all, 0 clears both flags, and 2 skips existing files;
        // other values change nothing.
        if (value[0] == 0 || value[0] == '1') {
          runRecord.overwriteAll = true;
          runRecord.skipExisting = false;
        } else if (value[0] == '0') {
          runRecord.overwriteAll = runRecord.skipExisting = false;
        } else if (value[0] == '2') {
          runRecord.overwriteAll = false;
          runRecord.skipExisting = true;
        }
        break;
      case CmdSetup:
        if (pass == PassSetup) launchSetup(value, false);
        break;
      case CmdTempMode:
        if (pass == PassSettings) {
          settings.tempMode = true;
          // TempMode raises silentMode to 2 only when it was 0.
          if (settings.silentMode == 0) settings.silentMode = 2;
        } else if (pass == PassAfterLicense) {
          runTempModeQuestion(dialog, value);
        }
        break;
      case CmdLicense:
        if (pass == PassLicense) {
          if (value[0] != 0) scriptHost().setWindowTitle(dialog, value);
          delete[] sfxApp.licenseText;
          // The license block replaces any earlier one and starts on the line after this command.
          sfxApp.licenseText = readTextBlock(p);
        }
        break;
      case CmdPresetup:
        if (pass == PassPresetup) launchSetup(value, true);
        break;
      case CmdShortcut:
        // Read here; shortcut files are made by the shortcut writer.
        if (pass == PassShortcuts && shortcutHandler != nullptr) shortcutHandler(fields);
        break;
      case CmdSavePath:
        if (pass == PassSettings) settings.savePath = true;
        break;
      case CmdNone:
        break;
    }
  }
  delete[] fields;
  delete[] value;
  delete[] name;
}
