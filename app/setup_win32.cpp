// The module's script host: registry, environment, temporary folder, the
// start dialog's controls, shell deletion and program start.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "app/script.h"
#include "app/setup.h"
#include "app/shortcut_win32.h"
#include "app/sfxapp.h"
#include "platform/filesys.h"
#include "platform/text.h"

namespace {

// Key under HKEY_CURRENT_USER where readSavedDestination and writeSavedDestination keep
// destinations by value name.
const char SavedKey[] = "Software\\Zekpack SFX";
// Control id of the destination box, which setDestinationText and addDestinationChoice fill.
constexpr int DestinationBox = 101;

// A string value into out (size bytes), terminated even when the stored
// data has no terminator or fills the buffer.
bool queryString(HKEY root, const char* keyName, const char* valueName, char* out, int size) {
  HKEY key;
  if (RegOpenKeyExA(root, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  // One byte is held back so that the terminator always fits after the read.
  DWORD bytes = static_cast<DWORD>(size - 1);
  LONG result = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  RegCloseKey(key);
  // Only REG_SZ and REG_EXPAND_SZ are accepted; the expandable kind is returned unexpanded, and
  // any failure leaves out empty.
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = 0;
    return false;
  }
  if (bytes > static_cast<DWORD>(size - 1)) bytes = static_cast<DWORD>(size - 1);
  out[bytes] = 0;
  return true;
}

// Its constructor registers it as the script host, so the single instance at the end of the file
// becomes the host during static initialisation.
class Win32ScriptHost final : public ScriptHost {
 public:
  Win32ScriptHost() { setScriptHost(this); }

  bool expandEnvironment(const char* text, char* out, int size) override {
    DWORD need = ExpandEnvironmentStringsA(text, out, static_cast<DWORD>(size));
    // need counts the terminator, so any result from 1 up to size means the whole expansion fit.
    if (need != 0 && need <= static_cast<DWORD>(size)) {
      out[size - 1] = 0;
      return true;
    }
    // Too long for the buffer: expand in full, then cut.
    bool ok = false;
    // When the expansion does not fit, it is made again in a heap buffer of exactly the reported
    // size and cut to size. If that fails, the unexpanded text is copied instead. Either way the
    // method returns false while out still holds usable text.
    if (need != 0) {
      auto* whole = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, need));
      if (whole != nullptr) {
        DWORD again = ExpandEnvironmentStringsA(text, whole, need);
        if (again != 0 && again <= need) {
          whole[need - 1] = 0;
          copyBounded(out, whole, static_cast<size_t>(size));
          ok = true;
        }
        HeapFree(GetProcessHeap(), 0, whole);
      }
    }
    if (!ok) copyBounded(out, text, static_cast<size_t>(size));
    return false;
  }

  // Reads the Program Files location from the machine-wide Windows key, with the same checks as
  // queryString.
  bool programFilesFolder(char* out, int size) override {
    return queryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", out,
                       size);
  }

  bool readSavedDestination(const char* valueName, char* out, int size) override {
    return queryString(HKEY_CURRENT_USER, SavedKey, valueName, out, size);
  }

  void writeSavedDestination(const char* valueName, const char* destination) override {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SavedKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    // The stored length includes the terminator.
    RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                   static_cast<DWORD>(std::strlen(destination) + 1));
    RegCloseKey(key);
  }

  bool tempFolder(char* out, int size) override {
    DWORD n = GetTempPathA(static_cast<DWORD>(size), out);
    // When the buffer is too small, GetTempPathA returns the size it needs, which is at least
    // size. That case is treated as failure, and out is emptied. currentFolder follows the same
    // rule.
    if (n == 0 || n >= static_cast<DWORD>(size)) {
      out[0] = 0;
      return false;
    }
    return true;
  }

  bool currentFolder(char* out, int size) override {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), out);
    if (n == 0 || n >= static_cast<DWORD>(size)) {
      out[0] = 0;
      return false;
    }
    return true;
  }

  bool askYesNo(void* owner, const char* text, const char* title) override {
    return MessageBoxA(static_cast<HWND>(owner), text, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
  }

  void endDialog(void* dialog, int result) override {
    if (dialog != nullptr) EndDialog(static_cast<HWND>(dialog), result);
  }

  void setWindowTitle(void* window, const char* title) override {
    if (window != nullptr) SetWindowTextA(static_cast<HWND>(window), title);
  }

  // Without a dialog the path goes into the settings' destination, which install reads when the
  // run has no window.
  void setDestinationText(void* dialog, const char* path) override {
    if (dialog != nullptr)
      SetDlgItemTextA(static_cast<HWND>(dialog), DestinationBox, path);
    else
      copyBounded(sfxApp.settings.destination, path, sizeof(sfxApp.settings.destination));
  }

  // Without a dialog the choice is dropped.
  void addDestinationChoice(void* dialog, const char* path) override {
    if (dialog != nullptr)
      SendDlgItemMessageA(static_cast<HWND>(dialog), DestinationBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
  }

  // Our own walk rather than the shell's: it never enters a link or
  // junction inside the tree.
  bool deleteTree(const char* folder) override { return removeTree(folder); }

  // A null new name with MOVEFILE_DELAY_UNTIL_REBOOT deletes the file at the next restart; the
  // result is ignored.
  void deleteAtRestart(const char* name) override { MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }

  bool startProgram(const char* file, const char* parameters, const char* verb, bool quiet, void** process) override {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOCLOSEPROCESS returns the process handle, which the caller must give back through
    // closeProgram. It can be null when no new process was started. SEE_MASK_FLAG_NO_UI, set when
    // quiet, suppresses the shell's error dialogs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
                 (quiet ? SEE_MASK_FLAG_NO_UI : 0);
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    *process = nullptr;
    if (!ShellExecuteExA(&info)) return false;
    *process = info.hProcess;
    return true;
  }

  void waitForProgram(void* process) override {
    if (process == nullptr) return;
    // Gives the program up to 2 seconds to become ready for input before waiting for it to end.
    WaitForInputIdle(static_cast<HANDLE>(process), 2000);
    ::waitForProcess(process);
  }

  void closeProgram(void* process) override {
    if (process != nullptr) CloseHandle(static_cast<HANDLE>(process));
  }

  bool hideWindow(void* window) override {
    // Returns false for a window that is already hidden, so the caller does not show it again
    // later.
    if (window == nullptr || !IsWindowVisible(static_cast<HWND>(window))) return false;
    ShowWindow(static_cast<HWND>(window), SW_HIDE);
    return true;
  }

  void showWindow(void* window) override {
    if (window != nullptr) ShowWindow(static_cast<HWND>(window), SW_SHOWNORMAL);
  }

  void pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }
  bool specialFolder(int id, char* out, int size) override {
    // Sized to the MAX_PATH minimum that getSpecialFolder needs; the result is then cut to the
    // caller's size.
    char path[MAX_PATH + 1];
    if (!getSpecialFolder(path, id)) return false;
    copyBounded(out, path, static_cast<size_t>(size));
    return true;
  }
  bool createShellLink(const char* target, const char* link, const char* description, const char* arguments,
                       const char* icon) override {
    return ::createShellLink(target, link, description, arguments, icon);
  }
  void folderChanged(const char* folder) override { announceFolder(folder); }
};

Win32ScriptHost win32ScriptHost;

}  // namespace
