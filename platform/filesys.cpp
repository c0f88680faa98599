/*
 * Provides directory creation, attribute and time helpers, and recursive removal over the os::
 * layer. createFolders calls makeDirectory on each prefix of a backslash-separated path, using
 * either the wide name or the narrow one. removeTree deletes a folder's contents depth first
 * through a FileFinder, then removes the folder itself. Reparse points are removed as entries and
 * are never descended into.
 */
#include "platform/filesys.h"

#include <cstring>

#include "platform/diskfile.h"
#include "platform/paths.h"
#include "platform/text.h"

int makeDirectory(const char* name, const wchar16* wideName, uint32_t attributes) {
  if (os::createDirectory(name, wideName)) {
    applyAttributes(name, wideName, attributes);
    return MakeDirOk;
  }
  uint32_t error = os::lastError();
  // A missing file or path becomes MakeDirBadPath. Any other failure becomes MakeDirFailed.
  return error == os::ErrFileNotFound || error == os::ErrPathNotFound ? MakeDirBadPath : MakeDirFailed;
}

bool createFolders(const char* name, const wchar16* wideName, bool skipLast) {
  bool result = true;
  char narrow[MaxPathSize];
  if (wideName != nullptr && *wideName != 0) {
    wchar16 prefix[MaxPathSize];
    size_t n = 0;
    // Each backslash ends a prefix that gets its own directory. For "a\b\c", this makes "a" and
    // "a\b", and the step after the loop makes "a\b\c".
    for (; wideName[n] != 0 && n < MaxPathSize - 1; ++n) {
      if (wideName[n] == '\\') {
        wideCopyN(prefix, wideName, n);
        prefix[n] = 0;
        // The narrow prefix: as many characters of the narrow name, or the
        // converted wide prefix once the narrow name is shorter.
        size_t bytes = 0, chars = 0;
        const char* p = name != nullptr ? name : "";
        // charNext steps over whole characters, so `bytes` becomes the byte length of the first n
        // characters of the narrow name.
        while (chars < n && p[bytes] != 0) {
          bytes = static_cast<size_t>(charNext(p + bytes) - p);
          ++chars;
        }
        if (chars == n) {
          size_t k = bytes < sizeof(narrow) - 1 ? bytes : sizeof(narrow) - 1;
          std::memcpy(narrow, p, k);
          narrow[k] = 0;
        } else {
          wideToAnsi(prefix, narrow, sizeof(narrow));
        }
        if (makeDirectory(narrow, prefix, 0) != MakeDirOk) result = false;
      }
    }
    size_t len = wideLength(wideName);
    // The full path is created last unless skipLast is set or the name ends in a separator, since
    // that final prefix was already made in the loop.
    if (!skipLast && len > 0 && wideName[len - 1] != '\\' && wideName[len - 1] != '/')
      if (makeDirectory(name, wideName, 0) != MakeDirOk) result = false;
    return result;
  }
  if (name == nullptr) return false;
  for (const char* p = name; *p != 0 && p - name < MaxPathSize - 1; p = charNext(p)) {
    if (*p == '\\') {
      size_t k = static_cast<size_t>(p - name);
      std::memcpy(narrow, name, k);
      narrow[k] = 0;
      if (makeDirectory(narrow, nullptr, 0) != MakeDirOk) result = false;
    }
  }
  size_t len = std::strlen(name);
  if (!skipLast && len > 0 && name[len - 1] != '\\' && name[len - 1] != '/')
    if (makeDirectory(name, nullptr, 0) != MakeDirOk) result = false;
  return result;
}

void setDirectoryTimes(const char* name, const wchar16* wideName, const FileStamp* modified, const FileStamp* created,
                       const FileStamp* accessed) {
  // Outside the NT family, directory times are left as they are.
  if (!isNtPlatform()) return;
  os::FileTime m, c, a;
  bool hasM = modified != nullptr && modified->toFileTime(&m);
  bool hasC = created != nullptr && created->toFileTime(&c);
  bool hasA = accessed != nullptr && accessed->toFileTime(&a);
  uint32_t attributes = readAttributes(name, wideName);
  // A read-only directory loses all its attributes for the time update. Afterward, its original
  // attributes are restored exactly.
  bool cleared = attributes != AttrMissing && (attributes & AttrReadOnly) != 0;
  if (cleared) applyAttributes(name, wideName, 0);
  os::setDirectoryTimes(name, wideName, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
  if (cleared) applyAttributes(name, wideName, attributes);
}

bool fileExists(const char* name, const wchar16* wideName) {
  return readAttributes(name, wideName) != AttrMissing;
}

uint32_t readAttributes(const char* name, const wchar16* wideName) {
  return os::getAttributes(name, wideName);
}

bool applyAttributes(const char* name, const wchar16* wideName, uint32_t attributes) {
  return os::setAttributes(name, wideName, attributes);
}

bool removeFile(const char* name, const wchar16* wideName) { return os::deleteFile(name, wideName); }

namespace {

constexpr int MaxTreeDepth = 128;

bool removeTreeAt(const char* folder, int depth) {
  if (depth > MaxTreeDepth) return false;
  char mask[MaxPathSize];
  size_t length = std::strlen(folder);
  // The length check leaves room for the backslash, the asterisk and the terminating zero.
  if (length + 3 > sizeof(mask)) return false;
  std::memcpy(mask, folder, length);
  std::memcpy(mask + length, "\\*", 3);
  bool ok = true;
  auto* found = new FoundFile;
  {
    FileFinder finder;
    finder.setMask(mask);
    while (finder.next(found)) {
      const wchar16* wide = found->wideName[0] != 0 ? found->wideName : nullptr;
      // Attributes are cleared first so that read-only entries can be deleted.
      os::setAttributes(found->name, wide, 0);
      // A reparse point is removed as a link, first as a directory and then as a file, and its
      // target is never recursed into.
      if ((found->attributes & AttrReparsePoint) != 0)
        ok &= (found->isDirectory && os::removeDirectory(found->name, wide)) || os::deleteFile(found->name, wide);
      else if (found->isDirectory)
        ok &= removeTreeAt(found->name, depth + 1);
      else
        ok &= os::deleteFile(found->name, wide);
    }
  }
  delete found;
  // The folder is removed even if some entries failed, but the result is true only when every step
  // succeeded.
  return os::removeDirectory(folder, nullptr) && ok;
}

}  // namespace

bool removeTree(const char* folder) {
  uint32_t attributes = os::getAttributes(folder, nullptr);
  if (attributes == AttrMissing) return false;
  // A top-level reparse point is removed itself, without going into its contents.
  if ((attributes & AttrReparsePoint) != 0) return os::removeDirectory(folder, nullptr) || os::deleteFile(folder, nullptr);
  return removeTreeAt(folder, 0);
}

void getFullName(const char* name, char* destination) {
  char full[MaxPathSize];
  // If the full path cannot be found, the name is copied as given. The copy is skipped when
  // destination and name are the same buffer.
  if (os::fullPathName(name, full, sizeof(full)))
    copyBounded(destination, full, MaxPathSize);
  else if (destination != name)
    copyBounded(destination, name, MaxPathSize);
}
