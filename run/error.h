// The one record of how the run is going, and the fatal exit.
#pragma once
#include "platform/types.h"

enum ExitCode : int {
  ExitSuccess = 0,
  ExitWarning = 1,
  ExitFatal = 2,
  ExitCrc = 3,
  ExitWrite = 5,
  ExitOpen = 6,
  ExitMemory = 8,
  ExitCreate = 9,
  ExitUserBreak = 255,
};

// reset() also installs the record as the platform's fault handler, so
// that failures of the file object and failed allocations reach it: every
// program calls it before its first file operation.
class ErrorReporter {
 public:
  void reset();
  void setExitCode(int code);
  int exitCode() const { return exitCode_; }
  [[noreturn]] void exit(int code);

  [[noreturn]] void reportMemoryError();
  void reportOpenError(const char* name);
  void reportCreateError(const char* name);
  [[noreturn]] void reportReadError(const char* name);
  [[noreturn]] void reportWriteError(const char* name);
  bool askRetryWrite(const char* name);
  [[noreturn]] void reportSeekError(const char* name);
  [[noreturn]] void reportCloseError(const char* name);

 private:
  int exitCode_ = ExitSuccess;
};

extern ErrorReporter errorReporter;
