// Rules for paths and names: name parts, extensions, roots, valid and fixed
// names, archived paths made safe, directory scanning and wildcard masks.
// Separators are "\" (and "/" wherever a separator is tested).
#pragma once
#include "platform/os.h"
#include "platform/timestamp.h"

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }
inline bool isSeparator(wchar16 c) { return c == '\\' || c == '/'; }

const char* nameStart(const char* path);
char* nameStart(char* path);
const wchar16* nameStart(const wchar16* path);
wchar16* nameStart(wchar16* path);
const char* lastCharPos(const char* text);
const char* findExtension(const char* name);
bool extensionIs(const char* name, const char* extension);
bool hasWildcards(const char* mask, const wchar16* wideMask);
void folderPartOf(const char* path, char* destination, size_t size);
void cutToFolder(char* path);
bool hasDriveLetter(const char* path);
void pathRootOf(const char* path, char* root);
void slashesToBackslashes(char* source, char* destination, size_t size);
// Ends path with a backslash unless it has one or there is no room.
void appendBackslash(char* path, size_t size);
bool nameIsValid(const char* name);
// Whether a folder or the name in the path begins with the prefix of the
// program's own work files ("__zek_", any case).
bool hasReservedComponent(const char* path);
void fixName(char* name, bool extended);
int parseVersionSuffix(char* name, wchar16* wideName, bool cut);

// The safe relative form of an archived path: nothing in the result can
// reach outside the folder it is taken relative to, nor name that folder
// itself. Cleaned component by component: drive letters, UNC and "\\?\"
// or "\\.\" prefixes and leading separators go; a ".." component drops
// everything before it; ".", empty and dot-only components vanish, and so do
// trailing dots and spaces; ":" and the other characters a name cannot hold
// ("<>\"|?*", control bytes) become "_". Separators come out as "\". An entry
// that ends up empty yields "". The result (at most 1023 units, terminated)
// is written to the destination, which may be the source itself (a buffer
// of 1024 bytes or units), and a pointer to it is returned; without a
// destination it goes to a buffer of the function that the next call
// overwrites.
const char* cleanArchivedPath(const char* source, char* destination);
const wchar16* cleanArchivedPath(const wchar16* source, wchar16* destination);

// True when some component of the path is a device name (CON, NUL, AUX,
// PRN, COM0-9, LPT0-9, also with the superscript digits 1-3, CONIN$,
// CONOUT$), compared without case, alone or with any extension, stream or
// trailing dots and spaces.
bool hasDeviceName(const char* path);
bool hasDeviceName(const wchar16* path);

// Mask modes for matchName.
enum MatchMode : uint32_t {
  MatchNames = 0,
  MatchPath = 1,
  MatchExactPath = 2,
  MatchSubpath = 3,
  MatchWildSubpath = 4,
  MatchCaseSensitive = 0x80000000u,
};

bool matchWildcard(const char* mask, const char* name, bool caseSensitive);
bool matchName(const char* mask, const char* name, uint32_t mode);

struct FoundFile {
  char name[MaxPathSize];
  wchar16 wideName[MaxPathSize];
  uint64_t size;
  uint32_t attributes;
  uint32_t dosTime;
  bool isDirectory;
  FileStamp modified, created, accessed;
  char shortName[MaxPathSize];
  os::FileTime creationTime, accessTime, writeTime;
  bool error;
};

class FileFinder {
 public:
  FileFinder();
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  void setMask(const char* mask, const wchar16* wideMask = nullptr);
  bool next(FoundFile* found);
  static bool findOne(const char* mask, const wchar16* wideMask, FoundFile* found);

 private:
  char mask_[MaxPathSize];
  wchar16 wideMask_[MaxPathSize];
  bool firstCall_;
  intptr_t handle_;
};
