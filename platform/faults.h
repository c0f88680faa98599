// Where the file object and the containers report what went wrong. The
// run's error record installs a handler here and decides what each failure
// means for the run; without one, failures are ignored and a fatal one
// ends the process.
#pragma once

enum class Fault : int {
  Open,        // a file could not be opened
  Create,      // a file could not be created
  RetryWrite,  // a write failed: the handler answers true to try it again
  // Fatal: the handler ends the run.
  Read,
  Write,
  Seek,
  Close,
  Memory,  // a needed allocation failed (no name)
};

using FaultHandler = bool (*)(Fault fault, const char* name);
void setFaultHandler(FaultHandler handler);  // null: back to the default

// Reports a failure that the run may go on after; the handler's answer.
bool reportFault(Fault fault, const char* name);
// Reports a fatal failure; should the handler return, the process ends.
[[noreturn]] void fatalFault(Fault fault, const char* name);
[[noreturn]] inline void fatalOutOfMemory() { fatalFault(Fault::Memory, nullptr); }
