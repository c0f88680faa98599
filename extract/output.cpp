/*
 * Creates an extracted entry's output file and settles name clashes first. createOutputFile loops
 * while the name exists. It gives up when that file is the archive being read, and once tries
 * freeShortName in case the clash is only another file's short name. Otherwise it asks whether to
 * replace, skip, cancel or rename; a rename changes the name and loops again. freeShortName moves
 * the long-named file aside, holds the short name with a placeholder while moving the file back,
 * and then deletes the placeholder.
 */
#include "extract/output.h"

#include <cstring>

#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/messages.h"
#include "run/prompts.h"

bool createOutputFile(DiskFile* file, char* name, wchar16* wideName, uint32_t dosTime, uint64_t unpackedSize,
                      bool* declined, const DiskFile* source, bool* existed) {
  *declined = false;
  if (existed != nullptr) *existed = false;
  bool shortNameTried = false;
  while (fileExists(name, wideName)) {
    if (existed != nullptr) *existed = true;
    if (source != nullptr && source->isSameFileAs(name, wideName)) return false;
    if (!shortNameTried) {
      shortNameTried = true;
      if (freeShortName(name, wideName)) continue;
    }
    char buffer[MaxPathSize];
    copyBounded(buffer, name, sizeof(buffer));
    char choice = askReplace(0, buffer, unpackedSize, dosTime, file == nullptr);
    if (choice == 'Y') break;
    // A question that could not be shown keeps the existing file: asking
    // again would only fail again.
    if (choice == 'N' || choice == 0) {
      *declined = true;
      return false;
    }
    if (choice == 'C') errorReporter.exit(ExitUserBreak);
    if (choice == 'R') {
      // A bare new name keeps the folder of the old one; a typed path is
      // taken as it stands.
      if (nameStart(buffer) == buffer) {
        char* part = nameStart(name);
        // The bound is what remains of name's MaxPathSize buffer after its folder part.
        copyBounded(part, buffer, MaxPathSize - static_cast<size_t>(part - name));
      } else {
        copyBounded(name, buffer, MaxPathSize);
      }
      // The wide name would no longer match the renamed narrow one, so it is emptied.
      if (wideName != nullptr) wideName[0] = 0;
    }
  }
  // If the first create fails, attributes are cleared and missing folders made before one more
  // try.
  if (file != nullptr && file->create(name, wideName)) return true;
  clearAttributes(name, wideName);
  createFolders(name, wideName, true);
  if (file != nullptr) return file->create(name, wideName);
  // Without a file to create, success means the existing name was removed.
  return removeFile(name, wideName);
}

bool freeShortName(const char* name, const wchar16* wideName) {
  FoundFile found;
  if (!FileFinder::findOne(name, wideName, &found)) return false;
  const char* longPart = nameStart(found.name);
  const char* wantedPart = nameStart(name);
  if (found.shortName[0] == 0 || *longPart == 0) return false;
  // Only a file whose short name differs from its long name and equals the wanted last part is
  // moved; a wanted name equal to a real long name is a true clash.
  if (compareNoCase(longPart, found.shortName) == 0 || compareNoCase(wantedPart, found.shortName) != 0)
    return false;
  char folder[MaxPathSize];
  folderPartOf(name, folder, sizeof(folder));
  char temporary[MaxPathSize];
  bool free = false;
  // Candidates are rtmp0, rtmp123 and so on up to rtmp9963: at most 82 tries before giving up.
  for (int n = 0; n < 10000; n += 123) {
    char part[32];
    formatText(part, sizeof(part), "rtmp%d", n);
    formatText(temporary, sizeof(temporary), "%s%s", folder, part);
    if (!fileExists(temporary, nullptr)) {
      free = true;
      break;
    }
  }
  if (!free) return false;
  char longName[MaxPathSize];
  formatText(longName, sizeof(longName), "%s%s", folder, longPart);
  if (!os::moveFile(longName, temporary)) return false;
  DiskFile placeholder;
  // With the placeholder occupying the short name, the file moved back cannot take that short name
  // again.
  bool created = !fileExists(name, nullptr) && placeholder.create(name, nullptr);
  // The move back happens whether or not the placeholder was made, so the long-named file is
  // restored either way.
  os::moveFile(temporary, longName);
  if (created) {
    placeholder.close();
    placeholder.closeAndDelete();
  }
  return true;
}
