// The module's entry: switches, environment, the start dialog, and the
// exit code.
#include <windows.h>

#include <cstring>

#include "app/install.h"
#include "app/sfxapp.h"
#include "app/shortcut.h"
#include "app/startdialog.h"
#include "crypt/cipher.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/hooks.h"
#include "run/runrecord.h"
#include "ui/htmlview_win32.h"
#include "ui/translate_win32.h"
#include "ui/window_win32.h"

namespace {

// Publishes the command line as the sfxcmd variable with any password taken out. The heap copy is
// sized like the original command line. If the allocation fails, nothing is published.
void publishEnvironment(const char* commandLine) {
  size_t size = std::strlen(commandLine) + 1;
  auto* published = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (published == nullptr) return;
  commandLineWithoutPassword(commandLine, published, size);
  SetEnvironmentVariableA("sfxcmd", published);
  HeapFree(GetProcessHeap(), 0, published);
}

}  // namespace

#ifdef ZEK_TEST_PACE_MS
void scanForTestSecret();
#endif

// Waits for a process to end; pending messages of this thread are removed
// meanwhile (not handled), so that nothing waits on this one.
void waitForProcess(void* process) {
  MSG message;
  while (WaitForSingleObject(static_cast<HANDLE>(process), 10) == WAIT_TIMEOUT)
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
}

// Runs the whole program and ends the process itself, so WinMain never returns. Switches are
// parsed before the handed-over password is taken and before the translation loads. The views are
// set up before the start dialog and released after it, and the secrets are wiped before the exit
// code is chosen.
[[noreturn]] void sfxMain() {
  setInteraction(windowInteraction(showFinalState));
  errorReporter.reset();
  runRecord.passwordSetting = sfxApp.settings.password;
  setShortcutHandler(makeShortcut);
  initDbcs();
  const char* commandLine = GetCommandLineA();
  if (commandLine != nullptr) {
    parseSwitches(commandLine, &sfxApp.settings);
    publishEnvironment(commandLine);
  }
  takeHandedOverPassword();
  // GetModuleFileNameA returns the buffer size when it cuts the path, so in that case the last
  // byte is forced to zero.
  DWORD n = GetModuleFileNameA(nullptr, sfxApp.moduleName, MaxPathSize);
  if (n >= MaxPathSize) sfxApp.moduleName[MaxPathSize - 1] = 0;
  SetEnvironmentVariableA("sfxname", sfxApp.moduleName);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  sfxApp.instance = instance;
  sfxApp.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  sfxApp.sideBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(101));
  initUiModules();
  loadTranslation(sfxApp.moduleName);
  // Both views live in this stack frame. sfxApp holds their addresses only until they are released
  // below, before ExitProcess.
  HtmlView startView, licenseView;
  sfxApp.startView = &startView;
  sfxApp.licenseView = &licenseView;
  setLogView(&startView);

  runStartDialog();
  flushLog();

  // The log view is detached before the view it points at is released.
  setLogView(nullptr);
  startView.release();
  licenseView.release();
  releaseUiModules();
  if (sfxApp.settings.tempMode) cleanUpTempFolder();
  wipeSecret(runRecord.enteredPassword, sizeof(runRecord.enteredPassword));
  wipeSecret(sfxApp.settings.password, sizeof(sfxApp.settings.password));
  wipeKeyCache();
  releaseRunTexts();
  if (sfxApp.appIcon != nullptr) DestroyIcon(static_cast<HICON>(sfxApp.appIcon));
  if (sfxApp.sideBitmap != nullptr) DeleteObject(static_cast<HBITMAP>(sfxApp.sideBitmap));
  // A nonzero runState with no error code yet means the run ended early; for example, a declined
  // temporary-folder question sets it to 1. Such a run is reported as a user break, and then 2 is
  // stored.
  if (errorReporter.exitCode() == 0 && runRecord.runState != 0) errorReporter.setExitCode(ExitUserBreak);
  runRecord.runState = 2;
  auto exitCode = static_cast<DWORD>(errorReporter.exitCode());
  if (sfxApp.elevatedProcess != nullptr) {
    // The copy with raised rights did the installing: its result is the
    // result of the run.
    auto copy = static_cast<HANDLE>(sfxApp.elevatedProcess);
    waitForProcess(copy);
    DWORD code = 0;
    // STILL_ACTIVE is never taken as the result; in that case this process keeps its own code.
    if (GetExitCodeProcess(copy, &code) && code != STILL_ACTIVE) exitCode = code;
    CloseHandle(copy);
  }
  releasePasswordHandoff(static_cast<HANDLE>(sfxApp.passwordHandoff));
#ifdef ZEK_TEST_PACE_MS
  scanForTestSecret();  // the test build's look for passwords left behind
#endif
  // ExitProcess does not return, which the [[noreturn]] declaration relies on.
  ExitProcess(exitCode);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { sfxMain(); }
