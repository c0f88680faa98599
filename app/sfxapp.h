// The run's global state: settings from the command line and the script,
// and what the start dialog and the installation flow share. What the
// lower layers read and change as well (run state, failure count, answers
// for all files, the typed password, the dialog) is in runRecord.
#pragma once
#include "platform/types.h"

struct SfxSettings {
  int silentMode = 0;  // 0 interactive, 1 hidden, 2..9 shown and started by itself
  bool silentFromCommandLine = false;
  bool elevatedRun = false;
  char destination[MaxPathSize] = {};
  char setupParameters[MaxPathSize] = {};
  char password[MaxPasswordSize] = {};
  bool passwordFromCommandLine = false;
  char passwordHandoff[64] = {};  // -el:NAME: the shared memory that holds the password
  bool tempMode = false;
  bool savePath = false;
};

class HtmlView;

struct SfxApp {
  SfxSettings settings;
  char moduleName[MaxPathSize] = {};
  void* instance = nullptr;
  void* appIcon = nullptr;
  void* sideBitmap = nullptr;
  char* comment = nullptr;
  int commentLength = 0;
  char* htmlText = nullptr;
  char* licenseText = nullptr;
  char scriptPath[MaxPathSize] = {};
  bool installing = false;
  bool finishedWithErrors = false;
  bool finalState = false;
  bool tempDeclined = false;
  void* elevatedProcess = nullptr;
  void* passwordHandoff = nullptr;  // kept until the elevated copy has ended
  HtmlView* startView = nullptr;
  HtmlView* licenseView = nullptr;

  // Back to the state at process start (tests).
  void resetForTest() { *this = SfxApp{}; }
};

extern SfxApp sfxApp;

// Fills the settings from the command line (the first token is the
// program's own name and is skipped).
void parseSwitches(const char* commandLine, SfxSettings* settings);

// Waits for a started process to end, taking pending window messages of
// this thread off the queue meanwhile (not handled).
void waitForProcess(void* process);

// The command line with every password switch token removed, for programs
// that the run starts (they see it in the environment).
void commandLineWithoutPassword(const char* commandLine, char* out, size_t size);
