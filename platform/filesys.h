// Name-based file-system operations. None of them reports anything.
#pragma once
#include "platform/timestamp.h"

constexpr uint32_t AttrReadOnly = 0x01;
constexpr uint32_t AttrHidden = 0x02;
constexpr uint32_t AttrSystem = 0x04;
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrArchive = 0x20;
constexpr uint32_t AttrReparsePoint = 0x400;  // a link or junction
constexpr uint32_t AttrMissing = 0xFFFFFFFFu;

enum MakeDirResult : int { MakeDirOk = 0, MakeDirFailed = 1, MakeDirBadPath = 2 };

int makeDirectory(const char* name, const wchar16* wideName, uint32_t attributes);
bool createFolders(const char* name, const wchar16* wideName, bool skipLast);
void setDirectoryTimes(const char* name, const wchar16* wideName, const FileStamp* modified, const FileStamp* created,
                       const FileStamp* accessed);
bool fileExists(const char* name, const wchar16* wideName);
uint32_t readAttributes(const char* name, const wchar16* wideName);
bool applyAttributes(const char* name, const wchar16* wideName, uint32_t attributes);
inline bool clearAttributes(const char* name, const wchar16* wideName) {
  return applyAttributes(name, wideName, 0);
}
inline bool isDirectoryAttr(uint32_t attributes) {
  return attributes != AttrMissing && (attributes & AttrDirectory) != 0;
}
bool removeFile(const char* name, const wchar16* wideName);
// Deletes a folder and what it holds. A link or junction met on the way is
// removed as the link it is; what it leads to is never entered.
bool removeTree(const char* folder);
void getFullName(const char* name, char* destination);
