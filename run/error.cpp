/*
 * Keeps the run's exit code and turns platform faults into reports. reset() clears the code and
 * installs recordFault as the fault handler; from then on a Fault from the file layer goes through
 * recordFault to the matching report method. Read, write, seek, close and memory reports end the
 * process through exit(), which closes the open files, lets the interaction show the final state
 * and then ends the process with the code.
 */
#include "run/error.h"

#include "platform/diskfile.h"
#include "platform/faults.h"
#include "platform/os.h"
#include "run/hooks.h"
#include "run/messages.h"

namespace {

// What the file object and the containers report becomes the run's record.
bool recordFault(Fault fault, const char* name) {
  // Read, write, seek, close and memory reports never return, so control never reaches the case
  // below them. Only RetryWrite yields a value; open and create failures return false after
  // logging.
  switch (fault) {
    case Fault::Open:
      errorReporter.reportOpenError(name);
      break;
    case Fault::Create:
      errorReporter.setExitCode(ExitCreate);
      errorReporter.reportCreateError(name);
      break;
    case Fault::RetryWrite:
      return errorReporter.askRetryWrite(name);
    case Fault::Read:
      errorReporter.reportReadError(name);
    case Fault::Write:
      errorReporter.reportWriteError(name);
    case Fault::Seek:
      errorReporter.reportSeekError(name);
    case Fault::Close:
      errorReporter.reportCloseError(name);
    case Fault::Memory:
      errorReporter.reportMemoryError();
  }
  return false;
}

}  // namespace

ErrorReporter errorReporter;

void ErrorReporter::reset() {
  exitCode_ = ExitSuccess;
  setFaultHandler(recordFault);
}

// Codes rank as follows: warning and user break replace only success, fatal replaces success or
// warning, and any other code always replaces. E.g. ExitCrc then ExitWarning leaves 3, while
// ExitWarning then ExitFatal gives 2.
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

// The last error is saved around the question so that the dialog's own system calls do not change
// the code a caller reads after a declined retry.
bool ErrorReporter::askRetryWrite(const char* name) {
  char text[1280];
  formatText(text, sizeof(text), getMessageText(MsgWriteError), name);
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
