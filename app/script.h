// The installation script of the archive comment: lines of name=value,
// read in passes at fixed moments of the installation.
#pragma once
#include "app/scripthost.h"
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
