// Calendar time stamp in local time: the form in which archive times and
// file-system times meet.
#pragma once
#include "platform/os.h"

struct FileStamp {
  int year = 0;  // 0: unset
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int fraction = 0;  // 100 ns units below the second

  void reset() { year = 0; }
  bool isSet() const { return year != 0; }
  void unpackDosTime(uint32_t value);
  uint32_t packDosTime() const;
  void fromFileTime(os::FileTime utc);
  // False when the fields do not form a valid calendar time; the stamp is
  // then treated as unset rather than handed to the system.
  bool toFileTime(os::FileTime* utc) const;
  uint64_t toNumber() const;

  static bool equals(const FileStamp& a, const FileStamp& b);
  static bool isLater(const FileStamp& a, const FileStamp& b);
  static bool isLaterOrEqual(const FileStamp& a, const FileStamp& b) {
    return isLater(a, b) || equals(a, b);
  }
};
