// Drives the module's dialogs from a test: finds a window by its title,
// reads its controls and presses its buttons. Each argument is one step,
// run in order; each prints one line. Exit code 0 when every step worked,
// 1 at the first that failed (after printing "fail: ...").
//
//   wait=TITLE          wait (up to 30 s) for a visible window; it becomes current
//   gone                wait until the current window is hidden or destroyed
//   text=ID             print "ID=text" (line ends as \n)
//   texts               print the texts of every child control
//   waittext=ID:PART    wait until the control's text contains PART
//   enabled=ID          print "ID enabled=0|1"
//   progress=N          wait until the progress bar (104) reaches N or more
//   click=ID            post the button's BN_CLICKED to the current window
//   settext=ID:TEXT     set a control's text
//   type=ID:TEXT        type TEXT into a control, a key's character at a time
//   rect=ID             print the control's rectangle in dialog units
//   size                print the window's and client area's sizes and
//                       whether the layout is right to left
//   sel=ID              print an edit control's selection ("ID sel=START,END")
//   none=MS             for MS ms, fail as soon as any visible window appears
//   none=PATH           the same until the file PATH exists (the test makes it
//                       when the program it watches has ended)
//   sleep=MS
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND current = nullptr;
const DWORD Patience = 30000;

bool fail(const char* what, const char* arg) {
  std::printf("fail: %s %s\n", what, arg);
  return false;
}

struct Search {
  const char* title;
  HWND found;
};

BOOL CALLBACK findVisible(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  char title[512];
  GetWindowTextA(window, title, sizeof(title));
  if (search->title == nullptr ? title[0] != 0 : std::strcmp(title, search->title) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND visibleWindow(const char* title) {
  Search search = {title, nullptr};
  EnumWindows(findVisible, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool readText(HWND control, char* out, int size) {
  DWORD_PTR result = 0;
  out[0] = 0;
  return SendMessageTimeoutA(control, WM_GETTEXT, size, reinterpret_cast<LPARAM>(out), SMTO_ABORTIFHUNG, 5000,
                             &result) != 0;
}

void printEscaped(const char* prefix, const char* text) {
  std::printf("%s", prefix);
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\r') continue;
    if (*p == '\n')
      std::printf("\\n");
    else
      std::putchar(*p);
  }
  std::putchar('\n');
}

HWND control(const char* id) { return GetDlgItem(current, std::atoi(id)); }

BOOL CALLBACK printChild(HWND child, LPARAM) {
  char text[4096];
  readText(child, text, sizeof(text));
  if (text[0] == 0) return TRUE;
  char prefix[32];
  std::snprintf(prefix, sizeof(prefix), "%d=", GetDlgCtrlID(child));
  printEscaped(prefix, text);
  return TRUE;
}

bool step(const char* arg) {
  const char* eq = std::strchr(arg, '=');
  char verb[32] = {};
  std::strncpy(verb, arg, eq != nullptr && eq - arg < 31 ? static_cast<size_t>(eq - arg) : 31);
  const char* value = eq != nullptr ? eq + 1 : "";
  DWORD start = GetTickCount();
  auto patient = [&] { return GetTickCount() - start < Patience; };

  if (std::strcmp(verb, "wait") == 0) {
    while ((current = visibleWindow(value)) == nullptr)
      if (!patient()) return fail("no window", value);
      else Sleep(5);
    std::printf("window %s\n", value);
    return true;
  }
  if (current == nullptr && std::strcmp(verb, "sleep") != 0 && std::strcmp(verb, "none") != 0)
    return fail("no current window for", arg);
  if (std::strcmp(verb, "gone") == 0) {
    while (IsWindow(current) && IsWindowVisible(current))
      if (!patient()) return fail("window stays", "");
      else Sleep(5);
    std::printf("gone after %lu ms\n", GetTickCount() - start);
    return true;
  }
  if (std::strcmp(verb, "text") == 0) {
    char text[65536];
    HWND c = control(value);
    if (c == nullptr) return fail("no control", value);
    readText(c, text, sizeof(text));
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "%s=", value);
    printEscaped(prefix, text);
    return true;
  }
  if (std::strcmp(verb, "texts") == 0) {
    EnumChildWindows(current, printChild, 0);
    return true;
  }
  if (std::strcmp(verb, "waittext") == 0) {
    const char* colon = std::strchr(value, ':');
    if (colon == nullptr) return fail("bad step", arg);
    char id[16] = {};
    std::strncpy(id, value, static_cast<size_t>(colon - value) < 15 ? static_cast<size_t>(colon - value) : 15);
    static char text[65536];
    for (;;) {
      HWND c = control(id);
      if (c != nullptr && readText(c, text, sizeof(text)) && std::strstr(text, colon + 1) != nullptr) break;
      if (!patient()) return fail("text never came:", colon + 1);
      Sleep(20);
    }
    std::printf("seen %s\n", colon + 1);
    return true;
  }
  if (std::strcmp(verb, "enabled") == 0) {
    HWND c = control(value);
    if (c == nullptr) return fail("no control", value);
    std::printf("%s enabled=%d\n", value, IsWindowEnabled(c) ? 1 : 0);
    return true;
  }
  if (std::strcmp(verb, "progress") == 0) {
    int want = std::atoi(value);
    for (;;) {
      DWORD_PTR pos = 0;
      HWND bar = GetDlgItem(current, 104);
      if (bar != nullptr && SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos) &&
          static_cast<int>(pos) >= want) {
        std::printf("progress %d\n", static_cast<int>(pos));
        return true;
      }
      if (!patient()) return fail("progress stays below", value);
      Sleep(5);
    }
  }
  if (std::strcmp(verb, "click") == 0) {
    int id = std::atoi(value);
    PostMessageA(current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(current, id)));
    std::printf("clicked %d\n", id);
    return true;
  }
  if (std::strcmp(verb, "settext") == 0) {
    const char* colon = std::strchr(value, ':');
    if (colon == nullptr) return fail("bad step", arg);
    HWND c = GetDlgItem(current, std::atoi(value));
    if (c == nullptr) return fail("no control", value);
    DWORD_PTR result;
    SendMessageTimeoutA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(colon + 1), SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("set %s\n", value);
    return true;
  }
  if (std::strcmp(verb, "type") == 0) {
    const char* colon = std::strchr(value, ':');
    if (colon == nullptr) return fail("bad step", arg);
    HWND c = GetDlgItem(current, std::atoi(value));
    if (c == nullptr) return fail("no control", value);
    // As the keyboard delivers them: one WM_CHAR a character, never the
    // whole text in one message. Posted, so a later click comes after them.
    for (const char* p = colon + 1; *p != 0; ++p) PostMessageA(c, WM_CHAR, static_cast<unsigned char>(*p), 1);
    std::printf("typed %d\n", std::atoi(value));
    return true;
  }
  if (std::strcmp(verb, "rect") == 0) {
    HWND c = control(value);
    if (c == nullptr) return fail("no control", value);
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, current, reinterpret_cast<POINT*>(&r), 2);
    RECT unit = {0, 0, 4, 8};
    MapDialogRect(current, &unit);
    std::printf("%s rect=%ld,%ld,%ld,%ld units=%ld,%ld\n", value, r.left, r.top, r.right - r.left, r.bottom - r.top,
                unit.right, unit.bottom);
    return true;
  }
  if (std::strcmp(verb, "size") == 0) {
    RECT w, c;
    GetWindowRect(current, &w);
    GetClientRect(current, &c);
    bool rtl = (GetWindowLongA(current, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    std::printf("size window=%ld,%ld client=%ld,%ld rtl=%d\n", w.right - w.left, w.bottom - w.top, c.right, c.bottom,
                rtl ? 1 : 0);
    return true;
  }
  if (std::strcmp(verb, "sel") == 0) {
    HWND c = control(value);
    if (c == nullptr) return fail("no control", value);
    DWORD_PTR result = 0;  // start and end in the low and high words (no pointers across processes)
    SendMessageTimeoutA(c, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("%s sel=%u,%u\n", value, static_cast<unsigned>(LOWORD(result)), static_cast<unsigned>(HIWORD(result)));
    return true;
  }
  if (std::strcmp(verb, "none") == 0) {
    const bool untilFile = value[0] < '0' || value[0] > '9';
    DWORD span = static_cast<DWORD>(std::atoi(value));
    while (untilFile ? GetFileAttributesA(value) == INVALID_FILE_ATTRIBUTES : GetTickCount() - start < span) {
      HWND shown = visibleWindow(nullptr);
      if (shown != nullptr) {
        char title[512];
        GetWindowTextA(shown, title, sizeof(title));
        return fail("a window appeared:", title);
      }
      Sleep(5);
    }
    std::printf("no window\n");
    return true;
  }
  if (std::strcmp(verb, "sleep") == 0) {
    Sleep(static_cast<DWORD>(std::atoi(value)));
    return true;
  }
  return fail("unknown step", arg);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool ok = step(argv[i]);
    std::fflush(stdout);
    if (!ok) return 1;
  }
  return 0;
}
