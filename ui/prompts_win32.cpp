/*
 * Shows the module's modal dialogs for a password, the next volume, replacing a file, renaming it
 * and picking a file. Each public function passes its buffer or question struct to
 * DialogBoxParamA. Most procedures keep that pointer in DWLP_USER at WM_INITDIALOG and write the
 * answer into it on OK. Every procedure first hands its messages to dialogHook under its template
 * name. Answer 4 from the replace box leads on to the rename box, whose result showReplacePrompt
 * folds into the same answer codes.
 */
#include "ui/prompts_win32.h"

#include <windows.h>
#include <commdlg.h>
#include <cderr.h>
#include <shellapi.h>

#include <cstring>

#include "platform/paths.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/messages.h"
#include "run/runrecord.h"
#include "ui/window_win32.h"

namespace {

// Ids are reused across dialogs, since each template has its own controls and ids need to differ
// only within one procedure.
enum : int {
  IdPasswordEdit = 101,
  IdPasswordName = 102,
  IdVolumeEdit = 101,
  IdVolumeBrowse = 102,
  IdReplaceName = 101,
  IdOldIcon = 102,
  IdNewIcon = 103,
  IdOldSize = 104,
  IdNewSize = 105,
  IdOldTime = 106,
  IdNewTime = 107,
  IdYes = 108,
  IdNo = 109,
  IdRename = 110,
  IdYesToAll = 111,
  IdNoToAll = 112,
  IdCancelRun = 113,
  IdOldName = 101,
  IdNewName = 102,
};

// The longest name the rename box takes back (with its terminator).
constexpr int RenameLimit = 80;

HINSTANCE moduleInstance() { return GetModuleHandleA(nullptr); }

HWND ownerWindow() { return static_cast<HWND>(runRecord.mainDialog); }

INT_PTR showDialog(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter) {
  return DialogBoxParamA(moduleInstance(), name, owner, procedure, parameter);
}

// ---- password ----

struct PasswordQuestion {
  const char* name;
  char* typed;
  int size;
};

INT_PTR CALLBACK passwordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IdPasswordName, reinterpret_cast<PasswordQuestion*>(lParam)->name);
      return TRUE;
    case WM_COMMAND: {
      auto* question = reinterpret_cast<PasswordQuestion*>(GetWindowLongPtrA(dialog, DWLP_USER));
      if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextA(dialog, IdPasswordEdit, question->typed, question->size);
        // The typed text also lives in the box until the dialog is gone.
        SetDlgItemTextA(dialog, IdPasswordEdit, "");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// ---- next volume ----

INT_PTR CALLBACK nextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "ASKNEXTVOL");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IdVolumeEdit, reinterpret_cast<char*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      auto* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
      switch (LOWORD(wParam)) {
        // The browse dialog is filtered by the current name's file part. On OK the chosen path
        // replaces both the buffer and the edit box's text.
        case IdVolumeBrowse: {
          char filter[MaxPathSize];
          copyBounded(filter, nameStart(name), sizeof(filter));
          if (askFileName(dialog, getMessageText(MsgNextVolume), name, false, filter))
            SetDlgItemTextA(dialog, IdVolumeEdit, name);
          return TRUE;
        }
        case IDOK:
          // Reads into the caller's buffer, which must hold MaxPathSize bytes.
          GetDlgItemTextA(dialog, IdVolumeEdit, name, MaxPathSize);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

// ---- replace and rename ----

struct ReplaceQuestion {
  char* name;
  uint64_t newSize;
  uint32_t newTime;
};

// A number with the user's thousands separator, at most 20 characters
// before the separators (64-bit sizes show in full).
void formatNumber(uint64_t value, char* out, int size) {
  // Read from the locale once and kept for later calls. A failed or empty lookup falls back to
  // ','.
  static char separator[2] = {};
  if (separator[0] == 0) {
    char buffer[8];
    separator[0] = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buffer, sizeof(buffer)) > 0 && buffer[0] != 0
                       ? buffer[0]
                       : ',';
  }
  char digits[24];
  int length = 0;
  // Digits come out lowest first. Example: 12345 gives "54321", which the loop below reverses to
  // "12345", and GetNumberFormatA groups it as "12,345" with a ',' separator.
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char plain[24];
  for (int i = 0; i < length; i++) plain[i] = digits[length - 1 - i];
  plain[length] = 0;
  NUMBERFMTA format = {};
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char*>(".");
  format.lpThousandSep = separator;
  // If formatting fails, the ungrouped digits are shown instead.
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, plain, &format, out, size < 32 ? size : 32) == 0)
    copyBounded(out, plain, static_cast<size_t>(size));
}

void showSize(HWND dialog, int id, uint64_t size) {
  char number[40], line[80];
  formatNumber(size, number, sizeof(number));
  formatText(line, sizeof(line), "%s %s", number, getMessageText(MsgBytes));
  SetDlgItemTextA(dialog, id, line);
}

void showTime(HWND dialog, int id, const SYSTEMTIME& time) {
  char date[64], clock[64], line[200];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, sizeof(date)) == 0) date[0] = 0;
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof(clock)) == 0) clock[0] = 0;
  formatText(line, sizeof(line), "%s %s %s", getMessageText(MsgModifiedOn), date, clock);
  SetDlgItemTextA(dialog, id, line);
}

void initReplaceDialog(HWND dialog, const ReplaceQuestion& question) {
  char name[MaxPathSize];
  copyBounded(name, question.name, sizeof(name));
  // Forward slashes become backslashes before the shell and file-search calls below.
  for (char* p = name; *p != 0; ++p)
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, IdReplaceName, name);

  SHFILEINFOA info = {};
  // The existing file's icon is shown for both the old and the new file, and endReplaceDialog
  // destroys it once.
  if (SHGetFileInfoA(name, 0, &info, sizeof(info), SHGFI_ICON) != 0 && info.hIcon != nullptr)
    SendDlgItemMessageA(dialog, IdOldIcon, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  // A name that cannot be found leaves the time and size fields of both files empty.
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  FILETIME local;
  SYSTEMTIME time;
  // The found write time is UTC, so it is moved to local time first.
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time))
    showTime(dialog, IdOldTime, time);
  if (!isFolder) showSize(dialog, IdOldSize, (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);

  if (info.hIcon != nullptr) SendDlgItemMessageA(dialog, IdNewIcon, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  FILETIME newTime;
  // The new time packs a DOS date in its high 16 bits and a DOS time in its low 16 bits. It is
  // shown without a zone conversion.
  if (DosDateTimeToFileTime(static_cast<WORD>(question.newTime >> 16), static_cast<WORD>(question.newTime), &newTime) &&
      FileTimeToSystemTime(&newTime, &time))
    showTime(dialog, IdNewTime, time);
  // For a folder, the old size is never shown and the new size only when it is not zero.
  if (!isFolder || question.newSize != 0) showSize(dialog, IdNewSize, question.newSize);
}

void endReplaceDialog(HWND dialog, INT_PTR result) {
  auto icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IdOldIcon, STM_GETICON, 0, 0));
  if (icon != nullptr) DestroyIcon(icon);
  EndDialog(dialog, result);
}

INT_PTR CALLBACK replaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      initReplaceDialog(dialog, *reinterpret_cast<ReplaceQuestion*>(lParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IdYes: endReplaceDialog(dialog, 1); return TRUE;
        case IdNo: endReplaceDialog(dialog, 2); return TRUE;
        case IdYesToAll: endReplaceDialog(dialog, 3); return TRUE;
        case IdRename: endReplaceDialog(dialog, 4); return TRUE;
        case IdCancelRun:
        // The dialog's close command counts as Cancel, answer 5.
        case IDCANCEL: endReplaceDialog(dialog, 5); return TRUE;
        case IdNoToAll: endReplaceDialog(dialog, 6); return TRUE;
        default: return FALSE;
      }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK renameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IdOldName, reinterpret_cast<char*>(lParam));
      SetDlgItemTextA(dialog, IdNewName, reinterpret_cast<char*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        // Copies at most RenameLimit - 1 characters of the new name over the caller's name.
        SendDlgItemMessageA(dialog, IdNewName, WM_GETTEXT, RenameLimit, reinterpret_cast<LPARAM>(name));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

bool showPasswordPrompt(int purpose, const char* name, char* typed, int size) {
  HWND owner = ownerWindow();
  // For purpose 2, a main dialog that is not visible is not used as the owner, and the box is
  // shown without one.
  if (purpose == 2 && owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  PasswordQuestion question = {name, typed, size};
  INT_PTR result = showDialog("GETPASSWORD1", owner, passwordProc, reinterpret_cast<LPARAM>(&question));
  // A dialog that could not be made counts as OK with nothing typed.
  if (result == -1) typed[0] = 0;
  return result != 0;
}

bool showNextVolumePrompt(char* name) {
  return showDialog("ASKNEXTVOL", ownerWindow(), nextVolumeProc, reinterpret_cast<LPARAM>(name)) != 0;
}

int showReplacePrompt(char* name, uint64_t newSize, uint32_t newTime) {
  ReplaceQuestion question = {name, newSize, newTime};
  INT_PTR answer = showDialog("REPLACEFILEDLG", ownerWindow(), replaceProc, reinterpret_cast<LPARAM>(&question));
  // Any answer but Rename is returned as the dialog gave it, including -1 when the box could not
  // be shown.
  if (answer != 4) return static_cast<int>(answer);
  INT_PTR renamed = showDialog("RENAMEDLG", ownerWindow(), renameProc, reinterpret_cast<LPARAM>(name));
  // OK gives 4 with the new name in name. Cancel gives -4, which askReplace answers by asking
  // again. A rename box that could not be shown gives -1.
  return renamed == 1 ? 4 : renamed == 0 ? -4 : -1;
}

bool askFileName(HWND owner, const char* title, char* path, bool save, const char* filterName) {
  // Description and pattern pairs, each ended by a zero, then one more.
  char filters[MaxPathSize * 2 + 64];
  size_t used = 0;
  auto add = [&](const char* text) {
    size_t length = std::strlen(text);
    // Keeps room for the closing extra zero; a string that would not fit is skipped whole.
    if (used + length + 2 > sizeof(filters)) return;
    std::memcpy(filters + used, text, length + 1);
    used += length + 1;
  };
  if (filterName != nullptr) {
    add(filterName);
    // The name serves as both the description and the pattern.
    add(filterName);
  }
  add(getMessageText(MsgAllFiles));
  add("*");
  // Example: with no filter name the list is the All files text, a zero, "*", a zero, then this
  // closing zero.
  filters[used] = 0;

  char folder[MaxPathSize];
  folderPartOf(path, folder, sizeof(folder));
  char current[MaxPathSize];
  // The current folder is used only when path has no folder part. Otherwise lpstrInitialDir stays
  // null and the dialog starts from the folder named in path.
  if (folder[0] == 0 && GetCurrentDirectoryA(sizeof(current), current) == 0) current[0] = 0;

  OPENFILENAMEA request = {};
  request.lStructSize = 76;  // the size every version of the dialog accepts
  request.hwndOwner = owner;
  request.hInstance = moduleInstance();
  request.lpstrFilter = filters;
  request.lpstrFile = path;
  request.nMaxFile = MaxPathSize;
  request.lpstrTitle = title;
  request.lpstrInitialDir = folder[0] == 0 && current[0] != 0 ? current : nullptr;
  request.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  auto call = save ? GetSaveFileNameA : GetOpenFileNameA;
  BOOL done = call(&request);
  // A path the dialog rejects as a file name is cleared, and the dialog is shown once more with an
  // empty name.
  if (!done && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    path[0] = 0;
    done = call(&request);
  }
  return done != 0;
}
