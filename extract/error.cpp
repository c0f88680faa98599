/*
 * Keeps the process exit code under a precedence rule and reports file and memory failures; the
 * read, write, seek, close and memory failures end the process through exit.
 */
#include "extract/error.h"

#include "extract/hooks.h"
#include "platform/diskfile.h"
#include "platform/os.h"
#include "ui/messages.h"

ErrorReporter errorReporter;

void fatalOutOfMemory() { errorReporter.reportMemoryError(); }

// Warning and user break replace only success, and fatal replaces only success or a warning; every
// other code overwrites. So warning then CRC gives CRC, and CRC then fatal keeps CRC.
void ErrorReporter::setExitCode(int code) {
  switch (code) {
    case ExitWarning:
    case ExitUserBreak:
      if (exitCode_ == ExitSuccess) exitCode_ = code;
      break;
    case ExitFatal:
      if (exitCode_ == ExitSuccess || exitCode_ == ExitWarning) exitCode_ = code;
      break;
    default:
      exitCode_ = code;
      break;
  }
}

// Records the code, closes the open files and lets the interface finish before the process exits.
void ErrorReporter::exit(int code) {
  setExitCode(code);
  closeAllOpenFiles();
  interaction().showFinalState();
  interaction().endProcess(code);
  os::exitProcess(code);  // in case a hook returns
}

void ErrorReporter::reportMemoryError() {
  logError(getMessageText(MsgNotEnoughMemory));
  exit(ExitMemory);
}

void ErrorReporter::reportOpenError(const char* name) {
  reportError(nullptr, getMessageText(MsgCannotOpen), name);
}

void ErrorReporter::reportCreateError(const char* name) {
  reportError(nullptr, getMessageText(MsgCannotCreate), name);
}

void ErrorReporter::reportReadError(const char* name) {
  reportError(nullptr, getMessageText(MsgReadError), name);
  exit(ExitFatal);
}

void ErrorReporter::reportWriteError(const char* name) {
  reportError(nullptr, getMessageText(MsgWriteError), name);
  exit(ExitWrite);
}

bool ErrorReporter::askRetryWrite(const char* name) {
  char text[1280];
  formatText(text, sizeof(text), getMessageText(MsgWriteError), name);
  // The prompt's own system calls could change the last error, so it is restored for the caller.
  uint32_t saved = os::lastError();
  bool retry = interaction().askRetryWrite(text);
  os::setLastError(saved);
  return retry;
}

void ErrorReporter::reportSeekError(const char* name) {
  (void)name;
  exit(ExitFatal);
}

void ErrorReporter::reportCloseError(const char* name) {
  (void)name;
  reportError(nullptr, getMessageText(MsgFileCloseError));
  exit(ExitFatal);
}
