// What the extraction asks of whoever runs it: the module answers with its
// dialogs, zekpack with the console, tests with a recording double.
#pragma once
#include "platform/types.h"

class Interaction {
 public:
  virtual ~Interaction() = default;
  // One line of the run's log; error lines are shown in bold red.
  virtual void appendLogLine(bool isError, const char* text) = 0;
  // The write-error question; true for Retry.
  virtual bool askRetryWrite(const char* text) { (void)text; return false; }
  // The password prompt: fills password (size bytes); false or empty: cancelled.
  virtual bool askPassword(int purpose, const char* archiveName, char* password, int size) {
    (void)purpose, (void)archiveName, (void)password, (void)size;
    return false;
  }
  // The replace question for an existing file (name may be changed for a
  // rename): 1 Yes, 2 No, 3 Yes to all, 4 Rename, 5 Cancel, 6 No to all,
  // -4 a rename that was cancelled (ask again), anything else: no answer
  // (the question could not be shown).
  virtual int askReplace(char* name, uint64_t newSize, uint32_t newTime, bool isFolder) {
    (void)name, (void)newSize, (void)newTime, (void)isFolder;
    return 2;
  }
  // The next-volume prompt: shows name (a buffer of size bytes) and lets the
  // user change it; true for OK (try the name as it now stands).
  virtual bool askNextVolume(char* name, int size) {
    (void)name, (void)size;
    return false;
  }
  // Keeps the interface alive during long work; acts on a cancel request.
  virtual void pollMessages() {}
  // Handles one pending interface message.
  virtual void pumpOneMessage() {}
  // Progress of the whole run, 0..100.
  virtual void setProgress(int percent) { (void)percent; }
  // Shows the final state after a fatal error; returns once it was seen.
  virtual void showFinalState() {}
  // Ends the process with the code.
  [[noreturn]] virtual void endProcess(int code);
};

// The interaction in force; a default that writes to the standard error.
Interaction& interaction();
void setInteraction(Interaction* hooks);
