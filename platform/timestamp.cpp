/*
 * FileStamp holds a local calendar time plus fraction, the 100-nanosecond ticks below the whole
 * second. It converts to and from the packed DOS format and UTC FileTime through the os time
 * functions. fromFileTime goes from UTC to local time to fields, and toFileTime reverses the path,
 * so a stamp round-trips while the local offset stays the same. Ordering compares the UTC numbers,
 * while equality compares the fields.
 */
#include "platform/timestamp.h"

void FileStamp::unpackDosTime(uint32_t value) {
  // DOS time keeps seconds in two-second steps below minute, hour, day, month and years since
  // 1980, so 59 seconds packs as 29 and unpacks as 58.
  second = static_cast<int>(value & 0x1F) * 2;
  minute = static_cast<int>((value >> 5) & 0x3F);
  hour = static_cast<int>((value >> 11) & 0x1F);
  day = static_cast<int>((value >> 16) & 0x1F);
  month = static_cast<int>((value >> 21) & 0x0F);
  year = static_cast<int>(value >> 25) + 1980;
  fraction = 0;
}

uint32_t FileStamp::packDosTime() const {
  return static_cast<uint32_t>(second / 2) | static_cast<uint32_t>(minute) << 5 |
         static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(day) << 16 |
         static_cast<uint32_t>(month) << 21 | static_cast<uint32_t>(year - 1980) << 25;
}

void FileStamp::fromFileTime(os::FileTime utc) {
  os::FileTime local;
  os::SystemTime st;
  if (!os::utcToLocal(utc, &local) || !os::fileTimeToSystemTime(local, &st)) {
    reset();
    return;
  }
  year = st.year;
  month = st.month;
  day = st.day;
  hour = st.hour;
  minute = st.minute;
  second = st.second;
  os::FileTime whole;
  if (!os::systemTimeToFileTime(st, &whole)) whole = local;
  // Subtracting only the low 32 bits is enough, because the gap from the whole second is under
  // 10000000 ticks.
  fraction = static_cast<int>(static_cast<uint32_t>(local) - static_cast<uint32_t>(whole));
}

bool FileStamp::toFileTime(os::FileTime* utc) const {
  if (year == 0) return false;
  // A second of 60 (pushed there by an extended-time adjustment) is carried
  // by the 64-bit arithmetic below rather than given to the calendar.
  int carry = second >= 60 ? second - 59 : 0;
  os::SystemTime st{year, month, day, hour, minute, second - carry};
  os::FileTime local;
  if (!os::systemTimeToFileTime(st, &local)) return false;
  local += static_cast<uint64_t>(carry) * 10000000u + static_cast<uint32_t>(fraction);
  return os::localToUtc(local, utc);
}

uint64_t FileStamp::toNumber() const {
  os::FileTime t;
  return toFileTime(&t) ? t : 0;
}

bool FileStamp::equals(const FileStamp& a, const FileStamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
}

// A stamp that cannot be converted counts as 0, the earliest value.
bool FileStamp::isLater(const FileStamp& a, const FileStamp& b) { return a.toNumber() > b.toNumber(); }
