// The installation script of the archive comment: lines of name=value,
// read in passes at fixed moments of the installation.
#pragma once
#include "platform/types.h"

enum ScriptPass : int {
  PassDialog = 0,
  PassAfterLicense = 1,
  PassDelete = 2,
  PassLicense = 3,
  PassSetup = 4,
  PassPresetup = 5,
  PassShortcuts = 6,
  PassSettings = 7,
};

constexpr int TextBlockSize = 65536;
constexpr int TempQuestionSize = 2048;

// What the script needs from the system and the dialogs. The module's
// implementation lives in app/*_win32.cpp; tests install a double. The base
// class does nothing and reports failure.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Expands %name% variables into out (size bytes); false when the result
  // does not fit (out then holds the text unexpanded, cut to fit).
  virtual bool expandEnvironment(const char* text, char* out, int size);
  // The system's program folder; false when it is not known.
  virtual bool programFilesFolder(char* out, int size) { (void)out, (void)size; return false; }
  // The remembered destinations (one string value per script path).
  virtual bool readSavedDestination(const char* valueName, char* out, int size) {
    (void)valueName, (void)out, (void)size;
    return false;
  }
  virtual void writeSavedDestination(const char* valueName, const char* destination) {
    (void)valueName, (void)destination;
  }
  virtual bool tempFolder(char* out, int size) { (void)out, (void)size; return false; }
  virtual bool currentFolder(char* out, int size) { (void)out, (void)size; return false; }
  // The temporary-mode question; true for Yes.
  virtual bool askYesNo(void* owner, const char* text, const char* title) {
    (void)owner, (void)text, (void)title;
    return true;
  }
  virtual void endDialog(void* dialog, int result) { (void)dialog, (void)result; }
  virtual void setWindowTitle(void* window, const char* title) { (void)window, (void)title; }
  // The destination box of the start dialog: its text, and one more entry
  // in its list.
  virtual void setDestinationText(void* dialog, const char* path) { (void)dialog, (void)path; }
  virtual void addDestinationChoice(void* dialog, const char* path) { (void)dialog, (void)path; }
  // Deletes a folder with everything in it.
  virtual bool deleteTree(const char* folder) { (void)folder; return false; }
  // Marks a file for deletion at the next restart.
  virtual void deleteAtRestart(const char* name) { (void)name; }
  // Program start (Setup, Presetup). process receives a handle or null.
  virtual bool startProgram(const char* file, const char* parameters, const char* verb, bool quiet,
                            void** process) {
    (void)file, (void)parameters, (void)verb, (void)quiet, (void)process;
    return false;
  }
  virtual void waitForProgram(void* process) { (void)process; }
  virtual void closeProgram(void* process) { (void)process; }
  // Hides the dialog when it is visible; true when it was hidden.
  virtual bool hideWindow(void* window) { (void)window; return false; }
  virtual void showWindow(void* window) { (void)window; }
  virtual void pause(int milliseconds) { (void)milliseconds; }
};

ScriptHost& scriptHost();
void setScriptHost(ScriptHost* host);  // null: the do-nothing base

// Reads one line. With a value buffer the line is split at its first "="
// into name and value (environment variables of the value expanded);
// without one the whole line is the name. Buffers are size bytes; a longer
// line is cut at size-1 characters and its rest is the next line. Returns
// the position after the line, or null at the end of the text.
const char* readScriptLine(const char* text, char* name, char* value, int size, bool* lineCut,
                           bool* sawEquals);
// Copies one comma-separated field (at most MaxLineSize-1 characters) and
// returns where the next one starts, or null when there is none.
const char* nextField(const char* value, char* field);
// Reads a text block ("{" ... "}") that follows a command line; the result
// (TextBlockSize bytes, terminated) is the caller's to free with delete[].
char* readTextBlock(const char* text);
// "\\" becomes "\", "\n" a line feed; in place.
void unescapeQuestion(char* text);
void appendBackslash(char* path, size_t size);

// Splits a TempMode value into the question and its title (fields, or
// "question@title" when the value holds no comma).
void splitTempQuestion(const char* value, char* question, int questionSize, char* title, int titleSize);

// The registry value name of a script path: ":" "\" "/" become "%".
void savedDestinationName(const char* scriptPath, char* out, size_t size);
void loadSavedDestination(char* path);  // MaxPathSize bytes
void saveDestination(const char* destination);

// Resolves a Path value to the destination (MaxPathSize bytes); false when
// the value is too long.
bool resolveScriptPath(const char* value, char* path);

// True when a Delete value may be used: relative, without drive, stream,
// "." or ".." components.
bool deleteMaskIsSafe(const char* value);
// True when full is strictly inside folder (both full paths).
bool pathIsInside(const char* full, const char* folder);

// Performs the commands of one pass; dialog may be null, script may be null.
void runScript(void* dialog, const char* script, int pass);

// Shortcut commands are read but not performed yet; this receives their six
// fields when set (tests).
using ShortcutHandler = void (*)(char fields[6][MaxLineSize]);
void setShortcutHandler(ShortcutHandler handler);
