// The run's global state: settings from the command line and the script,
// and what the start dialog and the extraction share.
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
  void* mainDialog = nullptr;
  char* comment = nullptr;
  int commentLength = 0;
  char* htmlText = nullptr;
  char* licenseText = nullptr;
  char scriptPath[MaxPathSize] = {};
  int runState = 0;  // 0 running, 1 cancel requested or declined, 2 closed
  int failureCount = 0;
  bool installing = false;
  bool finishedWithErrors = false;
  bool finalState = false;
  bool textLogShown = false;
  bool tempDeclined = false;
  bool overwriteAll = false;
  bool skipExisting = false;
  char enteredPassword[MaxPasswordSize] = {};
  void* elevatedProcess = nullptr;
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

// Overwrites a secret so that the compiler cannot drop the stores.
void wipeSecret(void* data, size_t size);

// The command line with every password switch token removed, for programs
// that the run starts (they see it in the environment).
void commandLineWithoutPassword(const char* commandLine, char* out, size_t size);
