/*
 * Keeps the name lists an extraction run walks and the run's settings. NameList stores each string
 * with its terminator back to back in one buffer. A UTF-16 form, when given and non-empty, goes to
 * a second buffer, and the byte offset of its narrow string goes to an index, so next() can pair
 * the two while reading both buffers in order. ExtractOptions holds two such lists, the file masks
 * and the archives, plus the password, which reset() and the destructor wipe.
 */
#include "extract/options.h"

#include <cstring>

#include "archive/headers.h"
#include "platform/paths.h"
#include "platform/secret.h"
#include "platform/text.h"

size_t NameList::add(const char* text, const wchar16* wide) {
  size_t offset = text_.size();
  size_t len = std::strlen(text) + 1;
  text_.grow(len);
  std::memcpy(text_.data() + offset, text, len);
  // An empty wide string is stored as no wide form at all.
  if (wide != nullptr && *wide != 0) {
    wideIndex_.push(static_cast<uint32_t>(offset));
    size_t wlen = wideLength(wide) + 1;
    size_t at = wideText_.size();
    wideText_.grow(wlen);
    std::memcpy(wideText_.data() + at, wide, wlen * sizeof(wchar16));
  }
  ++count_;
  return offset;
}

bool NameList::next(const char** text, const wchar16** wide) {
  if (readPos_ >= text_.size()) {
    *text = nullptr;
    if (wide != nullptr) *wide = nullptr;
    return false;
  }
  *text = text_.data() + readPos_;
  const wchar16* w = nullptr;
  // Offsets go into the index in ascending order, so only the entry at indexPos_ can belong to
  // this string; a match means the next wide string in order is its form.
  if (indexPos_ < wideIndex_.size() && wideIndex_[indexPos_] == readPos_) {
    w = wideText_.data() + wideReadPos_;
    ++indexPos_;
    wideReadPos_ += wideLength(w) + 1;
  }
  if (wide != nullptr) *wide = w;
  readPos_ += std::strlen(*text) + 1;
  return true;
}

bool NameList::nextCopy(char* text, wchar16* wide, size_t size) {
  const char* t;
  const wchar16* w;
  if (!next(&t, &w)) return false;
  copyBounded(text, t, size);
  if (wide != nullptr) {
    if (w != nullptr)
      copyBounded(wide, w, size);
    else
      wide[0] = 0;
  }
  return true;
}

void NameList::clear() {
  text_.reset();
  wideText_.reset();
  wideIndex_.reset();
  rewind();
  count_ = 0;
}

ExtractOptions::~ExtractOptions() {
  fileMasks.clear();
  archiveList.clear();
  wipeSecret(password, sizeof(password));
}

void ExtractOptions::reset() {
  std::memset(command, 0, sizeof(command));
  fileMasks.clear();
  archiveList.clear();
  wipeSecret(password, sizeof(password));
  ntSecurity = false;
  modifiedTimeMode = 4;
  createdTimeMode = 0;
  accessedTimeMode = 0;
}

int ExtractOptions::isSelected(const FileHeader& header, bool* exact) {
  // Rewinding moves the list's shared read position, so a caller that is partway through fileMasks
  // loses its place.
  fileMasks.rewind();
  const char* mask;
  const wchar16* wide;
  for (int number = 1; fileMasks.next(&mask, &wide); ++number) {
    if (matchName(mask, header.name, MatchWildSubpath)) {
      *exact = compareNoCase(mask, header.name) == 0;
      return number;
    }
  }
  return 0;
}
