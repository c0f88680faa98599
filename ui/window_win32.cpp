#include "ui/window_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <cstring>

#include "crypt/cipher.h"
#include "platform/secret.h"
#include "run/error.h"
#include "run/hooks.h"
#include "run/messages.h"
#include "run/runrecord.h"
#include "ui/htmlview_win32.h"
#include "ui/prompts_win32.h"

namespace {

enum : int { IdText = 103, IdProgress = 104 };

HMODULE richEdit1 = nullptr;
HMODULE richEdit2 = nullptr;
IMalloc* shellAllocator = nullptr;
HtmlView* logView = nullptr;

void writeStdout(bool isError, const char* text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written;
  if (isError) WriteFile(out, "error: ", 7, &written, nullptr);
  WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  WriteFile(out, "\r\n", 2, &written, nullptr);
}

void setLineFormat(HWND control, bool isError, bool restore) {
  CHARFORMATA format;
  std::memset(&format, 0, sizeof(format));
  format.cbSize = sizeof(format);
  SendMessageA(control, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (isError) {
    format.dwMask |= CFM_COLOR;
    if (restore) {
      format.dwEffects |= CFE_AUTOCOLOR;
      format.dwEffects &= ~CFE_BOLD;
    } else {
      format.dwEffects &= ~CFE_AUTOCOLOR;
      format.dwEffects |= CFE_BOLD;
      format.crTextColor = RGB(160, 0, 0);
    }
  }
  SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void appendToTextWindow(bool isError, const char* text) {
  auto dialog = static_cast<HWND>(runRecord.mainDialog);
  if (dialog == nullptr) return;
  HWND control = GetDlgItem(dialog, IdText);
  if (control == nullptr) return;
  if (!runRecord.textLogShown) {
    // The first line turns the text window into the log.
    if (logView != nullptr) logView->destroy();
    ShowWindow(control, SW_SHOW);
    SetWindowTextA(control, "");
    runRecord.textLogShown = true;
  }
  SendMessageA(control, EM_SETSEL, 100000000, 100000000);
  setLineFormat(control, isError, false);
  SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(control, EM_SETSEL, 100000000, 100000000);
  if (isError) setLineFormat(control, true, true);
  SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
  SendMessageA(control, EM_SCROLLCARET, 0, 0);
}

// Log lines wait here and reach the window and the standard output
// together, a few times a second: a rich-edit control lays out its whole
// text again for every insertion, so a line at a time costs more the longer
// the log is. Error lines go out at once, in their own format.
char pendingLines[16384];
size_t pendingLength = 0;
DWORD lastFlush = 0;
constexpr DWORD FlushInterval = 100;  // ms
DWORD lastLook = 0;
constexpr DWORD LookInterval = 20;  // ms: a look at the queue per file costs more than the file

// Whether the window queue is due for a look (the clock is shared by the
// per-file and the data-path calls).
bool lookIsDue(DWORD now) {
  if (now - lastLook < LookInterval) return false;
  lastLook = now;
  return true;
}

void queueLogLine(const char* text) {
  size_t length = std::strlen(text);
  if (pendingLength + length + 2 >= sizeof(pendingLines)) flushLog();
  if (length + 2 >= sizeof(pendingLines)) {
    writeStdout(false, text);
    appendToTextWindow(false, text);
    return;
  }
  std::memcpy(pendingLines + pendingLength, text, length);
  std::memcpy(pendingLines + pendingLength + length, "\r\n", 2);
  pendingLength += length + 2;
  if (GetTickCount() - lastFlush >= FlushInterval) flushLog();
}

class WindowInteraction final : public Interaction {
 public:
  void appendLogLine(bool isError, const char* text) override {
    if (!isError) {
      queueLogLine(text);
      return;
    }
    flushLog();
    writeStdout(isError, text);
    appendToTextWindow(isError, text);
  }
  bool askPassword(int purpose, const char* archiveName, char* password, int size) override {
    flushLog();
    return showPasswordPrompt(purpose, archiveName, password, size);
  }
  // A failed write: Retry tries it again (after the user made room),
  // Cancel ends the run as a write error.
  bool askRetryWrite(const char* text) override {
    flushLog();
    return MessageBoxA(static_cast<HWND>(runRecord.mainDialog), text, getMessageText(MsgError),
                       MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
  }
  bool askNextVolume(char* name, int size) override {
    (void)size;
    flushLog();
    return showNextVolumePrompt(name);
  }
  int askReplace(char* name, uint64_t newSize, uint32_t newTime, bool isFolder) override {
    (void)isFolder;
    flushLog();
    return showReplacePrompt(name, newSize, newTime);
  }
  void pollMessages() override {
#ifdef ZEK_TEST_PACE_MS
    // The paced test build: each read and write of the data path waits.
    Sleep(ZEK_TEST_PACE_MS);
#endif
    ::pollMessages();
  }
  // Called for every file: the queue is looked at on a clock, so that a
  // run of small files does not become a run of message round trips.
  void pumpOneMessage() override {
    if (lookIsDue(GetTickCount())) ::pumpOneMessage();
  }
  void setProgress(int percent) override {
    auto dialog = static_cast<HWND>(runRecord.mainDialog);
    if (dialog != nullptr) SendDlgItemMessageA(dialog, IdProgress, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  }
  void showFinalState() override {
    flushLog();
    if (finalState != nullptr) finalState();
  }
  void endProcess(int code) override {
    flushLog();
    // An early end (fatal error, Cancel during extraction) skips the
    // clean-up of the entry: the passwords are wiped here as well.
    wipeSecret(runRecord.enteredPassword, sizeof(runRecord.enteredPassword));
    if (runRecord.passwordSetting != nullptr) wipeSecret(runRecord.passwordSetting, MaxPasswordSize);
    wipeKeyCache();
    ExitProcess(static_cast<UINT>(code));
  }

  void (*finalState)() = nullptr;
};

WindowInteraction interactionInstance;

void dispatch(MSG& message) {
  auto dialog = static_cast<HWND>(runRecord.mainDialog);
  if (dialog != nullptr && IsDialogMessageA(dialog, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

}  // namespace

void flushLog() {
  if (pendingLength == 0) return;
  // The lines are joined already; the last line break is added on output.
  pendingLines[pendingLength - 2] = 0;
  pendingLength = 0;
  writeStdout(false, pendingLines);
  appendToTextWindow(false, pendingLines);
  lastFlush = GetTickCount();
}

Interaction* windowInteraction(void (*showFinalState)()) {
  interactionInstance.finalState = showFinalState;
  return &interactionInstance;
}

void setLogView(HtmlView* view) { logView = view; }

void initUiModules() {
  richEdit1 = LoadLibraryA("riched32.dll");
  richEdit2 = LoadLibraryA("riched20.dll");
  InitCommonControls();
  if (HMODULE comctl = LoadLibraryA("COMCTL32.DLL")) {
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto initEx = reinterpret_cast<InitEx>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (initEx != nullptr) {
      INITCOMMONCONTROLSEX controls = {8, 0x7FF};
      initEx(&controls);
    }
    FreeLibrary(comctl);
  }
  if (FAILED(SHGetMalloc(&shellAllocator))) shellAllocator = nullptr;
}

void releaseUiModules() {
  if (richEdit1 != nullptr) FreeLibrary(richEdit1);
  if (richEdit2 != nullptr) FreeLibrary(richEdit2);
  richEdit1 = richEdit2 = nullptr;
  if (shellAllocator != nullptr) shellAllocator->Release();
  shellAllocator = nullptr;
}

void pumpOneMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (GetMessageA(&message, nullptr, 0, 0) <= 0) return;
  dispatch(message);
}

// Called from every read and write of the data: a cancel request is acted
// on at once (after the first 100 ms), but the queue is looked at only on
// a clock. A look at the queue is a round trip to the window system; made
// on every call it took most of the time of a set of small compressed
// files (100,000 looks for 600 files).
void pollMessages() {
  static bool started = false;
  static DWORD start = 0;
  DWORD now = GetTickCount();
  if (!started) {
    start = now;
    started = true;
  }
  if (now - start <= 100) return;
  if (runRecord.runState != 0) {
    errorReporter.setExitCode(ExitUserBreak);
    errorReporter.exit(ExitUserBreak);
  }
  if (lookIsDue(now)) pumpOneMessage();
}

void waitUntilClosed(HWND dialog) {
  (void)dialog;
  flushLog();
  MSG message;
  while (runRecord.runState != 2 && GetMessageA(&message, nullptr, 0, 0) > 0) dispatch(message);
}
