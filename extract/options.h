// What an extraction run does: the command, the archives and masks, the
// times to restore, and the password in force.
#pragma once
#include "platform/growarray.h"

struct FileHeader;

// Strings stored back to back, some with a UTF-16 form.
class NameList {
 public:
  size_t add(const char* text, const wchar16* wide = nullptr);
  bool next(const char** text, const wchar16** wide);
  bool nextCopy(char* text, wchar16* wide, size_t size);
  void rewind() { readPos_ = wideReadPos_ = indexPos_ = 0; }
  void clear();
  int count() const { return count_; }

 private:
  GrowArray<char> text_;
  GrowArray<wchar16> wideText_;
  GrowArray<uint32_t> wideIndex_;
  size_t readPos_ = 0, wideReadPos_ = 0, indexPos_ = 0;
  int count_ = 0;
};

struct ExtractOptions {
  ExtractOptions() { reset(); }
  ~ExtractOptions();
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;

  void reset();
  void addFileMask(const char* mask) { fileMasks.add(mask); }
  void addArchive(const char* name, const wchar16* wideName = nullptr) { archiveList.add(name, wideName); }
  bool nextArchiveName(char* name, wchar16* wideName) { return archiveList.nextCopy(name, wideName, MaxPathSize); }
  // 0: not selected; else the 1-based number of the first mask that selects it.
  int isSelected(const FileHeader& header, bool* exact);

  char command[16];
  NameList fileMasks;
  NameList archiveList;
  char password[MaxPasswordSize];
  bool ntSecurity;
  int modifiedTimeMode;
  int createdTimeMode;
  int accessedTimeMode;
};
