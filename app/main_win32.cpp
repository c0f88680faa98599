// The module's entry: switches, environment, the run, and the exit code.
#include <windows.h>

#include <cstring>

#include "app/sfxapp.h"
#include "app/install.h"
#include "extract/error.h"
#include "extract/hooks.h"
#include "platform/text.h"

namespace {

// Until the start dialog takes over, lines go to the standard output when
// the module has one (tests read them there).
class ModuleInteraction final : public Interaction {
 public:
  void appendLogLine(bool isError, const char* text) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD written;
    if (isError) WriteFile(out, "error: ", 7, &written, nullptr);
    WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    WriteFile(out, "\r\n", 2, &written, nullptr);
  }
  void endProcess(int code) override { ExitProcess(static_cast<UINT>(code)); }
};

ModuleInteraction moduleInteraction;

void publishEnvironment(const char* commandLine) {
  size_t size = std::strlen(commandLine) + 1;
  auto* published = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (published == nullptr) return;
  commandLineWithoutPassword(commandLine, published, size);
  SetEnvironmentVariableA("sfxcmd", published);
  HeapFree(GetProcessHeap(), 0, published);
}

}  // namespace

[[noreturn]] void sfxMain() {
  setInteraction(&moduleInteraction);
  initDbcs();
  const char* commandLine = GetCommandLineA();
  if (commandLine != nullptr) {
    parseSwitches(commandLine, &sfxApp.settings);
    publishEnvironment(commandLine);
  }
  DWORD n = GetModuleFileNameA(nullptr, sfxApp.moduleName, MaxPathSize);
  if (n >= MaxPathSize) sfxApp.moduleName[MaxPathSize - 1] = 0;
  SetEnvironmentVariableA("sfxname", sfxApp.moduleName);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  sfxApp.instance = instance;
  sfxApp.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  sfxApp.sideBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(101));

  runInstallation();

  wipeSecret(sfxApp.enteredPassword, sizeof(sfxApp.enteredPassword));
  wipeSecret(sfxApp.settings.password, sizeof(sfxApp.settings.password));
  if (sfxApp.commentLength > 0) HeapFree(GetProcessHeap(), 0, sfxApp.comment);
  if (sfxApp.appIcon != nullptr) DestroyIcon(static_cast<HICON>(sfxApp.appIcon));
  if (sfxApp.sideBitmap != nullptr) DeleteObject(static_cast<HBITMAP>(sfxApp.sideBitmap));
  if (errorReporter.exitCode() == 0 && sfxApp.runState != 0) errorReporter.setExitCode(ExitUserBreak);
  sfxApp.runState = 2;
  ExitProcess(static_cast<UINT>(errorReporter.exitCode()));
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { sfxMain(); }
