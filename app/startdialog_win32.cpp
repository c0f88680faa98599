// The start dialog drives the installation: it reads the comment, shows
// the text and the license, checks the destination (restarting the program
// with raised rights when it cannot be written), extracts, and reports.
#include "app/startdialog.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "app/install.h"
#include "app/setup.h"
#include "app/sfxapp.h"
#include "platform/diskfile.h"
#include "platform/filesys.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/hooks.h"
#include "run/messages.h"
#include "run/runrecord.h"
#include "ui/htmlview_win32.h"
#include "ui/window_win32.h"

namespace {

enum : int { IdDestination = 101, IdBrowse = 102, IdText = 103, IdSideBitmap = 105 };
enum : int { IdLicenseText = 101, IdLicenseBitmap = 102 };
enum : int { MsgIntroFirst = 150, MsgIntroLast = 155 };

bool dialogCreated = false;
char destinationText[MaxPathSize];  // the destination when the run has no window

HWND mainWindow() { return static_cast<HWND>(runRecord.mainDialog); }

void endDialog(HWND dialog, INT_PTR result) {
  if (dialog != nullptr) EndDialog(dialog, result);
}

void setButtonText(HWND dialog, int id, const char* text) {
  if (dialog != nullptr) SetDlgItemTextA(dialog, id, text);
}

// Shows a text (HTML or plain) in a dialog's text control through the
// view: in the browser laid over the control, or in the control itself.
void showText(HtmlView* view, HWND control, const char* text) {
  if (view == nullptr || control == nullptr || text == nullptr) return;
  view->show(static_cast<HINSTANCE>(sfxApp.instance), control, text);
}

// Puts a rich-edit control in the place of the template's text control, so
// that log lines can be coloured; the template's control stays when the
// rich edit cannot be made.
void replaceTextControl(HWND dialog) {
  HWND old = GetDlgItem(dialog, IdText);
  if (old == nullptr) return;
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  HWND rich = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY |
                                  ES_AUTOVSCROLL | ES_MULTILINE,
                              r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdText)),
                              static_cast<HINSTANCE>(sfxApp.instance), nullptr);
  if (rich == nullptr) return;
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  SendMessageA(rich, WM_SETFONT, static_cast<WPARAM>(SendMessageA(dialog, WM_GETFONT, 0, 0)), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, 4194304);
}

void buildDefaultText(char* text, size_t size) {
  text[0] = 0;
  size_t n = 0;
  for (int id = MsgIntroFirst; id <= MsgIntroLast; ++id) {
    const char* part = getMessageText(id);
    if (n + 1 < size) text[n++] = ' ';
    for (; *part != 0 && n + 1 < size; ++part) text[n++] = *part;
    text[n] = 0;
  }
}

// True when a part of the path that exists is not a folder: no rights can
// make a folder below a file, so raising them would not help.
bool pathCrossesAFile(const char* path) {
  char prefix[MaxPathSize];
  for (const char* p = path; *p != 0; p = charNext(p)) {
    if (*p != '\\' && *p != '/') continue;
    auto k = static_cast<size_t>(p - path);
    if (k == 0 || k >= sizeof(prefix)) continue;
    std::memcpy(prefix, path, k);
    prefix[k] = 0;
    DWORD attributes = GetFileAttributesA(prefix);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
  }
  return false;
}

// Creates, enters and probes the destination. denied tells that the
// failure was a matter of rights, which an elevated copy may overcome.
bool checkDestination(const char* destination, bool* denied) {
  *denied = false;
  SetLastError(0);
  createFolders(destination, nullptr, false);
  DWORD error = GetLastError();
  DWORD attributes = GetFileAttributesA(destination);
  bool exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!exists && (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND) &&
      !pathCrossesAFile(destination))
    *denied = true;
  bool writable = SetCurrentDirectoryA(destination) != 0;
  if (!writable && GetLastError() == ERROR_ACCESS_DENIED) *denied = true;
  if (isNtPlatform() != 0 && !sfxApp.settings.elevatedRun && writable) {
    char probeName[64];
    makeProbeName(GetTickCount(), probeName, sizeof(probeName));
    DiskFile probe;  // closed and deleted when it goes
    probe.reportErrors = false;
    writable = probe.create(probeName, nullptr);
    if (!writable && GetLastError() == ERROR_ACCESS_DENIED) *denied = true;
  }
  return writable;
}

void wipeHandoff(HANDLE mapping) {
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, MaxPasswordSize);
  if (view == nullptr) return;
  wipeSecret(view, MaxPasswordSize);
  UnmapViewOfFile(view);
}

// Puts the password into shared memory of a fresh name for the elevated
// copy, which reads and clears it. Null (nothing handed over) when the name
// is taken already: whoever made it could read what is put there.
HANDLE handOverPassword(const char* password, char* name, size_t size) {
  formatText(name, static_cast<int>(size), "ZekSfx.%lu.%lu", GetCurrentProcessId(), GetTickCount());
  char object[MaxHandoffName + 8];
  formatText(object, sizeof(object), "Local\\%s", name);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, MaxPasswordSize, object);
  if (mapping == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return nullptr;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, MaxPasswordSize);
  if (view == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  copyBounded(static_cast<char*>(view), password, MaxPasswordSize);
  UnmapViewOfFile(view);
  return mapping;
}

// Starts this program again through the "runas" verb for the destination.
// A password goes along only when it came from the command line and none
// was typed since; the copy asks for a typed one itself.
bool startElevatedCopy(HWND owner, const char* destination) {
  char path[MaxPathSize];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0 || n >= sizeof(path)) return false;
  const SfxSettings& settings = sfxApp.settings;
  bool forwardPassword = settings.passwordFromCommandLine && runRecord.enteredPassword[0] == 0;
  char handoff[MaxHandoffName];
  HANDLE mapping = forwardPassword ? handOverPassword(settings.password, handoff, sizeof(handoff)) : nullptr;
  char parameters[3 * MaxPathSize];
  if (!buildElevationParameters(destination, mapping != nullptr ? handoff : nullptr, settings.setupParameters,
                                parameters, sizeof(parameters))) {
    releasePasswordHandoff(mapping);
    return false;
  }
  SHELLEXECUTEINFOA info;
  std::memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = owner;
  info.lpVerb = "runas";
  info.lpFile = path;
  info.lpParameters = parameters;
  info.lpDirectory = ".";
  info.nShow = SW_SHOWNORMAL;
  BOOL started = ShellExecuteExA(&info);
  if (!started) {
    releasePasswordHandoff(mapping);
    return false;
  }
  sfxApp.passwordHandoff = mapping;
  if (info.hProcess != nullptr) {
    WaitForInputIdle(info.hProcess, 10000);
    Sleep(500);
  }
  sfxApp.elevatedProcess = info.hProcess;
  return true;
}

// The destination cannot be used: an elevated copy takes over when rights
// are the problem, otherwise the run ends with "folder is not accessible".
void refuseDestination(HWND dialog, const char* destination, bool denied) {
  if (sfxApp.settings.elevatedRun) denied = false;
  bool showMessage = !denied;
  if (denied && !startElevatedCopy(dialog, destination)) showMessage = true;
  if (showMessage) {
    errorReporter.setExitCode(ExitWarning);
    char text[MaxPathSize + MessageTextSize + 8];
    if (dialog != nullptr && sfxApp.settings.silentMode != 1) {
      formatText(text, sizeof(text), "\"%s\"\n%s", destination, getMessageText(MsgFolderNotAccessible));
      MessageBoxA(dialog, text, getMessageText(MsgError), MB_ICONEXCLAMATION);
    } else {
      formatText(text, sizeof(text), "\"%s\" %s", destination, getMessageText(MsgFolderNotAccessible));
      interaction().appendLogLine(true, text);
    }
    ++runRecord.failureCount;
  }
  endDialog(dialog, 0);
}

// Install, and Close once the run is over.
void install(HWND dialog) {
  if (sfxApp.installing) return;
  char destination[MaxPathSize];
  if (dialog != nullptr)
    GetDlgItemTextA(dialog, IdDestination, destination, sizeof(destination));
  else if (sfxApp.settings.destination[0] != 0)  // a Path of the script lands here without a window
    copyBounded(destination, sfxApp.settings.destination, sizeof(destination));
  else
    copyBounded(destination, destinationText, sizeof(destination));
  if (sfxApp.finishedWithErrors) {
    if (sfxApp.finalState) runRecord.runState = 2;
    endDialog(dialog, 1);
    return;
  }
  if (sfxApp.finalState) {
    runRecord.runState = 2;
  } else {
    if (dialog != nullptr && sfxApp.settings.silentMode != 1 && !IsWindowVisible(dialog)) {
      ShowWindow(dialog, SW_SHOWNORMAL);
      UpdateWindow(dialog);
    }
    if (runRecord.failureCount == 0 && dialog != nullptr) {
      HWND text = GetDlgItem(dialog, IdText);
      SendMessageA(text, EM_SETSEL, 0, -1);
      SendMessageA(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
      SetFocus(text);
    }
    // Temporary mode installs into a folder that this run makes new.
    if (sfxApp.settings.tempMode) createTempFolder(destination);
    bool denied;
    if (!checkDestination(destination, &denied)) {
      refuseDestination(dialog, destination, denied);
      return;
    }
    saveDestinationPath(destination);
    sfxApp.installing = true;
    enableDialogItem(dialog, IdBrowse, false);
    enableDialogItem(dialog, IdDestination, false);
    enableDialogItem(dialog, IDOK, false);
    runScriptPass(FlowStep::Presetup, dialog);
    runScriptPass(FlowStep::Delete, dialog);
    extractAllFiles(sfxApp.moduleName);
    runScriptPass(FlowStep::Shortcuts, dialog);
    flushLog();
    if (runRecord.runState == 0 && runRecord.failureCount == 0 && sfxApp.elevatedProcess == nullptr)
      runScriptPass(FlowStep::Setup, nullptr);
    flushLog();
    enableDialogItem(dialog, IDOK, true);
    sfxApp.installing = false;
  }
  if (runRecord.failureCount > 0 && runRecord.runState == 0 && dialog != nullptr &&
      sfxApp.settings.silentMode != 1) {
    // The dialog stays open with the log; the next press ends it.
    sfxApp.finishedWithErrors = true;
    setButtonText(dialog, IDOK, getMessageText(MsgClose));
    int code = errorReporter.exitCode();
    int summary = code == ExitCreate ? MsgFilesNotCreated : code == ExitCrc ? MsgFilesCorrupt : MsgErrorsEncountered;
    MessageBoxA(dialog, getMessageText(summary), getMessageText(MsgError), MB_ICONEXCLAMATION);
    return;
  }
  endDialog(dialog, 1);
}

void cancel(HWND dialog) {
  if (sfxApp.installing) runRecord.runState = 1;
  if (!sfxApp.installing || runRecord.failureCount == 0) {
    runRecord.runState = 2;
    endDialog(dialog, 0);
  }
}

// Opens a dialog of the resources as a modal dialog. The template's
// WS_VISIBLE is cleared in a copy: the system would show such a dialog right
// after WM_INITDIALOG even when that ended it (a silent run, a script
// without a license), and a modal dialog is shown anyway once its message
// queue is first empty. -1 when the dialog could not be made.
INT_PTR modalDialog(const char* name, DLGPROC procedure) {
  auto instance = static_cast<HINSTANCE>(sfxApp.instance);
  HRSRC found = FindResourceA(instance, name, MAKEINTRESOURCEA(5) /* RT_DIALOG */);
  HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  DWORD size = found != nullptr ? SizeofResource(instance, found) : 0;
  if (data == nullptr || size < 16) return -1;
  auto* copy = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (copy == nullptr) return -1;
  std::memcpy(copy, data, size);
  bool extended = copy[2] == 0xFF && copy[3] == 0xFF;  // DLGTEMPLATEEX: version, 0xFFFF, help id, ex style, style
  DWORD style;
  std::memcpy(&style, copy + (extended ? 12 : 0), sizeof(style));
  style &= ~static_cast<DWORD>(WS_VISIBLE);
  std::memcpy(copy + (extended ? 12 : 0), &style, sizeof(style));
  INT_PTR result = DialogBoxIndirectParamA(instance, reinterpret_cast<LPCDLGTEMPLATEA>(copy), nullptr, procedure, 0);
  HeapFree(GetProcessHeap(), 0, copy);
  return result;
}

// WM_INITDIALOG of the start dialog; dialog is null when the run has no
// window (silent modes only).
void initialiseRun(HWND dialog) {
  runRecord.mainDialog = dialog;
  if (dialog != nullptr) {
    if (sfxApp.appIcon != nullptr)
      SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(sfxApp.appIcon));
    if (sfxApp.sideBitmap != nullptr)
      SendDlgItemMessageA(dialog, IdSideBitmap, STM_SETIMAGE, IMAGE_BITMAP,
                          reinterpret_cast<LPARAM>(sfxApp.sideBitmap));
    replaceTextControl(dialog);
  }
  SfxSettings& settings = sfxApp.settings;
  if (settings.destination[0] != 0) {
    copyBounded(destinationText, settings.destination, sizeof(destinationText));
  } else {
    DWORD n = GetCurrentDirectoryA(sizeof(destinationText), destinationText);
    if (n == 0 || n >= sizeof(destinationText)) destinationText[0] = 0;
  }
  if (dialog != nullptr) {
    SetDlgItemTextA(dialog, IdDestination, destinationText);
    enableAutoComplete(GetDlgItem(dialog, IdDestination));
  }

  runRecord.textLogShown = false;
  readArchiveComment(sfxApp.moduleName, &sfxApp.comment, &sfxApp.commentLength);
  if (sfxApp.commentLength >= 1) runScriptPass(FlowStep::Settings, dialog);
  HWND textControl = dialog != nullptr ? GetDlgItem(dialog, IdText) : nullptr;
  if (!runRecord.textLogShown) {
    char text[1024];
    buildDefaultText(text, sizeof(text));
    if (settings.silentMode == 0) showText(sfxApp.startView, textControl, text);
  }
  if (sfxApp.commentLength >= 1) {
    runScriptPass(FlowStep::Dialog, dialog);
    if (sfxApp.htmlText != nullptr && settings.silentMode == 0) {
      showText(sfxApp.startView, textControl, sfxApp.htmlText);
      delete[] sfxApp.htmlText;
      sfxApp.htmlText = nullptr;
    }
    if (settings.silentMode != 1 && dialog != nullptr) {
      INT_PTR accepted = modalDialog("LICENSEDLG", licenseDialogProc);
      if (accepted == 0) {
        runRecord.runState = 1;
        endDialog(dialog, 1);
        return;
      }
    }
    runScriptPass(FlowStep::AfterLicense, dialog);
  }
  if (settings.silentMode == 2) enableDialogItem(dialog, IdDestination, false);
  if (settings.tempMode) {
    enableDialogItem(dialog, IdBrowse, false);
    enableDialogItem(dialog, IdDestination, false);
  }
  if (settings.silentMode != 0 && runRecord.runState == 0) {
    // Mode 1 runs the whole installation before the dialog could ever be
    // seen; the other modes run it in the visible dialog.
    if (dialog == nullptr)
      install(nullptr);
    else if (settings.silentMode == 1)
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    else
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  }
  if (sfxApp.finalState) setButtonText(dialog, IDOK, getMessageText(MsgClose));
}

}  // namespace

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  dialogHook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      dialogCreated = true;
      initialiseRun(dialog);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case IDOK:
          install(dialog);
          return TRUE;
        case IDCANCEL:
          cancel(dialog);
          return TRUE;
        case IdBrowse: {
          char path[MaxPathSize];
          if (browseForFolder(dialog, getMessageText(MsgSelectDestination), path))
            SetDlgItemTextA(dialog, IdDestination, path);
          return TRUE;
        }
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK licenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  dialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG:
      if (sfxApp.sideBitmap != nullptr)
        SendDlgItemMessageA(dialog, IdLicenseBitmap, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(sfxApp.sideBitmap));
      if (sfxApp.appIcon != nullptr)
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(sfxApp.appIcon));
      runScriptPass(FlowStep::License, dialog);
      if (sfxApp.licenseText == nullptr) {
        EndDialog(dialog, 1);  // no License command: accepted without asking
        return TRUE;
      }
      showText(sfxApp.licenseView, GetDlgItem(dialog, IdLicenseText), sfxApp.licenseText);
      delete[] sfxApp.licenseText;
      sfxApp.licenseText = nullptr;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void runStartDialog() {
  INT_PTR result = modalDialog("STARTDLG", startDialogProc);
  if (result == -1 && !dialogCreated) {
    // No window could be made (no desktop): a silent run goes ahead
    // without one; an interactive one cannot, and does not claim success.
    if (sfxApp.settings.silentMode != 0)
      initialiseRun(nullptr);
    else
      errorReporter.setExitCode(ExitFatal);
  }
  runRecord.mainDialog = nullptr;
}

void showFinalState() {
  sfxApp.finishedWithErrors = true;
  HWND dialog = mainWindow();
  setButtonText(dialog, IDOK, getMessageText(MsgClose));
  sfxApp.installing = false;
  sfxApp.finalState = true;
  // Silent mode 1 shows nothing: the process ends with the recorded code.
  // A run that was closed already (Cancel) ends without showing again.
  if (dialog != nullptr && sfxApp.settings.silentMode != 1 && runRecord.runState != 2) {
    enableDialogItem(dialog, IDOK, true);  // it was disabled while installing
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (sfxApp.commentLength == 0 && !runRecord.textLogShown)
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    waitUntilClosed(dialog);
  }
  if (sfxApp.settings.tempMode) cleanUpTempFolder();
}

bool browseForFolder(HWND owner, const char* title, char* path) {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return false;
  static bool oleReady = false;  // the new dialog style needs OLE
  if (!oleReady) oleReady = SUCCEEDED(OleInitialize(nullptr));
  char displayName[MAX_PATH];
  BROWSEINFOA info;
  std::memset(&info, 0, sizeof(info));
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  bool ok = false;
  if (list != nullptr) {
    ok = SHGetPathFromIDListA(list, path) != 0;
    allocator->Free(list);
  }
  allocator->Release();
  return ok;
}

void enableAutoComplete(HWND window) {
  if (window == nullptr || isNtPlatform() < 5) return;
  using AutoComplete = HRESULT(WINAPI*)(HWND, DWORD);
  static AutoComplete autoComplete = nullptr;
  if (autoComplete == nullptr) {
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi != nullptr)
      autoComplete = reinterpret_cast<AutoComplete>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (autoComplete == nullptr) return;
  char className[16];
  GetClassNameA(window, className, sizeof(className));
  HWND edit = lstrcmpiA(className, "EDIT") == 0 ? window : FindWindowExA(window, nullptr, "EDIT", nullptr);
  if (edit != nullptr) autoComplete(edit, 0x10 /* SHACF_FILESYS_ONLY */);
}

void enableDialogItem(HWND dialog, int id, bool enable) {
  if (dialog != nullptr) EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE);
}

void releasePasswordHandoff(HANDLE mapping) {
  if (mapping == nullptr) return;
  wipeHandoff(mapping);
  CloseHandle(mapping);
}

void takeHandedOverPassword() {
  SfxSettings& settings = sfxApp.settings;
  if (!settings.elevatedRun || !handoffNameIsValid(settings.passwordHandoff)) return;
  char object[MaxHandoffName + 8];
  formatText(object, sizeof(object), "Local\\%s", settings.passwordHandoff);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object);
  if (mapping == nullptr) return;
  if (auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, MaxPasswordSize))) {
    view[MaxPasswordSize - 1] = 0;
    copyBounded(settings.password, view, sizeof(settings.password));
    settings.passwordFromCommandLine = settings.password[0] != 0;
    wipeSecret(view, MaxPasswordSize);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
}
