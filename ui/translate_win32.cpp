/*
 * Loads the translation and applies it to dialogs as they are created. dialogHook is called by
 * each dialog procedure for every message. At WM_SETFONT it mirrors the layout when the language
 * reads right to left, and at WM_INITDIALOG it hands over to localizeDialog. That function scales
 * the dialog and its children by the percentages from dialogScale and swaps each window's English
 * text for its translation.
 */
#include "ui/translate_win32.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "archive/messageblock.h"
#include "run/translate.h"
#include "ui/window_win32.h"

namespace {

// Translates a window's text in place of the English one.
void translateWindowText(HWND window, const char* templateName) {
  char english[1024];
  // Texts longer than the buffer are cut at 1023 characters before the lookup. An empty or
  // untranslated text keeps what it shows.
  if (GetWindowTextA(window, english, sizeof(english)) <= 0) return;
  char translated[MessageTextSize];
  if (translateText(english, translated, templateName, TextDialog)) SetWindowTextA(window, translated);
}

// Integer division truncates: 75 at 110 percent gives 82.
int scaled(int value, int percent) { return value * percent / 100; }

// A child's rectangle in the dialog's client area, left above right even
// in a mirrored dialog. A combo box counts with its drop-down list, which
// its size includes.
RECT childRect(HWND dialog, HWND child) {
  RECT r;
  char className[16];
  GetClassNameA(child, className, sizeof(className));
  if (lstrcmpiA(className, "ComboBox") != 0 || !SendMessageA(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r)))
    GetWindowRect(child, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  if (r.left > r.right) std::swap(r.left, r.right);
  return r;
}

}  // namespace

void loadTranslation(const char* moduleName) {
  loadMessageBlock(moduleName);
  char direction[MessageTextSize];
  // The text runs right to left when the program carries a dialog resource named "RTL", or when
  // the translation of "LTR" is "RTL".
  messageBlock.rtl = FindResourceA(GetModuleHandleA(nullptr), "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr ||
                     (translateText("LTR", direction, "LTR", TextDialog) && std::strcmp(direction, "RTL") == 0);
}

void localizeDialog(HWND dialog, const char* templateName) {
  int horizontal, vertical;
  dialogScale(templateName, &horizontal, &vertical);
  bool scale = horizontal != 100 || vertical != 100;
  if (scale) {
    RECT window, client;
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    int frameWidth = (window.right - window.left) - client.right;
    int frameHeight = (window.bottom - window.top) - client.bottom;
    int width = scaled(client.right, horizontal) + frameWidth;
    int height = scaled(client.bottom, vertical) + frameHeight;
    // Grows about its centre, so a centred dialog stays centred.
    int x = window.left - (width - (window.right - window.left)) / 2;
    int y = window.top - (height - (window.bottom - window.top)) / 2;
    SetWindowPos(dialog, nullptr, x > 0 ? x : 0, y > 0 ? y : 0, width, height, SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  translateWindowText(dialog, templateName);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  // Stops after 512 children, or when the sibling chain comes back to the first child.
  for (int count = 0; child != nullptr && count < 512; ++count) {
    translateWindowText(child, templateName);
    if (scale) {
      RECT r = childRect(dialog, child);
      SetWindowPos(child, nullptr, scaled(r.left, horizontal), scaled(r.top, vertical),
                   scaled(r.right - r.left, horizontal), scaled(r.bottom - r.top, vertical),
                   SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void dialogHook(HWND dialog, UINT message, const char* templateName) {
  if (message == WM_SETFONT && messageBlock.rtl) {
    // Before the controls are made: they are laid out mirrored.
    SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    localizeDialog(dialog, templateName);
  }
}
