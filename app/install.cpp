#include "app/install.h"

#include "app/sfxapp.h"
#include "archive/reader.h"
#include "extract/error.h"
#include "ui/messages.h"

// Walks every block of the module's archive, checking each header.
void runInstallation() {
  errorReporter.reset();
  ArchiveReader archive;
  if (!archive.openReporting(sfxApp.moduleName, nullptr)) {
    errorReporter.setExitCode(ExitOpen);
    return;
  }
  if (!archive.verifyArchive(true)) {
    reportError(sfxApp.moduleName, getMessageText(MsgUnknownFormat));
    errorReporter.setExitCode(ExitFatal);
    return;
  }
  while (archive.readBlock() != 0) {
    if (archive.lastBlockType == EndArchiveBlock) break;
    archive.skipToNextBlock();
  }
}
