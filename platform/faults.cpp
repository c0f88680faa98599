#include "platform/faults.h"

#include "platform/diskfile.h"
#include "platform/os.h"

namespace {

FaultHandler handler = nullptr;

}  // namespace

void setFaultHandler(FaultHandler h) { handler = h; }

bool reportFault(Fault fault, const char* name) { return handler != nullptr && handler(fault, name); }

void fatalFault(Fault fault, const char* name) {
  if (handler != nullptr) handler(fault, name);
  // No run to report to: close the files (deleting those being created)
  // and end with a failure status.
  closeAllOpenFiles();
  os::exitProcess(1);
}
