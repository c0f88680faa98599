// The state of the run that every layer may read and change: whether the
// run goes on, how many failures were shown, the answers given for all
// files, the password typed, and the window that owns prompts and the log.
#pragma once
#include "platform/types.h"

struct RunRecord {
  int runState = 0;  // 0 running, 1 cancel requested or declined, 2 closed
  int failureCount = 0;  // error lines shown plus failed access checks
  bool overwriteAll = false;
  bool skipExisting = false;
  char enteredPassword[MaxPasswordSize] = {};
  // Where a typed password is also kept for the rest of the run (the
  // module's password setting); null: nowhere.
  char* passwordSetting = nullptr;
  void* mainDialog = nullptr;  // the start dialog while it exists
  bool textLogShown = false;   // its text window has become the log

  // Back to the state at process start (tests).
  void resetForTest() { *this = RunRecord{}; }
};

extern RunRecord runRecord;
