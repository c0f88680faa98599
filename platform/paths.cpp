/*
 * Implements path and name rules for narrow ANSI strings, which may hold double-byte characters,
 * and for wide strings. The templates share one body for both widths through the unit and step
 * overloads. cleanArchivedPath, hasDeviceName and matchName work on text alone. FileFinder drives
 * os::findFirst and os::findNext through findStep, which builds each entry's path from the mask's
 * folder part and fills a FoundFile. setMask must come before next. next skips "." and "..", and
 * findOne looks up a single name without wildcards.
 */
#include "platform/paths.h"

#include <cstring>

#include "platform/diskfile.h"
#include "platform/text.h"

namespace {

// Gives the code unit as an unsigned value, so a byte above 0x7F compares as 128 to 255 and never
// as a negative number.
uint32_t unit(char c) { return static_cast<unsigned char>(c); }
uint32_t unit(wchar16 c) { return c; }

// Advances by a whole character. For narrow text, charNext moves a lead byte and its trail byte
// together; wide text moves one unit.
const char* step(const char* p) { return charNext(p); }
const wchar16* step(const wchar16* p) { return p + 1; }

// Setting bit 0x20 folds ASCII upper case to lower, so 'Q' (0x51) becomes 'q' (0x71). Only letters
// land in a..z afterwards.
bool isAsciiLetter(uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Characters that a Windows file name cannot hold, the colon included: a
// colon past a drive letter would name a stream of the file.
bool isReservedInName(uint32_t c) {
  return c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
         c == '*';
}

bool isWildcard(uint32_t c) { return c == '*' || c == '?'; }

template <typename C>
C* nameStartOf(C* path) {
  // Remembers the last separator. For "a\b\c.txt" the name starts at "c.txt", and for "C:x" it
  // starts at "x".
  C* found = nullptr;
  for (C* p = path; *p != 0; p = const_cast<C*>(step(p)))
    if (isSeparator(*p)) found = p;
  if (found != nullptr) return found + 1;
  // "X:name": a drive letter is a single-byte character.
  if (path[0] != 0 && path[1] == ':' &&
      (sizeof(C) > 1 || !dbcsTable.isMultiByte || !dbcsTable.isLead[unit(path[0])]))
    return path + 2;
  return path;
}

// The component-by-component cleaning behind cleanArchivedPath. Nothing that
// makes the path absolute (drive, UNC server and share, leading separators)
// survives; a ".." component drops everything before it; "." and empty
// components, and components made only of dots and spaces, vanish; trailing
// dots and spaces are cut; characters a name cannot hold become "_". The
// result never exceeds 1023 units: a component that would not fit whole ends
// the result before it.
template <typename C>
const C* cleanPath(const C* source, C* destination) {
  // The static buffer is kept per unit type and holds the result until the next call that passes
  // no destination. Building in out first lets the destination be the source itself.
  static C shared[MaxPathSize];
  C out[MaxPathSize];
  size_t n = 0;
  const C* p = source;
  for (;;) {
    // n is also 0 right after a ".." reset, so the server-and-share skip and the drive skip apply
    // there too.
    if (n == 0 && isSeparator(p[0]) && isSeparator(p[1]) && p[2] != 0 && !isSeparator(p[2])) {
      // "\\server\share\", also "\\?\X:\" and "\\.\device".
      const C* q = p + 2;
      while (*q != 0 && !isSeparator(*q)) q = step(q);
      // A lone "\\server" with nothing after it falls through: the leading separators are skipped
      // and "server" is kept as a component.
      if (*q != 0) {
        ++q;
        while (*q != 0 && !isSeparator(*q)) q = step(q);
        p = q;
        continue;
      }
    }
    while (isSeparator(*p)) ++p;
    if (*p == 0) break;
    // For "C:\a" or "C:a" only "a" is kept. A later "C:b" gets no skip, so "a\C:b" becomes
    // "a\C_b".
    if (n == 0 && isAsciiLetter(unit(p[0])) && p[1] == ':') {
      p += 2;
      continue;
    }
    const C* start = p;
    // Because kept stops after the last unit that is neither a dot nor a space, "name. ." keeps
    // "name", while "..." or " " give size 0 and vanish.
    const C* kept = p;  // end of the component without trailing dots and spaces
    while (*p != 0 && !isSeparator(*p)) {
      const C* next = step(p);
      if (*p != '.' && *p != ' ') kept = next;
      p = next;
    }
    // Only exactly two dots reset the output. Three dots count as a dot-only component and are
    // dropped.
    if (p - start == 2 && start[0] == '.' && start[1] == '.') {
      n = 0;
      continue;
    }
    size_t size = static_cast<size_t>(kept - start);
    if (size == 0) continue;
    // The separator, the component and the terminator must fit, or the loop ends. With n = 1000
    // and size = 30, 1000 + 1 + 30 = 1031 ≥ 1024, so the result stays at 1000 units.
    if (n + (n != 0 ? 1 : 0) + size >= MaxPathSize) break;
    if (n != 0) out[n++] = '\\';
    for (const C* c = start; c < kept;) {
      const C* next = step(c);
      // Only the first unit decides, and a narrow lead byte is at least 0x80, so a double-byte
      // character is copied whole. A reserved character becomes one "_".
      if (isReservedInName(unit(*c))) {
        out[n++] = '_';
        c = next;
      } else {
        while (c < next) out[n++] = *c++;
      }
    }
  }
  out[n] = 0;
  C* result = destination != nullptr ? destination : shared;
  // Copies n + 1 units so that the terminator is included.
  std::memcpy(result, out, (n + 1) * sizeof(C));
  return result;
}

bool sameAscii(uint32_t c, char upper) {
  // The value matches either upper exactly or as a letter with its case flipped; 'c' ^ 0x20 gives
  // 'C'.
  return c == static_cast<unsigned char>(upper) || (isAsciiLetter(c) && (c ^ 0x20) == unit(upper));
}

// The component [start, end) names a device: its part before the first dot
// or colon, without trailing spaces, is one of the reserved names.
template <typename C>
bool isDeviceComponent(const C* start, const C* end) {
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM#", "LPT#"};
  // The part tested ends at the first dot or colon, and trailing spaces are then trimmed. So "nul
  // .txt" is tested as "nul" and "COM1:x" as "COM1".
  const C* e = start;
  while (e < end && *e != '.' && *e != ':') e = step(e);
  while (e > start && e[-1] == ' ') --e;
  size_t size = static_cast<size_t>(e - start);
  for (const char* name : kNames) {
    // The lengths must be equal, and '#' takes exactly one digit. So "COM10" (5 units) never
    // matches "COM#" (4).
    if (std::strlen(name) != size) continue;
    size_t i = 0;
    for (; i < size; ++i) {
      uint32_t c = unit(start[i]);
      if (name[i] == '#') {
        // Digits, and the superscript digits that Windows takes as digits.
        if (!((c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3)) break;
      } else if (!sameAscii(c, name[i])) {
        break;
      }
    }
    if (i == size) return true;
  }
  return false;
}

template <typename C>
bool hasDevice(const C* path) {
  // Tests each component between separators in turn. An empty path, or one made only of
  // separators, gives false.
  const C* p = path;
  for (;;) {
    while (isSeparator(*p)) ++p;
    if (*p == 0) return false;
    const C* start = p;
    while (*p != 0 && !isSeparator(*p)) p = step(p);
    if (isDeviceComponent(start, p)) return true;
  }
}

int compareN(const char* a, const char* b, size_t n, bool caseSensitive) {
  // A zero-length comparison counts as equal, so an empty folder part always agrees.
  if (n == 0) return 0;
  return caseSensitive ? std::strncmp(a, b, n) : compareNoCaseN(a, b, static_cast<int>(n));
}

bool hasPrefix(const char* text, const char* prefix, size_t n, bool caseSensitive) {
  // text must hold at least n characters before its first n are compared with the prefix.
  return std::strlen(text) >= n && compareN(text, prefix, n, caseSensitive) == 0;
}

// The wildcard rules on texts that are already upper-cased when case does
// not matter.
bool wildMatch(const char* m, const char* n, bool caseSensitive) {
  // Case-insensitive matching relies on upperCopy having upper-cased both texts, so equal units
  // count as a match.
  for (;;) {
    char c = *m;
    if (c == 0) return *n == 0;
    if (c == '?') {
      if (*n == 0) return false;
      ++m;
      ++n;
      continue;
    }
    if (c == '*') {
      const char* rest = m + 1;
      // A trailing "*" or "*.*" matches anything, including a name without a dot.
      if (*rest == 0) return true;
      if (rest[0] == '.' && rest[1] == '*' && rest[2] == 0) return true;
      const char* dot = std::strchr(n, '.');
      // "*." matches a name whose first dot, if any, is its last character. "README" and "A."
      // match; "A.B" does not.
      if (rest[0] == '.' && rest[1] == 0) return dot == nullptr || dot[1] == 0;
      // For "*.ext" without wildcards, a name with exactly one dot is decided by comparing the
      // extensions, so "*.TXT" matches "A.TXT".
      if (rest[0] == '.' && std::strpbrk(rest + 1, "*?") == nullptr && dot != nullptr &&
          std::strchr(dot + 1, '.') == nullptr)
        return (caseSensitive ? std::strcmp(rest + 1, dot + 1) : compareNoCase(rest + 1, dot + 1)) == 0;
      // If the rest begins with a dot, the tries start at the name's first dot. Otherwise the rest
      // is tried at every position of the name.
      const char* from = rest[0] == '.' && dot != nullptr ? dot : n;
      for (const char* p = from; *p != 0; ++p)
        if (wildMatch(rest, p, caseSensitive)) return true;
      return false;
    }
    if (c == *n) {
      ++m;
      ++n;
      continue;
    }
    // A mask dot may match the end of the name. "README.*" against "README" recurses with "*" on
    // "" and matches.
    if (c == '.' && *n == 0) return wildMatch(m + 1, n, caseSensitive);
    return false;
  }
}

void upperCopy(char* destination, const char* source) {
  // Upper-cases byte by byte with the ANSI rules after a copy bounded to MaxPathSize.
  copyBounded(destination, source, MaxPathSize);
  for (char* p = destination; *p != 0; ++p)
    *p = static_cast<char>(os::upperAnsiChar(static_cast<unsigned char>(*p)));
}

// Names of the program's own temporary files, never matched by any mask.
bool startsWithReservedPrefix(const char* name) {
  static const char kPrefix[] = "__zek_";
  // Letters in the name are folded to lower case and compared with the lower-case prefix. A
  // shorter name stops at its terminator, which mismatches.
  for (size_t i = 0; i < sizeof(kPrefix) - 1; ++i) {
    uint32_t c = unit(name[i]);
    if ((isAsciiLetter(c) ? c | 0x20 : c) != unit(kPrefix[i])) return false;
  }
  return true;
}

bool isDotEntry(const wchar16* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}
bool isDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Starts (handle invalid) or continues an enumeration and fills found; the
// handle is closed and invalidated when a continuation fails.
bool findStep(const char* mask, const wchar16* wideMask, intptr_t* handle, FoundFile* found) {
  // Takes the wide search only when isNtPlatform is nonzero and the wide mask is not empty.
  bool wide = isNtPlatform() != 0 && wideMask[0] != 0;
  bool first = *handle == os::InvalidHandle;
  os::FindData data;
  if (first) {
    os::Handle h = os::findFirst(wide ? nullptr : mask, wide ? wideMask : nullptr, &data);
    if (h == os::InvalidHandle) {
      uint32_t error = os::lastError();
      // Not-found results end quietly. Any other failure also returns false, but first sets
      // found->error.
      if (error != os::ErrFileNotFound && error != os::ErrPathNotFound &&
          !(wide && error == os::ErrNoMoreFiles))
        found->error = true;
      return false;
    }
    *handle = h;
  } else if (!os::findNext(*handle, wide, &data)) {
    uint32_t error = os::lastError();
    // After a failed continuation the handle is invalid. FileFinder::next reads that as the end of
    // the enumeration.
    os::findClose(*handle);
    *handle = os::InvalidHandle;
    if (error != os::ErrNoMoreFiles) found->error = true;
    return false;
  }

  // The entry's path: the mask's folder part and the found name. A path
  // that would not fit is delivered empty, never cut.
  if (wide) {
    // For the mask "C:\dir\*.txt" the folder part is 7 units, so an entry "a.txt" becomes
    // "C:\dir\a.txt".
    size_t folder = static_cast<size_t>(nameStart(wideMask) - wideMask);
    size_t size = wideLength(data.wideName);
    // The test is strict so that the terminator still fits.
    if (folder + size < MaxPathSize) {
      wideCopyN(found->wideName, wideMask, folder);
      wideCopyN(found->wideName + folder, data.wideName, size + 1);
    } else {
      found->wideName[0] = 0;
    }
    wideToAnsi(found->wideName, found->name, MaxPathSize);
  } else {
    size_t folder = static_cast<size_t>(nameStart(mask) - mask);
    size_t size = std::strlen(data.name);
    if (folder + size < MaxPathSize) {
      std::memcpy(found->name, mask, folder);
      std::memcpy(found->name + folder, data.name, size + 1);
    } else {
      found->name[0] = 0;
    }
    ansiToWide(found->name, found->wideName, MaxPathSize);
  }
  found->size = data.size;
  found->attributes = data.attributes;
  copyBounded(found->shortName, data.shortName, sizeof(found->shortName));
  found->creationTime = data.creationTime;
  found->accessTime = data.accessTime;
  found->writeTime = data.writeTime;
  found->modified.fromFileTime(data.writeTime);
  found->created.fromFileTime(data.creationTime);
  found->accessed.fromFileTime(data.accessTime);
  found->dosTime = found->modified.packDosTime();
  // Clears wideName when the name is printable ASCII. A non-empty wideName then marks a name that
  // needs the wide form, and next tests for dots on the narrow name otherwise.
  if (wide ? isPrintableAscii(found->wideName) : isPrintableAscii(found->name)) found->wideName[0] = 0;
  return true;
}

}  // namespace

bool hasReservedComponent(const char* path) {
  // Checks the start of each component, then skips the component and the separators after it.
  for (const char* p = path; *p != 0;) {
    if (startsWithReservedPrefix(p)) return true;
    while (*p != 0 && !isSeparator(*p)) ++p;
    while (isSeparator(*p)) ++p;
  }
  return false;
}

const char* nameStart(const char* path) { return nameStartOf(path); }
char* nameStart(char* path) { return nameStartOf(path); }
const wchar16* nameStart(const wchar16* path) { return nameStartOf(path); }
wchar16* nameStart(wchar16* path) { return nameStartOf(path); }

const char* lastCharPos(const char* text) {
  // Returns the start of the last character, which is its lead byte if it is double-byte. For
  // empty text it returns text itself.
  const char* last = text;
  for (const char* p = text; *p != 0; p = charNext(p)) last = p;
  return last;
}

// Searches only the name part, so a dot in a folder name is never taken as the extension.
const char* findExtension(const char* name) { return findLastCharDbcs(nameStart(name), '.'); }

bool extensionIs(const char* name, const char* extension) {
  const char* dot = findExtension(name);
  return dot != nullptr && compareNoCase(dot + 1, extension) == 0;
}

bool hasWildcards(const char* mask, const wchar16* wideMask) {
  // A non-empty wide mask is checked instead of the narrow one. A null narrow mask has no
  // wildcards.
  if (wideMask != nullptr && *wideMask != 0) {
    for (; *wideMask != 0; ++wideMask)
      if (isWildcard(*wideMask)) return true;
    return false;
  }
  if (mask == nullptr) return false;
  for (const char* p = mask; *p != 0; p = charNext(p))
    if (isWildcard(unit(*p))) return true;
  return false;
}

void folderPartOf(const char* path, char* destination, size_t size) {
  if (size == 0) return;
  // Keeps everything up to and including the last separator, cut to size - 1: "a\b\c" gives
  // "a\b\".
  size_t n = static_cast<size_t>(nameStart(path) - path);
  if (n > size - 1) n = size - 1;
  std::memmove(destination, path, n);
  destination[n] = 0;
}

void cutToFolder(char* path) {
  char* name = nameStart(path);
  *name = 0;
  // Removes the separator before the name unless it is a root. "a\b" gives "a", "\b" gives "\",
  // "C:\b" gives "C:\" and "C:b" gives "C:".
  if (name == path || !isSeparator(name[-1])) return;
  char* separator = name - 1;
  if (separator == path) return;                                // "\name"
  if (separator == path + 2 && path[1] == ':') return;          // "X:\name"
  *separator = 0;
}

bool hasDriveLetter(const char* path) {
  if (path[0] == 0) return false;
  char c = upperOemChar(path[0]);
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void pathRootOf(const char* path, char* root) {
  root[0] = 0;
  // Any drive letter gives "X:\", even for "C:x".
  if (hasDriveLetter(path)) {
    root[0] = path[0];
    root[1] = ':';
    root[2] = '\\';
    root[3] = 0;
    return;
  }
  // "\\srv\share\dir" gives "\\srv\share\" and "\\srv" gives "\\srv". A path of any other form
  // gives "".
  if (!isSeparator(path[0]) || !isSeparator(path[1])) return;
  const char* p = path + 2;
  while (*p != 0 && !isSeparator(*p)) p = charNext(p);  // server
  if (*p != 0) {
    p = charNext(p);
    while (*p != 0 && !isSeparator(*p)) p = charNext(p);  // share
    if (*p != 0) ++p;
  }
  size_t n = static_cast<size_t>(p - path);
  if (n > MaxPathSize - 1) n = MaxPathSize - 1;
  std::memcpy(root, path, n);
  root[n] = 0;
}

void slashesToBackslashes(char* source, char* destination, size_t size) {
  char* target = source;
  // A separate destination gets a copy first, or "" if the source does not fit in size. With no
  // destination, or the source itself, the work is done in place and size plays no part.
  if (destination != nullptr && destination != source) {
    size_t n = std::strlen(source);
    if (n >= size) {
      if (size > 0) destination[0] = 0;
      return;
    }
    std::memcpy(destination, source, n + 1);
    target = destination;
  } else if (destination != nullptr) {
    target = destination;
  }
  for (char* p = target; *p != 0; p = charNext(p))
    if (*p == '/') *p = '\\';
}

bool nameIsValid(const char* name) {
  // An empty name is invalid. A colon is allowed only at index 0 or 1, where a drive colon sits. A
  // space directly before a separator is refused.
  if (name[0] == 0) return false;
  for (const char* p = name; *p != 0; p = charNext(p)) {
    uint32_t c = unit(*p);
    if (c < 0x20 || std::strchr("?*<>|\"", static_cast<int>(c)) != nullptr) return false;
    if (c == ':' && p - name >= 2) return false;
    if (c == ' ' && isSeparator(p[1])) return false;
  }
  return true;
}

void fixName(char* name, bool extended) {
  // Extended mode replaces the full reserved set and control bytes. Otherwise only "?" and "*" are
  // replaced. The same colon and space rules as nameIsValid then apply in separate passes.
  const char* reserved = extended ? "?*<>|\"" : "?*";
  for (char* p = name; *p != 0; p = charNext(p)) {
    uint32_t c = unit(*p);
    if (std::strchr(reserved, static_cast<int>(c)) != nullptr || (extended && c < 0x20)) *p = '_';
  }
  for (char* p = name; *p != 0; p = charNext(p))
    if (*p == ':' && p - name >= 2) *p = '_';
  for (char* p = name; *p != 0; p = charNext(p))
    if (*p == ' ' && isSeparator(p[1])) *p = '_';
}

int parseVersionSuffix(char* name, wchar16* wideName, bool cut) {
  unsigned version = 0;
  if (name != nullptr) {
    char* semicolon = findLastCharDbcs(name, ';');
    if (semicolon != nullptr) {
      // Reads the digits after the last ';', so "FILE.TXT;12" gives 12 and, with cut, leaves
      // "FILE.TXT". A non-digit right after the ';' gives 0.
      for (const char* d = semicolon + 1; *d >= '0' && *d <= '9'; ++d) version = version * 10 + (*d - '0');
      if (cut) *semicolon = 0;
    }
  }
  if (wideName != nullptr) {
    auto* semicolon = const_cast<wchar16*>(wideFindLast(wideName, ';'));
    if (semicolon != nullptr) {
      unsigned wideVersion = wideToNumber(semicolon + 1);
      // The wide number is used only when the narrow name gave 0.
      if (version == 0) version = wideVersion;
      if (cut) *semicolon = 0;
    }
  }
  return static_cast<int>(version);
}

// Without a destination the result is kept in a buffer of the function that
// the next call overwrites.
const char* cleanArchivedPath(const char* source, char* destination) {
  return cleanPath(source, destination);
}

const wchar16* cleanArchivedPath(const wchar16* source, wchar16* destination) {
  return cleanPath(source, destination);
}

bool hasDeviceName(const char* path) { return hasDevice(path); }
bool hasDeviceName(const wchar16* path) { return hasDevice(path); }

bool matchWildcard(const char* mask, const char* name, bool caseSensitive) {
  if (caseSensitive) return wildMatch(mask, name, true);
  // Both texts are upper-cased into local buffers, so the caller's strings stay unchanged.
  char upperMask[MaxPathSize], upperName[MaxPathSize];
  upperCopy(upperMask, mask);
  upperCopy(upperName, name);
  return wildMatch(upperMask, upperName, false);
}

bool matchName(const char* mask, const char* name, uint32_t mode) {
  bool caseSensitive = (mode & MatchCaseSensitive) != 0;
  // Any rule outside 1..4, MatchNames included, compares only the name parts.
  uint32_t rule = mode & 0xFFFF;
  const char* maskName = nameStart(mask);
  const char* nameName = nameStart(name);
  // The program's own work files never match, whatever the mode.
  if (startsWithReservedPrefix(nameName)) return false;
  if (rule >= MatchPath && rule <= MatchWildSubpath) {
    size_t maskSize = std::strlen(mask);
    size_t maskFolder = static_cast<size_t>(maskName - mask);
    size_t nameFolder = static_cast<size_t>(nameName - name);
    // A mask equal to the name, or to a folder of it ending at a separator, matches the whole
    // subtree: "dir\sub" matches "dir\sub\a.txt". MatchExactPath skips this test.
    if (rule != MatchExactPath && hasPrefix(name, mask, maskSize, caseSensitive) &&
        (name[maskSize] == 0 || isSeparator(name[maskSize])))
      return true;
    // A mask that equals the name's folder part, such as "dir\" for "dir\a.txt", matches.
    if (maskSize == nameFolder && compareN(mask, name, nameFolder, caseSensitive) == 0) return true;
    if (rule == MatchPath || rule == MatchExactPath) {
      if (maskFolder != nameFolder || compareN(mask, name, maskFolder, caseSensitive) != 0) return false;
    } else {
      char folder[MaxPathSize];
      folderPartOf(mask, folder, sizeof(folder));
      if (hasWildcards(folder, nullptr)) return matchWildcard(mask, name, caseSensitive);
      if (rule == MatchWildSubpath && !hasWildcards(mask, nullptr)) {
        if (maskFolder != nameFolder || compareN(mask, name, maskFolder, caseSensitive) != 0) return false;
      } else if (maskFolder != 0) {
        // The name's folder must begin with the mask's folder. Under MatchSubpath, "src\*.c"
        // therefore matches "src\x\y.c" through the name test "*.c" on "y.c".
        if (nameFolder < maskFolder || compareN(mask, name, maskFolder, caseSensitive) != 0) return false;
      }
    }
  }
  return matchWildcard(maskName, nameName, caseSensitive);
}

// With both masks empty, next returns false until setMask is called.
FileFinder::FileFinder() : mask_{}, wideMask_{}, firstCall_(true), handle_(os::InvalidHandle) {}

FileFinder::~FileFinder() {
  if (handle_ != os::InvalidHandle) os::findClose(handle_);
}

void FileFinder::setMask(const char* mask, const wchar16* wideMask) {
  // Closes any running search so that the new mask starts fresh.
  if (handle_ != os::InvalidHandle) os::findClose(handle_);
  handle_ = os::InvalidHandle;
  copyBounded(mask_, mask != nullptr ? mask : "", sizeof(mask_));
  if (wideMask != nullptr && *wideMask != 0)
    copyBounded(wideMask_, wideMask, MaxPathSize);
  else
    ansiToWide(mask_, wideMask_, MaxPathSize);
  // With only a wide mask given, the narrow mask is derived from it.
  if (mask_[0] == 0 && wideMask_[0] != 0) wideToAnsi(wideMask_, mask_, sizeof(mask_));
  firstCall_ = true;
}

bool FileFinder::next(FoundFile* found) {
  found->error = false;
  if (mask_[0] == 0 && wideMask_[0] == 0) return false;
  for (;;) {
    // Both the start and the end have an invalid handle, and firstCall_ tells them apart.
    if (!firstCall_ && handle_ == os::InvalidHandle) return false;  // the enumeration has ended
    if (!findStep(mask_, wideMask_, &handle_, found)) return false;
    // 0x10 is the same directory bit as AttrDirectory.
    found->isDirectory = (found->attributes & 0x10) != 0;
    firstCall_ = false;
    const char* narrow = nameStart(found->name);
    bool dots = found->wideName[0] != 0 ? isDotEntry(nameStart(found->wideName)) : isDotEntry(narrow);
    // Entries whose path did not fit come back with an empty name and are skipped, as are "." and
    // "..".
    if (!dots && found->name[0] != 0) return true;
  }
}

bool FileFinder::findOne(const char* mask, const wchar16* wideMask, FoundFile* found) {
  found->error = false;
  // Refuses wildcards, so the lookup finds at most the named file. It needs no FileFinder state.
  if (hasWildcards(mask, wideMask)) return false;
  char narrow[MaxPathSize];
  wchar16 wide[MaxPathSize];
  copyBounded(narrow, mask != nullptr ? mask : "", sizeof(narrow));
  if (wideMask != nullptr && *wideMask != 0)
    copyBounded(wide, wideMask, MaxPathSize);
  else
    ansiToWide(narrow, wide, MaxPathSize);
  if (narrow[0] == 0 && wide[0] != 0) wideToAnsi(wide, narrow, sizeof(narrow));
  if (narrow[0] == 0 && wide[0] == 0) return false;
  intptr_t handle = os::InvalidHandle;
  bool ok = findStep(narrow, wide, &handle, found);
  // Only the first entry is wanted, so the handle is closed at once.
  if (handle != os::InvalidHandle) os::findClose(handle);
  if (ok) found->isDirectory = (found->attributes & 0x10) != 0;
  return ok;
}

void appendBackslash(char* path, size_t size) {
  size_t n = std::strlen(path);
  // Only '\' counts as already present, and n + 1 < size leaves room for the terminator. With size
  // 4, "abc" stays unchanged.
  if ((n == 0 || path[n - 1] != '\\') && n + 1 < size) {
    path[n] = '\\';
    path[n + 1] = 0;
  }
}
