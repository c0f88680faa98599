// The operating-system services the portable core needs. Two backends
// implement it: platform/win32 (the module, zekpack.exe) and platform/posix
// (host tests, fuzzing, zekpack on Linux). Nothing else calls the system.
#pragma once
#include <cstdarg>

#include "platform/types.h"

namespace os {

using Handle = intptr_t;
constexpr Handle InvalidHandle = -1;

// Error numbers that the core looks at, as the system numbers them.
enum : uint32_t {
  ErrFileNotFound = 2,
  ErrPathNotFound = 3,
  ErrAccessDenied = 5,
  ErrNoMoreFiles = 18,
  ErrAlreadyExists = 183,
};

// 100-nanosecond intervals since 1601-01-01 (UTC unless stated).
using FileTime = uint64_t;

// Calendar time as the system's time conversion takes it.
struct SystemTime {
  int year, month, day, hour, minute, second;
};

// Platform: the major version of the NT family, 0 otherwise.
int ntVersion();

// Last error of the calling thread.
uint32_t lastError();
void setLastError(uint32_t code);

// Files. A wide name is used when the platform has wide names and it is not
// null or empty; otherwise the narrow one.
Handle openFile(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite);
Handle createFile(const char* name, const wchar16* wideName);
bool closeFile(Handle h);
bool readFile(Handle h, void* buffer, uint32_t size, uint32_t* done);
bool writeFile(Handle h, const void* buffer, uint32_t size, uint32_t* done);
bool setFilePointer(Handle h, int64_t offset, int method, int64_t* newPosition);
bool setEndOfFile(Handle h);
bool isCharDeviceOrPipe(Handle h);
bool setFileTime(Handle h, const FileTime* created, const FileTime* accessed,
                 const FileTime* modified);

// Name-based operations.
bool createDirectory(const char* name, const wchar16* wideName);
uint32_t getAttributes(const char* name, const wchar16* wideName);  // 0xFFFFFFFF: missing
bool setAttributes(const char* name, const wchar16* wideName, uint32_t attributes);
bool deleteFile(const char* name, const wchar16* wideName);
bool removeDirectory(const char* name, const wchar16* wideName);  // empty folders and folder links
bool fullPathName(const char* name, char* out, int size);
bool setDirectoryTimes(const char* name, const wchar16* wideName, const FileTime* created, const FileTime* accessed,
                       const FileTime* modified);

// Directory scanning. findFirst takes the wide mask when it is given and
// not empty (the caller decides so only where the platform has wide names)
// and the narrow one otherwise; an entry found by a wide search carries its
// name in wideName, one found by a narrow search in name. The search handle
// is InvalidHandle on failure, with the last error set (ErrFileNotFound when
// nothing matches). findNext fails with ErrNoMoreFiles at the end.
constexpr int FindNameSize = 260;
struct FindData {
  char name[FindNameSize];
  wchar16 wideName[FindNameSize];
  char shortName[32];  // the 8.3 alternate name (ANSI), empty when there is none
  uint64_t size;
  uint32_t attributes;
  FileTime creationTime, accessTime, writeTime;
};
Handle findFirst(const char* mask, const wchar16* wideMask, FindData* data);
bool findNext(Handle search, bool wide, FindData* data);
void findClose(Handle search);

// Text between code pages. The OEM and ANSI code pages are the system's;
// the posix backend fixes them (OEM 437, ANSI 1252).
bool oemToAnsi(const char* src, char* dst);  // in place allowed
bool ansiToOem(const char* src, char* dst);  // in place allowed
bool oemToAnsiChar(unsigned char c, unsigned char* out);
bool ansiToOemChar(unsigned char c, unsigned char* out);
unsigned char upperAnsiChar(unsigned char c);
bool wideToAnsi(const wchar16* src, char* dst, int size);
bool ansiToWide(const char* src, wchar16* dst, int size);
int compareNoCase(const char* a, int lenA, const char* b, int lenB);  // -1, 0, 1; -2 on failure
bool ansiIsMultiByte();
bool isAnsiLeadByte(unsigned char c);

// Time: UTC <-> local, calendar <-> FileTime.
bool utcToLocal(FileTime utc, FileTime* local);
bool localToUtc(FileTime local, FileTime* utc);
bool fileTimeToSystemTime(FileTime t, SystemTime* out);
bool systemTimeToFileTime(const SystemTime& t, FileTime* out);

// Messages: the string table and formatting (at most size-1 characters).
bool loadString(int id, char* out, int size);
int formatV(char* out, int size, const char* format, va_list args);

// Process.
[[noreturn]] void exitProcess(int code);

}  // namespace os

namespace os {
// Renames a file (narrow names only).
bool moveFile(const char* from, const char* to);
}  // namespace os

namespace os {
bool setCurrentDirectory(const char* name, const wchar16* wideName);
}  // namespace os

namespace os {
// NT security. info: owner 1, group 2, DACL 4, SACL 8; the descriptor is in
// the self-relative form. False where the platform has no such security.
bool setFileSecurity(const char* name, const wchar16* wideName, uint32_t info, const void* descriptor);
// Asks for the security and restore privileges; true when the security
// privilege (needed for the SACL) was granted.
bool enableSecurityPrivileges();
}  // namespace os

namespace os {
// Whether the name leads to the open file (the same file, by identity, not
// by name).
bool isSameFile(Handle h, const char* name, const wchar16* wideName);
}  // namespace os

namespace os {
// A seam for tests of the failure paths: from the nth call of a kind from
// now on, `times` calls fail (a read or close with an I/O error, a write
// with a full disk). nth 0 clears it. Only the posix backend fails calls;
// the Windows backend ignores the request.
enum class FailingCall : int { Read, Write, Seek, Close, Create, Count };
void failNthCall(FailingCall call, int nth, int times = 1);
}  // namespace os

namespace os {
// Zeroed memory for a large table read at random places (the compressor's
// match tables). Where the system can back it with large pages, it asks
// for them: lookups that miss the cache then mostly hit the address
// translation cache too. Null when there is not enough memory; freeTable
// takes the size that was asked for.
void* allocateTable(size_t bytes);
void freeTable(void* table, size_t bytes);
}  // namespace os
