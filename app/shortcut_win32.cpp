// The shell's side of shortcuts: special folders, the link object, and the
// notice of a changed folder.
#include "app/shortcut_win32.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

#include "platform/paths.h"
#include "platform/text.h"

// path must hold MAX_PATH bytes and is empty on any failure. The item list is freed through the
// shell's allocator, which is released afterwards.
bool getSpecialFolder(char* path, int id) {
  path[0] = 0;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return false;
  LPITEMIDLIST items = nullptr;
  bool ok = false;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, id, &items)) && items != nullptr) {
    ok = SHGetPathFromIDListA(items, path) != FALSE;
    allocator->Free(items);
  }
  allocator->Release();
  if (!ok) path[0] = 0;
  return ok;
}

// OLE is initialised and uninitialised around each call. The result is true only when the link
// file was saved, and the link's working folder is the folder of the target.
bool createShellLink(const char* target, const char* link, const char* description, const char* arguments,
                     const char* icon) {
  OleInitialize(nullptr);
  bool saved = false;
  IShellLinkA* shellLink = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&shellLink)))) {
    shellLink->SetPath(target);
    shellLink->SetDescription(description);
    if (icon != nullptr) shellLink->SetIconLocation(icon, 0);
    if (arguments != nullptr) shellLink->SetArguments(arguments);
    char folder[MaxPathSize];
    copyBounded(folder, target, sizeof(folder));
    cutToFolder(folder);
    if (folder[0] != 0) shellLink->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t wide[MAX_PATH + 1];
      // IPersistFile::Save takes a wide name, so the link is converted from the ANSI code page. A
      // name longer than MAX_PATH wide characters fails the conversion and leaves saved false.
      if (MultiByteToWideChar(CP_ACP, 0, link, -1, wide, MAX_PATH) > 0) {
        wide[MAX_PATH] = 0;
        saved = SUCCEEDED(file->Save(wide, TRUE));
      }
      file->Release();
    }
    shellLink->Release();
  }
  OleUninitialize();
  return saved;
}

// Tells the shell that the folder's contents changed, so that open views of it refresh.
void announceFolder(const char* folder) { SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr); }
