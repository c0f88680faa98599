// The operating-system services on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/os.h"

namespace os {
namespace {

// Reinterprets the UTF-16 buffer as wchar_t, which the wide Win32 calls take; this holds because
// wchar_t is 16 bits on Windows.
const wchar_t* wide(const wchar16* s) { return reinterpret_cast<const wchar_t*>(s); }
// The wide call is chosen only on an NT system and only for a non-empty wide name; otherwise the
// narrow name is used, so callers pass both forms.
bool useWide(const wchar16* s) { return ntVersion() != 0 && s != nullptr && *s != 0; }
HANDLE h32(Handle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// Queried once and cached in a static, with -1 marking the unqueried state. The result is the
// major version on an NT platform and 0 on any other, and a 0 steers every name through the narrow
// calls.
int ntVersion() {
  static int version = -1;
  if (version < 0) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExA(&info);
    version = info.dwPlatformId == VER_PLATFORM_WIN32_NT ? static_cast<int>(info.dwMajorVersion) : 0;
  }
  return version;
}

uint32_t lastError() { return GetLastError(); }
void setLastError(uint32_t code) { SetLastError(code); }

// Opens an existing file only, so a missing file yields InvalidHandle. Reading is always granted
// and writing only for update; other openers may read, and may also write when shareWrite is set.
Handle openFile(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite) {
  DWORD access = GENERIC_READ | (forUpdate ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  HANDLE h = useWide(wideName)
                 ? CreateFileW(wide(wideName), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                 : CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return h == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(h);
}

// CREATE_ALWAYS truncates an existing file to zero length or makes a new one; while it is open,
// others may only read it.
Handle createFile(const char* name, const wchar16* wideName) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  HANDLE h = useWide(wideName)
                 ? CreateFileW(wide(wideName), access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr)
                 : CreateFileA(name, access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(h);
}

bool closeFile(Handle h) { return CloseHandle(h32(h)) != 0; }

// done receives the count even when the read fails. A successful read of 0 bytes means end of
// file.
bool readFile(Handle h, void* buffer, uint32_t size, uint32_t* done) {
  DWORD n = 0;
  BOOL ok = ReadFile(h32(h), buffer, size, &n, nullptr);
  *done = n;
  return ok != 0;
}

// A short write counts as failure even when the system call succeeds: e.g. 100 requested and 60
// written returns false with done at 60.
bool writeFile(Handle h, const void* buffer, uint32_t size, uint32_t* done) {
  DWORD n = 0;
  BOOL ok = WriteFile(h32(h), buffer, size, &n, nullptr);
  *done = n;
  return ok != 0 && n == size;
}

// The 64-bit offset is split into a signed high part passed by pointer and a low part; the new
// position comes back the same way and is joined again.
bool setFilePointer(Handle h, int64_t offset, int method, int64_t* newPosition) {
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD low = SetFilePointer(h32(h), static_cast<LONG>(offset & 0xFFFFFFFF), &high, static_cast<DWORD>(method));
  // A low part of 0xFFFFFFFF is also a valid position, so failure is told apart from it by the
  // error code.
  if (low == 0xFFFFFFFF && GetLastError() != NO_ERROR) return false;
  // newPosition is optional; a null pointer skips reporting the position.
  if (newPosition != nullptr) *newPosition = (static_cast<int64_t>(high) << 32) | low;
  return true;
}

bool setEndOfFile(Handle h) { return SetEndOfFile(h32(h)) != 0; }

bool isCharDeviceOrPipe(Handle h) {
  DWORD type = GetFileType(h32(h));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// FileTime is the 64-bit count held in a FILETIME's two 32-bit halves; toFt and fromFt split and
// join them without any conversion of zone.
static FILETIME toFt(FileTime t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}
static FileTime fromFt(const FILETIME& ft) {
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Each time is optional: a null pointer is passed on as null, which leaves that time of the file
// unchanged.
bool setFileTime(Handle h, const FileTime* created, const FileTime* accessed, const FileTime* modified) {
  FILETIME c, a, m;
  if (created) c = toFt(*created);
  if (accessed) a = toFt(*accessed);
  if (modified) m = toFt(*modified);
  return SetFileTime(h32(h), created ? &c : nullptr, accessed ? &a : nullptr, modified ? &m : nullptr) != 0;
}

bool createDirectory(const char* name, const wchar16* wideName) {
  return (useWide(wideName) ? CreateDirectoryW(wide(wideName), nullptr) : CreateDirectoryA(name, nullptr)) != 0;
}

uint32_t getAttributes(const char* name, const wchar16* wideName) {
  return useWide(wideName) ? GetFileAttributesW(wide(wideName)) : GetFileAttributesA(name);
}

bool setAttributes(const char* name, const wchar16* wideName, uint32_t attributes) {
  return (useWide(wideName) ? SetFileAttributesW(wide(wideName), attributes) : SetFileAttributesA(name, attributes)) != 0;
}

bool deleteFile(const char* name, const wchar16* wideName) {
  return (useWide(wideName) ? DeleteFileW(wide(wideName)) : DeleteFileA(name)) != 0;
}

bool removeDirectory(const char* name, const wchar16* wideName) {
  return (useWide(wideName) ? RemoveDirectoryW(wide(wideName)) : RemoveDirectoryA(name)) != 0;
}

// GetFullPathNameA returns the needed size when out is too small and the length without terminator
// when the path fits. So n below size means the whole path was written, and 0 means failure.
bool fullPathName(const char* name, char* out, int size) {
  char* filePart = nullptr;
  DWORD n = GetFullPathNameA(name, static_cast<DWORD>(size), out, &filePart);
  return n != 0 && n < static_cast<DWORD>(size);
}

bool setDirectoryTimes(const char* name, const wchar16* wideName, const FileTime* created, const FileTime* accessed,
                       const FileTime* modified) {
  // The folder itself, not where a reparse point leads.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder at all. Write access is
  // requested because setting times needs it, and the handle is closed whatever the outcome.
  HANDLE h = useWide(wideName)
                 ? CreateFileW(wide(wideName), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               flags, nullptr)
                 : CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = setFileTime(reinterpret_cast<Handle>(h), created, accessed, modified);
  CloseHandle(h);
  return ok;
}

static void copyFound(const WIN32_FIND_DATAW& w, FindData* data) {
  int i = 0;
  for (; i < FindNameSize - 1 && w.cFileName[i] != 0; ++i) data->wideName[i] = static_cast<wchar16>(w.cFileName[i]);
  data->wideName[i] = 0;
  data->name[0] = 0;
  if (WideCharToMultiByte(CP_ACP, 0, w.cAlternateFileName, -1, data->shortName, sizeof(data->shortName), nullptr,
                          nullptr) == 0)
    data->shortName[0] = 0;
  data->size = (static_cast<uint64_t>(w.nFileSizeHigh) << 32) | w.nFileSizeLow;
  data->attributes = w.dwFileAttributes;
  data->creationTime = fromFt(w.ftCreationTime);
  data->accessTime = fromFt(w.ftLastAccessTime);
  data->writeTime = fromFt(w.ftLastWriteTime);
}

// The narrow form is the mirror image: name is filled and wideName left empty, and lstrcpynA
// truncates and terminates both names.
static void copyFound(const WIN32_FIND_DATAA& a, FindData* data) {
  lstrcpynA(data->name, a.cFileName, FindNameSize);
  data->wideName[0] = 0;
  lstrcpynA(data->shortName, a.cAlternateFileName, sizeof(data->shortName));
  data->size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  data->attributes = a.dwFileAttributes;
  data->creationTime = fromFt(a.ftCreationTime);
  data->accessTime = fromFt(a.ftLastAccessTime);
  data->writeTime = fromFt(a.ftLastWriteTime);
}

// Unlike useWide, this choice looks only at whether wideMask is non-empty, not at the system
// version. The caller must pass the same choice as wideSearch to findNext and end the search with
// findClose.
Handle findFirst(const char* mask, const wchar16* wideMask, FindData* data) {
  HANDLE h;
  if (wideMask != nullptr && *wideMask != 0) {
    WIN32_FIND_DATAW w;
    h = FindFirstFileW(wide(wideMask), &w);
    if (h != INVALID_HANDLE_VALUE) copyFound(w, data);
  } else {
    WIN32_FIND_DATAA a;
    h = FindFirstFileA(mask, &a);
    if (h != INVALID_HANDLE_VALUE) copyFound(a, data);
  }
  return h == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(h);
}

// wideSearch must match the form findFirst used on this handle, because the wide and narrow
// records are read differently.
bool findNext(Handle search, bool wideSearch, FindData* data) {
  if (wideSearch) {
    WIN32_FIND_DATAW w;
    if (!FindNextFileW(h32(search), &w)) return false;
    copyFound(w, data);
  } else {
    WIN32_FIND_DATAA a;
    if (!FindNextFileA(h32(search), &a)) return false;
    copyFound(a, data);
  }
  return true;
}

void findClose(Handle search) { FindClose(h32(search)); }

bool oemToAnsi(const char* src, char* dst) { return OemToCharA(src, dst) != 0; }
bool ansiToOem(const char* src, char* dst) { return CharToOemA(src, dst) != 0; }

// Converts a single byte through the buffer forms, which take a length and need no terminator.
bool oemToAnsiChar(unsigned char c, unsigned char* out) {
  char in = static_cast<char>(c), o = 0;
  if (!OemToCharBuffA(&in, &o, 1)) return false;
  *out = static_cast<unsigned char>(o);
  return true;
}

bool ansiToOemChar(unsigned char c, unsigned char* out) {
  char in = static_cast<char>(c), o = 0;
  if (!CharToOemBuffA(&in, &o, 1)) return false;
  *out = static_cast<unsigned char>(o);
  return true;
}

// CharUpperA treats a pointer whose high word is zero as a single character and returns the
// converted character the same way, so the byte travels as a pointer value.
unsigned char upperAnsiChar(unsigned char c) {
  return static_cast<unsigned char>(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c)))));
}

// Both conversions take a terminated source (length -1) and count the terminator within size. Any
// failure, including a target that is too small, returns false.
bool wideToAnsi(const wchar16* src, char* dst, int size) {
  return WideCharToMultiByte(CP_ACP, 0, wide(src), -1, dst, size, nullptr, nullptr) != 0;
}

bool ansiToWide(const char* src, wchar16* dst, int size) {
  return MultiByteToWideChar(CP_ACP, 0, src, -1, reinterpret_cast<wchar_t*>(dst), size) != 0;
}

// CompareStringA answers 1, 2 or 3 for less, equal and greater, so subtracting 2 gives -1, 0 or 1,
// and a failed call's 0 becomes -2. A length of -1 means a terminated string.
int compareNoCase(const char* a, int lenA, const char* b, int lenB) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, lenA, b, lenB) - 2;
}

// A MaxCharSize above 1 marks a double-byte ANSI code page, where isAnsiLeadByte is needed to step
// through text.
bool ansiIsMultiByte() {
  CPINFO info{};
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
}

bool isAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

bool utcToLocal(FileTime utc, FileTime* local) {
  FILETIME in = toFt(utc), out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = fromFt(out);
  return true;
}

bool localToUtc(FileTime local, FileTime* utc) {
  FILETIME in = toFt(local), out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = fromFt(out);
  return true;
}

// Only the fields down to the second are kept; milliseconds and the day of week are dropped.
bool fileTimeToSystemTime(FileTime t, SystemTime* out) {
  FILETIME ft = toFt(t);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  *out = SystemTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  return true;
}

bool systemTimeToFileTime(const SystemTime& t, FileTime* out) {
  // Fields outside the calendar are refused here rather than handed on.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59 ||
      t.year < 1601 || t.year > 30827)
    return false;
  // The field tests above let through dates such as 31 April. SystemTimeToFileTime refuses those,
  // and the refusal reaches the caller as false.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *out = fromFt(ft);
  return true;
}

// Reads from the string table of the running module; LoadStringA returns 0 for a missing id, which
// gives false.
bool loadString(int id, char* out, int size) {
  return LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), out, size) > 0;
}

int formatV(char* out, int size, const char* format, va_list args) {
  // wvsprintfA writes at most 1024 characters; larger targets are capped.
  char buffer[1025];
  int n = wvsprintfA(buffer, format, args);
  if (n < 0) n = 0;
  // Longer text is cut to size-1 characters so out is always terminated: e.g. 300 formatted
  // characters into a 256-byte target keep 255. size must be at least 1, since the terminator is
  // written at out[n].
  if (n >= size) n = size - 1;
  for (int i = 0; i < n; ++i) out[i] = buffer[i];
  out[n] = 0;
  return n;
}

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace os

namespace os {
// MoveFileA fails when the target already exists.
bool moveFile(const char* from, const char* to) { return MoveFileA(from, to) != 0; }
}  // namespace os

namespace os {
bool setCurrentDirectory(const char* name, const wchar16* wideName) {
  return (useWide(wideName) ? SetCurrentDirectoryW(wide(wideName)) : SetCurrentDirectoryA(name)) != 0;
}
}  // namespace os

namespace os {
// The system call takes a non-const descriptor, hence the cast; info selects which parts of the
// descriptor are applied.
bool setFileSecurity(const char* name, const wchar16* wideName, uint32_t info, const void* descriptor) {
  auto* sd = const_cast<void*>(descriptor);
  return (useWide(wideName) ? SetFileSecurityW(wide(wideName), info, sd) : SetFileSecurityA(name, info, sd)) != 0;
}

// Asks for two privileges through one TOKEN_PRIVILEGES record, changing only the LUID between the
// calls. AdjustTokenPrivileges succeeds even when a privilege was not granted, so the error code
// is what shows that SeSecurityPrivilege is held. The restore privilege is also tried, but its
// outcome does not affect the result.
bool enableSecurityPrivileges() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool securityHeld = false;
  if (LookupPrivilegeValueA(nullptr, "SeSecurityPrivilege", &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS)
    securityHeld = true;
  if (LookupPrivilegeValueA(nullptr, "SeRestorePrivilege", &privileges.Privileges[0].Luid))
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  CloseHandle(token);
  return securityHeld;
}
}  // namespace os

namespace os {
// The body is empty on this platform, and its arguments are ignored.
void failNthCall(FailingCall, int, int) {}

// Large pages would need a privilege that users do not hold: the heap
// serves (and the module, which has no such tables, imports nothing more).
void* allocateTable(size_t bytes) { return std::calloc(bytes, 1); }

// The size is ignored; calloc's zero-filled block is released with free.
void freeTable(void* table, size_t) { std::free(table); }

// Two names refer to the same file when their volume serial numbers and file indexes agree. The
// named file is opened with no access rights and full sharing, so the open succeeds on files
// others hold open, and with backup semantics, so folders open too. Any failure to open or query
// gives false.
bool isSameFile(Handle h, const char* name, const wchar16* wideName) {
  BY_HANDLE_FILE_INFORMATION open, named;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(h), &open)) return false;
  HANDLE other = useWide(wideName)
                     ? CreateFileW(wide(wideName), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                     : CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  bool same = GetFileInformationByHandle(other, &named) && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
              open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(other);
  return same;
}
}  // namespace os
