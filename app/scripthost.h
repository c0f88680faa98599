// What the installation run needs from the system and the dialogs: the
// script commands and the setup launch call it, the module implements it
// in app/*_win32.cpp, and tests install a double.
#pragma once
#include "platform/types.h"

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
  // Shortcuts: the path of a shell folder (by its id), one link file
  // written by the shell's link object, and the shell told of a folder's
  // new content.
  virtual bool specialFolder(int id, char* out, int size) { (void)id, (void)out, (void)size; return false; }
  virtual bool createShellLink(const char* target, const char* link, const char* description,
                               const char* arguments, const char* icon) {
    (void)target, (void)link, (void)description, (void)arguments, (void)icon;
    return false;
  }
  virtual void folderChanged(const char* folder) { (void)folder; }
};

ScriptHost& scriptHost();
void setScriptHost(ScriptHost* host);  // null: the do-nothing base
