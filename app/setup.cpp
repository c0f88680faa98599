/*
 * Starts the programs named by Setup and Presetup script commands and manages a numbered temporary
 * folder inside the system's temporary folder. launchSetup splits the command with
 * splitSetupCommand, turns the file into a full path, and starts it through the script host. In
 * temporary mode, or for Presetup, it hides the main dialog while it waits. chooseTempFolder only
 * looks for a free name. createTempFolder makes the folder and records it in madeTempFolder, which
 * createdTempFolder reports and removeTempFolder deletes and then clears. Both searches walk the
 * same prefix-plus-number sequence from tempName.
 */
#include "app/setup.h"

#include <cstring>

#include "app/scripthost.h"
#include "app/sfxapp.h"
#include "platform/filesys.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/messages.h"
#include "run/runrecord.h"

namespace {

// launchSetup returns without starting anything when the command is this long or longer.
constexpr size_t MaxSetupCommand = 1014;
// Both searches give up once numbers 0 to 99999 are all taken.
constexpr int MaxTempNumber = 100000;
const char TempPrefix[] = "ZekSFX";

// Empty when no folder was made in this run, so removeTempFolder deletes nothing then.
char madeTempFolder[MaxPathSize];

// Used by splitSetupCommand to decide whether the text before a '/' is a file name.
bool existingFile(const char* name) {
  uint32_t a = os::getAttributes(name, nullptr);
  return a != AttrMissing && (a & AttrDirectory) == 0;
}

// "%s%s%d" from the temporary folder, the prefix and n; false when it does
// not fit.
bool tempName(const char* folder, int n, char* out, size_t size) {
  // sizeof(TempPrefix) counts the prefix plus one byte, and the 12 extra bytes leave room for any
  // int's digits, its sign and the terminator.
  if (std::strlen(folder) + sizeof(TempPrefix) + 12 > size) return false;
  formatText(out, static_cast<int>(size), "%s%s%d", folder, TempPrefix, n);
  return true;
}

bool systemTempFolder(char* folder, size_t size) {
  if (!scriptHost().tempFolder(folder, static_cast<int>(size))) return false;
  // Terminates at the last byte in case the host filled the buffer, and treats an empty result as
  // failure.
  folder[size - 1] = 0;
  if (folder[0] == 0) return false;
  // The trailing backslash lets tempName put the prefix straight after the folder.
  appendBackslash(folder, size);
  return true;
}

}  // namespace

void splitSetupCommand(char* command, char** file, char** parameters) {
  *file = command[0] == '"' ? command + 1 : command;
  *parameters = nullptr;
  for (char* p = command; *p != 0; p = charNext(p)) {
    // A quoted stretch is skipped whole, and its closing quote becomes a space so the next check
    // ends the file name there. "\"a b.exe\" /q" gives file "a b.exe", and parameters start right
    // after the former quote. A quote with no partner is treated as an ordinary character.
    if (*p == '"') {
      char* close = std::strchr(p + 1, '"');
      if (close == nullptr) continue;
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      return;
    }
    // A switch written straight after the file name ("setup.exe/S"): it
    // begins the parameters when what comes before it names a file.
    char* next = charNext(p);
    // The p >= *file test skips the opening quote. For "setup.exe/S", where setup.exe exists, the
    // file becomes "setup.exe" and the parameters become "/S".
    if (*next == '/' && p >= *file) {
      char saved = *next;
      *next = 0;
      bool isFile = existingFile(*file);
      *next = saved;
      if (isFile) {
        // Moves the parameters one place on to make room for the end of
        // the file name.
        size_t rest = std::strlen(next);
        std::memmove(next + 1, next, rest + 1);
        *next = 0;
        *parameters = next + 1;
        return;
      }
    }
  }
}

void launchSetup(char* command, bool isPresetup) {
  size_t length = std::strlen(command);
  if (length >= MaxSetupCommand) return;
  char* file;
  char* parameters;
  splitSetupCommand(command, &file, &parameters);
  // A non-empty setupParameters setting replaces whatever parameters the command carried.
  if (sfxApp.settings.setupParameters[0] != 0) parameters = sfxApp.settings.setupParameters;
  // An .inf file is started with the Install verb; every other file uses the default verb.
  const char* verb = extensionIs(file, "inf") ? "Install" : nullptr;

  char full[MaxPathSize];
  const char* target = file;
  bool exists = os::getAttributes(file, nullptr) != AttrMissing;
  if (exists && os::fullPathName(file, full, sizeof(full))) target = full;
  // A missing Presetup file is skipped unless adding ".exe" names an existing file; the start
  // still uses the name without ".exe".
  if (isPresetup && !exists) {
    char withExe[MaxPathSize];
    if (std::strlen(file) + 5 > sizeof(withExe)) return;
    copyBounded(withExe, file, sizeof(withExe));
    std::strcat(withExe, ".exe");
    if (os::getAttributes(withExe, nullptr) == AttrMissing) return;
  }

  ScriptHost& host = scriptHost();
  void* process = nullptr;
  // The first attempt runs with the shell's error UI suppressed. Only when it fails is the command
  // started again with the error UI allowed.
  if (!host.startProgram(target, parameters, verb, true, &process)) {
    if (!host.startProgram(command, parameters, verb, false, &process)) return;
  }
  bool hidden = false;
  if (sfxApp.settings.tempMode || isPresetup) {
    hidden = host.hideWindow(runRecord.mainDialog);
    host.waitForProgram(process);
  }
  host.closeProgram(process);
  if (!extensionIs(target, "exe")) {
    // The wait is 200 ms for Presetup, 7000 ms in temporary mode, and 1000 ms otherwise.
    int pause = isPresetup ? 200 : (sfxApp.settings.tempMode ? 7000 : 1000);
    host.pause(pause);
  }
  if (hidden) host.showWindow(runRecord.mainDialog);
}

// Returns the first free name, for example the prefix plus 0 when nothing exists yet; out is empty
// on failure. createTempFolder searches again, because the name may be taken by then.
bool chooseTempFolder(char* out, size_t size) {
  char folder[MaxPathSize];
  out[0] = 0;
  if (!systemTempFolder(folder, sizeof(folder))) return false;
  for (int n = 0; n < MaxTempNumber; ++n) {
    if (!tempName(folder, n, out, size)) return false;
    if (os::getAttributes(out, nullptr) == AttrMissing) return true;
  }
  out[0] = 0;
  return false;
}

bool createTempFolder(char* destination) {
  char folder[MaxPathSize];
  char name[MaxPathSize];
  if (!systemTempFolder(folder, sizeof(folder))) return false;
  for (int n = 0; n < MaxTempNumber; ++n) {
    if (!tempName(folder, n, name, sizeof(name))) return false;
    // Only a folder that did not exist before is ours to remove later.
    if (os::createDirectory(name, nullptr)) {
      copyBounded(madeTempFolder, name, sizeof(madeTempFolder));
      copyBounded(destination, name, MaxPathSize);
      return true;
    }
    // A failed create whose name still does not exist is not a name clash, so further numbers
    // would not help.
    if (os::getAttributes(name, nullptr) == AttrMissing) return false;
  }
  return false;
}

const char* createdTempFolder() { return madeTempFolder; }

void removeTempFolder() {
  // Nothing is deleted when the user declined temporary mode or when no folder was made.
  if (sfxApp.tempDeclined || madeTempFolder[0] == 0) return;
  char parent[MaxPathSize];
  copyBounded(parent, madeTempFolder, sizeof(parent));
  cutToFolder(parent);
  // Leave the folder before it goes; the parent is the temporary folder.
  os::setCurrentDirectory(parent, nullptr);
  scriptHost().deleteTree(madeTempFolder);
  // Cleared so that a second call does nothing.
  madeTempFolder[0] = 0;
}

void resetTempFolder() { madeTempFolder[0] = 0; }
