/* Records how it was started: its command line, current folder, the
   sfxname and sfxcmd variables and the names in its current folder, one
   "key=value" line each, appended to the file named by PROBE_LOG (or to
   its own path with ".log" added). With PROBE_SLEEP set it first waits that
   many milliseconds, and it writes "done" last, so a test can tell whether
   its starter waited for it. */
#include <windows.h>
#include <stdlib.h>

static void put(HANDLE f, const char* key, const char* value) {
  DWORD n;
  WriteFile(f, key, lstrlenA(key), &n, NULL);
  WriteFile(f, "=", 1, &n, NULL);
  WriteFile(f, value, lstrlenA(value), &n, NULL);
  WriteFile(f, "\r\n", 2, &n, NULL);
}

static void putVariable(HANDLE f, const char* name) {
  char value[4096];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
  put(f, name, n > 0 && n < sizeof(value) ? value : "<unset>");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  char path[2048], folder[2048], text[64];
  WIN32_FIND_DATAA found;
  HANDLE f, search;
  DWORD n;
  (void)instance, (void)previous, (void)args, (void)show;

  n = GetEnvironmentVariableA("PROBE_SLEEP", text, sizeof(text));
  if (n > 0 && n < sizeof(text)) Sleep((DWORD)atoi(text));

  n = GetEnvironmentVariableA("PROBE_LOG", path, sizeof(path));
  if (n == 0 || n >= sizeof(path)) {
    GetModuleFileNameA(NULL, path, sizeof(path) - 8);
    lstrcatA(path, ".log");
  }
  f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
  if (f == INVALID_HANDLE_VALUE) return 1;
  put(f, "start", "");
  put(f, "cmdline", GetCommandLineA());
  GetCurrentDirectoryA(sizeof(folder), folder);
  put(f, "cwd", folder);
  GetModuleFileNameA(NULL, folder, sizeof(folder));
  put(f, "self", folder);
  putVariable(f, "sfxname");
  putVariable(f, "sfxcmd");
  search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (lstrcmpA(found.cFileName, ".") != 0 && lstrcmpA(found.cFileName, "..") != 0) put(f, "entry", found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  put(f, "done", "");
  CloseHandle(f);
  return 0;
}
