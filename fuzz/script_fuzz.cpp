// libFuzzer target for the installation script: every pass of the script
// reader over the input as the archive comment would give it, with a host
// that does nothing (no program is started, no file is touched).
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/install.h"
#include "app/script.h"
#include "app/sfxapp.h"
#include "run/runrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  for (int pass : {PassDialog, PassLicense, PassAfterLicense, PassSettings, PassPresetup, PassDelete, PassSetup,
                   PassShortcuts}) {
    sfxApp.resetForTest();
    runRecord = RunRecord{};
    runScript(nullptr, text.data(), pass);
    releaseRunTexts();  // the texts the dialog pass keeps for the dialog
  }
  // Line by line with a small buffer, as the dialog texts are read.
  char name[64], value[64];
  bool cut = false, equals = false;
  const char* p = text.data();
  for (int lines = 0; p != nullptr && lines < 100000; ++lines)
    p = readScriptLine(p, name, value, sizeof(name), &cut, &equals);
  return 0;
}
