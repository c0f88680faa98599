/* The floor under a silent install: copies a folder tree with the plainest
 * Win32 calls an installer needs (CreateDirectory; CreateFile, ReadFile,
 * WriteFile, SetFileTime, CloseHandle per file) and nothing else.
 *   copyfloor.exe SOURCE DEST */
#include <windows.h>

/* A single static 1 MiB buffer serves every file copy. Recursion into a subfolder happens only
   between file copies, so no copy is ever interrupted while it uses the buffer. */
static char buffer[1 << 20];

static int copyTree(const char* from, const char* to) {
  char pattern[MAX_PATH * 2];
  WIN32_FIND_DATAA found;
  HANDLE find;
  int ok = 1;
  /* The result is ignored, so an existing destination folder is reused; a real failure shows up
     later when the files inside cannot be created. */
  CreateDirectoryA(to, NULL);
  wsprintfA(pattern, "%s\\*", from);
  find = FindFirstFileA(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    char source[MAX_PATH * 2], target[MAX_PATH * 2];
    /* Skipping "." and ".." keeps the recursion from looping on the folder itself or its parent. */
    if (lstrcmpA(found.cFileName, ".") == 0 || lstrcmpA(found.cFileName, "..") == 0) continue;
    wsprintfA(source, "%s\\%s", from, found.cFileName);
    wsprintfA(target, "%s\\%s", to, found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      /* &= keeps going after a failure: one bad subtree clears ok, but the rest of the tree is
         still copied. */
      ok &= copyTree(source, target);
    } else {
      HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
      HANDLE out = CreateFileA(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      DWORD got, put;
      if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        ok = 0;
      } else {
        /* Stops when ReadFile fails or returns 0 bytes at end of file; a short write clears ok. */
        while (ReadFile(in, buffer, sizeof(buffer), &got, NULL) && got > 0) {
          if (!WriteFile(out, buffer, got, &put, NULL) || put != got) { ok = 0; break; }
        }
        /* The times are set after the data is written, and they come from the find data of the
           source. */
        SetFileTime(out, &found.ftCreationTime, &found.ftLastAccessTime, &found.ftLastWriteTime);
      }
      if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
      if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  /* Exits with 2 on a wrong argument count, 1 if anything failed and 0 when everything was copied. */
  return copyTree(argv[1], argv[2]) ? 0 : 1;
}
