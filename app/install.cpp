#include "app/install.h"

#include "app/sfxapp.h"
#include "archive/reader.h"
#include "extract/engine.h"
#include "extract/error.h"
#include "platform/filesys.h"
#include "platform/text.h"
#include "ui/messages.h"

// Extracts the module's archive into the destination (the -d switch, or
// the current folder).
void runInstallation() {
  errorReporter.reset();
  {
    // The archive is read once before extraction (for its comment); a file
    // without an archive is reported here.
    ArchiveReader archive;
    archive.open(sfxApp.moduleName, nullptr);
  }
  errorReporter.reset();
  const char* destination = sfxApp.settings.destination;
  if (destination[0] != 0) {
    createFolders(destination, nullptr, false);
    if (!os::setCurrentDirectory(destination, nullptr)) {
      reportError(nullptr, "%s: %s", destination, getMessageText(MsgFolderNotAccessible));
      errorReporter.setExitCode(ExitWarning);
      return;
    }
  }
  ExtractOptions options;
  copyBounded(options.command, "X", sizeof(options.command));
  options.addFileMask("*");
  options.addArchive(sfxApp.moduleName);
  options.ntSecurity = true;
  options.createdTimeMode = 4;
  options.accessedTimeMode = 4;
  copyBounded(options.password, sfxApp.settings.password, sizeof(options.password));
  ExtractEngine engine;
  engine.extractAll(options);
}
