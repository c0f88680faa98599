// The operating-system services on POSIX systems (host tests, fuzzing,
// zekpack on Linux). Paths use "\" inside the program and "/" on disk;
// wide names are stored on disk as UTF-8, narrow names are taken in the
// fixed ANSI code page 1252, and the OEM code page is 437.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/os.h"

namespace os {
namespace {

#include "platform/posix/codepages.inc"

// Holds the code of the last failed call on this thread, in the program's own codes. fail() and
// the direct assignments below set it, and a success leaves it unchanged.
thread_local uint32_t g_lastError = 0;

// Maps an errno value to the program's error code; any errno not listed falls to the default
// branch.
uint32_t fromErrno(int e) {
  switch (e) {
    case ENOENT: return ErrFileNotFound;
    case ENOTDIR: return ErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ErrAccessDenied;
    case EEXIST: return ErrAlreadyExists;
    case ENOSPC: return 112;
    default: return 31;  // a general failure
  }
}

// Records errno as the last error and returns false, so a call can end in "return result == 0 ||
// fail();".
bool fail() {
  g_lastError = fromErrno(errno);
  return false;
}

// Describes a failure plan for one kind of call. With first at zero nothing is injected; otherwise
// seen counts every call of that kind, and the calls numbered first through first+times-1 fail.
struct InjectedFailure {
  int first = 0, times = 0, seen = 0;
};
InjectedFailure g_failures[static_cast<int>(FailingCall::Count)];

// True when this call is one a test asked to fail (errno set).
bool injectedFailure(FailingCall call) {
  InjectedFailure& f = g_failures[static_cast<int>(call)];
  if (f.first == 0) return false;
  ++f.seen;
  // With first 3 and times 2, the third and fourth calls fail and every later call passes again.
  if (f.seen < f.first || f.seen >= f.first + f.times) return false;
  // Write failures look like a full disk (ENOSPC). All others get EIO, which fromErrno turns into
  // the general failure.
  errno = call == FailingCall::Write ? ENOSPC : EIO;
  return true;
}

// Encodes one code point as UTF-8 in one to four bytes; unpaired surrogates from diskPath arrive
// here and come out as three-byte sequences.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes below 0x80 are passed through unchanged; the upper half is looked up in a 128-entry table.
uint32_t ansiToUnicode(unsigned char c) { return c < 0x80 ? c : kAnsi1252[c - 0x80]; }
uint32_t oemToUnicode(unsigned char c) { return c < 0x80 ? c : kOem437[c - 0x80]; }

// Best fit back into a code page; '?' when the character has no place there.
unsigned char unicodeTo(const uint16_t* table, uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  for (int i = 0; i < 128; ++i)
    if (table[i] == cp) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

// The on-disk path: UTF-8, "/" separators.
std::string diskPath(const char* name, const wchar16* wideName) {
  std::string out;
  // An empty wide name counts as absent, and the narrow name is used instead.
  if (wideName != nullptr && *wideName != 0) {
    for (const wchar16* p = wideName; *p; ++p) {
      uint32_t cp = *p;
      // A high surrogate followed by a low one is joined into one code point: 0xD83D 0xDE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is encoded on its own.
      if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
      }
      appendUtf8(out, cp == '\\' ? '/' : cp);
    }
  } else if (name != nullptr) {
    for (const char* p = name; *p; ++p) {
      auto c = static_cast<unsigned char>(*p);
      // Narrow names are read as ANSI bytes and re-encoded, so a byte above 0x7F becomes a
      // multi-byte UTF-8 sequence on disk.
      appendUtf8(out, c == '\\' ? '/' : ansiToUnicode(c));
    }
  }
  // "Z:" drive prefixes of Windows paths are not meaningful here.
  return out;
}

// Handles of open files are plain file descriptors; search handles from findFirst are Search
// pointers instead.
int fdOf(Handle h) { return static_cast<int>(h); }

// Converts a FileTime, counted in 100-nanosecond units from 1601, to a POSIX timespec by removing
// the 1601-to-1970 offset. That offset is the same span as the 134774 days used below.
timespec toTimespec(FileTime t) {
  int64_t units = static_cast<int64_t>(t) - 116444736000000000LL;
  timespec ts;
  int64_t sec = units / 10000000, rem = units % 10000000;
  // C++ division truncates toward zero, so a time before 1970 is floored by hand: units = -1 gives
  // sec 0 and rem -1, which is corrected to sec -1 and tv_nsec 999999900.
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 100);
  return ts;
}

// Counts days from 1970-01-01 to a proleptic Gregorian date. The year is shifted to begin in
// March, so the leap day falls at its end, and is counted in 400-year eras of 146097 days. Tracing
// 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 -
// 719468 = 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Floors the era for negative years, where plain division would round toward zero.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil. It splits a day count since 1970 into era, year of era and March-based
// day of year. It then turns the March-based month back into 1 to 12 and adds one to the year for
// January and February.
void civilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Returns the UTC offset, in seconds east, that the local zone has at instant t, read from
// tm_gmtoff; 0 when the time cannot be converted.
int localOffsetSeconds(time_t t) {
  tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

// An open directory search: the folder as it is named on disk (with a
// trailing "/") and the name part of the mask.
struct Search {
  // Comes from opendir and is closed by findClose, or by findFirst when nothing matches.
  DIR* dir;
  // Each entry name is appended to this prefix for lstat. It is "./" for a mask with no folder and
  // "/" for a mask at the root.
  std::string folder;
  // Holds the name part of the mask; findFirst rejects masks whose name part and terminator would
  // not fit.
  wchar16 pattern[FindNameSize];
};

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A name on disk (UTF-8) in UTF-16; a byte that does not start a valid
// sequence stands for itself.
void utf8ToWide(const char* text, wchar16* out, int size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int n = 0;
  while (*p != 0) {
    uint32_t c = *p;
    int length = 1;
    // The && chain stops at the terminator, since 0 is not a continuation byte, so no byte past
    // the end is read.
    if (c >= 0xC0 && c < 0xE0 && isContinuation(p[1])) {
      c = ((c & 0x1F) << 6) | (p[1] & 0x3F);
      length = 2;
    } else if (c >= 0xE0 && c < 0xF0 && isContinuation(p[1]) && isContinuation(p[2])) {
      c = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
      length = 3;
    } else if (c >= 0xF0 && c < 0xF8 && isContinuation(p[1]) && isContinuation(p[2]) && isContinuation(p[3])) {
      c = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
      length = 4;
    }
    // A code point above 0xFFFF needs a surrogate pair. Both units must fit before the last slot,
    // which is kept for the terminator, or the name is cut short before the pair.
    if (c > 0xFFFF) {
      if (n + 2 > size - 1) break;
      out[n++] = static_cast<wchar16>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<wchar16>(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 > size - 1) break;
      out[n++] = static_cast<wchar16>(c);
    }
    p += length;
  }
  out[n] = 0;
}

// Upper-cases ASCII letters and the range 0xE0 to 0xFE, leaving 0xF7 alone; every other character
// compares as it is.
uint32_t foldCase(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

// "*" and "?" without regard to case, as the system's own search does.
bool globMatch(const wchar16* p, const wchar16* s) {
  // star points just past the last '*' seen, and resume is the name position it was first tried
  // against. On a mismatch the star takes one more character and matching restarts there.
  const wchar16* star = nullptr;
  const wchar16* resume = nullptr;
  // Example: "*.txt" against "a.b.txt" fails at 'a', then retries from each later position until
  // the star covers "a.b" and the rest matches.
  while (*s != 0) {
    if (*p == '*') {
      star = ++p;
      resume = s;
    } else if (*p != 0 && (*p == '?' || foldCase(*p) == foldCase(*s))) {
      ++p;
      ++s;
    } else if (star != nullptr) {
      p = star;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

// As on Windows, "name.*" and "name." also find a name without extension.
bool maskMatches(const wchar16* pattern, const wchar16* name) {
  if (globMatch(pattern, name)) return true;
  size_t n = 0;
  while (pattern[n] != 0) ++n;
  // cut is 2 for a mask ending in ".*", 1 for one ending in ".", and 0 otherwise. So "readme.*" is
  // retried as "readme", which matches a file named readme, and "*.*" becomes "*".
  size_t cut = n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' ? 2 : n >= 1 && pattern[n - 1] == '.' ? 1 : 0;
  if (cut == 0) return false;
  // The pattern comes from Search::pattern, so n is below FindNameSize and the shortened copy
  // fits.
  wchar16 shorter[FindNameSize];
  for (size_t i = 0; i < n - cut; ++i) shorter[i] = pattern[i];
  shorter[n - cut] = 0;
  return globMatch(shorter, name);
}

// Inverse of toTimespec: seconds since 1970 plus the 11644473600 seconds back to 1601, in
// 100-nanosecond units. Parts below 100 ns are dropped.
FileTime fromTimespec(const timespec& ts) {
  return static_cast<FileTime>((static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100);
}

// Reads entries up to the next one that matches; false at the end.
bool readMatch(Search* search, FindData* data) {
  // Entries that fail the mask are skipped. The stream position persists in search->dir, so
  // findNext continues after the last match.
  while (dirent* entry = ::readdir(search->dir)) {
    utf8ToWide(entry->d_name, data->wideName, FindNameSize);
    if (!maskMatches(search->pattern, data->wideName)) continue;
    int i = 0;
    for (; data->wideName[i] != 0; ++i) {
      uint32_t cp = data->wideName[i];
      // The narrow name is a best fit into code page 1252, one byte per UTF-16 unit, with '?' for
      // any unit it lacks.
      data->name[i] = static_cast<char>(cp < 0x80 ? cp : unicodeTo(kAnsi1252, cp));
    }
    data->name[i] = 0;
    data->shortName[0] = 0;
    struct stat st;
    std::string path = search->folder + entry->d_name;
    // lstat reports a link itself rather than its target. If it fails, the zeroed stat makes the
    // entry a plain file with read-only set, size 0 and times at 1970.
    if (::lstat(path.c_str(), &st) != 0) std::memset(&st, 0, sizeof(st));
    data->attributes = S_ISDIR(st.st_mode) ? 0x10u : S_ISLNK(st.st_mode) ? 0x420u : 0x20u;
    // Read-only means the owner-write bit is missing, and unlike in getAttributes it is never set
    // on folders here.
    if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) data->attributes |= 0x01u;
    // Only regular files report a size; folders, links and devices show 0.
    data->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // Creation and write time both take the modification time.
    data->creationTime = fromTimespec(st.st_mtim);
    data->accessTime = fromTimespec(st.st_atim);
    data->writeTime = fromTimespec(st.st_mtim);
    return true;
  }
  return false;
}

}  // namespace

int ntVersion() { return 6; }

uint32_t lastError() { return g_lastError; }
void setLastError(uint32_t code) { g_lastError = code; }

// shareWrite has no effect. A directory can be opened read-only on POSIX, so it is closed again
// and reported as access denied. Opening one for update fails with EISDIR, which fromErrno also
// maps to access denied.
Handle openFile(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite) {
  (void)shareWrite;
  std::string path = diskPath(name, wideName);
  int fd = ::open(path.c_str(), (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    fail();
    return InvalidHandle;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    g_lastError = ErrAccessDenied;
    return InvalidHandle;
  }
  return fd;
}

// Arms the failure plan for one kind of call and restarts its counter; an nth of zero or below
// turns injection off for that kind.
void failNthCall(FailingCall call, int nth, int times) {
  g_failures[static_cast<int>(call)] = InjectedFailure{nth < 0 ? 0 : nth, times, 0};
}

// Tables of a large page and more are mapped on a large-page boundary
// and marked for transparent huge pages (the default policy of many systems
// gives them only on request); smaller ones come from the heap.
namespace {
// 2 MiB. mappedSize rounds up to a multiple of it with a mask, which needs a power of two: 3 MiB
// becomes 4 MiB.
constexpr size_t LargePage = size_t{2} << 20;
size_t mappedSize(size_t bytes) { return (bytes + LargePage - 1) & ~(LargePage - 1); }
}  // namespace

// Both paths return zero-filled memory: calloc clears its block, and anonymous mappings start
// zeroed.
void* allocateTable(size_t bytes) {
  if (bytes < LargePage) return std::calloc(bytes, 1);
  size_t size = mappedSize(bytes);
  // Map a large page more than needed and trim both ends to the boundary.
  void* raw = mmap(nullptr, size + LargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(raw);
  // Rounds the start up to the next boundary. The slack before it and the tail after aligned +
  // size are unmapped, leaving exactly size bytes.
  uintptr_t aligned = (start + LargePage - 1) & ~uintptr_t{LargePage - 1};
  if (aligned > start) munmap(raw, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + size), start + LargePage - aligned);  // never empty
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

// bytes must be the value given to allocateTable, since it selects both the release call and the
// length unmapped.
void freeTable(void* table, size_t bytes) {
  if (table == nullptr) return;
  if (bytes < LargePage)
    std::free(table);
  else
    munmap(table, mappedSize(bytes));
}

// O_TRUNC empties an existing file, and O_NOFOLLOW makes the call fail when the final name is a
// symbolic link. New files get mode 0644 before the umask.
Handle createFile(const char* name, const wchar16* wideName) {
  if (injectedFailure(FailingCall::Create)) {
    fail();
    return InvalidHandle;
  }
  std::string path = diskPath(name, wideName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    fail();
    return InvalidHandle;
  }
  return fd;
}

bool closeFile(Handle h) {
  // An injected close failure still closes the descriptor, so the handle is gone either way.
  if (injectedFailure(FailingCall::Close)) {
    ::close(fdOf(h));
    return fail();
  }
  return ::close(fdOf(h)) == 0 || fail();
}

// Reads until size bytes arrive or the file ends, and retries interrupted reads. True with a short
// count means end of file; on an error, done keeps the bytes read before it.
bool readFile(Handle h, void* buffer, uint32_t size, uint32_t* done) {
  *done = 0;
  if (injectedFailure(FailingCall::Read)) return fail();
  auto* p = static_cast<char*>(buffer);
  while (*done < size) {
    ssize_t n = ::read(fdOf(h), p + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return true;
}

// Loops over partial writes until everything is written. An injected failure reports ENOSPC before
// any byte is written.
bool writeFile(Handle h, const void* buffer, uint32_t size, uint32_t* done) {
  *done = 0;
  if (injectedFailure(FailingCall::Write)) return fail();
  const auto* p = static_cast<const char*>(buffer);
  while (*done < size) {
    ssize_t n = ::write(fdOf(h), p + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    *done += static_cast<uint32_t>(n);
  }
  return true;
}

bool setFilePointer(Handle h, int64_t offset, int method, int64_t* newPosition) {
  if (injectedFailure(FailingCall::Seek)) return fail();
  // Any method other than SeekBegin or SeekCurrent seeks from the end.
  int whence = method == SeekBegin ? SEEK_SET : method == SeekCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fdOf(h), static_cast<off_t>(offset), whence);
  if (r < 0) return fail();
  if (newPosition != nullptr) *newPosition = r;
  return true;
}

// Cuts or extends the file to the current position. A failed lseek goes straight to fail() with
// its own errno.
bool setEndOfFile(Handle h) {
  off_t pos = ::lseek(fdOf(h), 0, SEEK_CUR);
  return (pos >= 0 && ::ftruncate(fdOf(h), pos) == 0) || fail();
}

bool isCharDeviceOrPipe(Handle h) {
  struct stat st;
  return fstat(fdOf(h), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

// noFollow: the times of a link itself, never of where it leads.
static bool setTimesAt(int fd, const char* path, const FileTime* accessed, const FileTime* modified,
                       bool noFollow = false) {
  // UTIME_OMIT leaves a time as it is, so a null pointer keeps the current value on disk.
  timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (accessed != nullptr) ts[0] = toTimespec(*accessed);
  if (modified != nullptr) ts[1] = toTimespec(*modified);
  // An open descriptor is updated through futimens; fd -1 selects the path form, relative to the
  // current directory.
  int r = fd >= 0 ? futimens(fd, ts) : utimensat(AT_FDCWD, path, ts, noFollow ? AT_SYMLINK_NOFOLLOW : 0);
  return r == 0 || fail();
}

bool setFileTime(Handle h, const FileTime* created, const FileTime* accessed, const FileTime* modified) {
  (void)created;  // no settable creation time here
  return setTimesAt(fdOf(h), nullptr, accessed, modified);
}

// The mode 0755 is reduced by the umask; an existing name gives ErrAlreadyExists through
// fromErrno.
bool createDirectory(const char* name, const wchar16* wideName) {
  return ::mkdir(diskPath(name, wideName).c_str(), 0755) == 0 || fail();
}

// Returns 0xFFFFFFFF on failure, with the last error set. Links are reported as links, and any
// entry without the owner-write bit, folders included, gets read-only.
uint32_t getAttributes(const char* name, const wchar16* wideName) {
  struct stat st;
  if (::lstat(diskPath(name, wideName).c_str(), &st) != 0) {
    fail();
    return 0xFFFFFFFFu;
  }
  uint32_t attributes = S_ISDIR(st.st_mode) ? 0x10u : S_ISLNK(st.st_mode) ? 0x420u : 0x20u;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= 0x01u;
  return attributes;
}

bool setAttributes(const char* name, const wchar16* wideName, uint32_t attributes) {
  std::string path = diskPath(name, wideName);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail();
  // Links are never followed, and a folder stays writable here: read-only
  // folders do not stop new files on Windows, but would on this system.
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  // Only the permission bits are kept. Setting read-only clears every write bit, and clearing it
  // adds just owner write: 0666 becomes 0444, then 0644.
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & 0x01u) != 0 ? mode & ~static_cast<mode_t>(0222) : mode | S_IWUSR;
  return ::chmod(path.c_str(), mode) == 0 || fail();
}

bool deleteFile(const char* name, const wchar16* wideName) {
  return ::unlink(diskPath(name, wideName).c_str()) == 0 || fail();
}

// If lstat fails, rmdir still runs, and its errno becomes the last error.
bool removeDirectory(const char* name, const wchar16* wideName) {
  std::string path = diskPath(name, wideName);
  struct stat st;
  // A link to a folder goes as the link it is.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ::unlink(path.c_str()) == 0 || fail();
  return ::rmdir(path.c_str()) == 0 || fail();
}

// Puts a relative name under the current directory and writes every separator as a backslash; "."
// and ".." parts are kept as given. Returns false without setting the last error when the result
// and its terminator do not fit in size.
bool fullPathName(const char* name, char* out, int size) {
  std::string full;
  if (name[0] == '\\' || name[0] == '/') {
    full = name;
  } else {
    char cwd[4096];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) return fail();
    full = cwd;
    full += '/';
    full += name;
  }
  for (char& c : full)
    if (c == '/') c = '\\';
  if (static_cast<int>(full.size()) >= size) return false;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

bool setDirectoryTimes(const char* name, const wchar16* wideName, const FileTime* created, const FileTime* accessed,
                       const FileTime* modified) {
  (void)created;
  // Passes noFollow, so a link has its own times changed rather than those of its target.
  return setTimesAt(-1, diskPath(name, wideName).c_str(), accessed, modified, true);
}

// The handle is a heap Search that stays open until findClose, so each successful call must be
// paired with one.
Handle findFirst(const char* mask, const wchar16* wideMask, FindData* data) {
  wchar16 full[1024];
  int n = 0;
  if (wideMask != nullptr && *wideMask != 0) {
    // At most 1023 units of the mask are used; longer masks are cut.
    for (; wideMask[n] != 0 && n < 1023; ++n) full[n] = wideMask[n];
  } else {
    for (; mask[n] != 0 && n < 1023; ++n) full[n] = static_cast<wchar16>(ansiToUnicode(static_cast<unsigned char>(mask[n])));
  }
  full[n] = 0;
  int separator = -1;
  for (int i = 0; i < n; ++i)
    if (full[i] == '\\' || full[i] == '/') separator = i;
  // Fails for a mask that ends in a separator, which leaves an empty name part, or whose name part
  // plus terminator exceeds FindNameSize. Example: "dir\*.txt" has n 9 and its separator at 3,
  // giving folder "dir/" and pattern "*.txt".
  if (n - separator - 1 <= 0 || n - separator > FindNameSize) {
    g_lastError = ErrFileNotFound;
    return InvalidHandle;
  }
  auto* search = new Search;
  // The copy runs to i == n, so the terminator comes along.
  for (int i = separator + 1; i <= n; ++i) search->pattern[i - separator - 1] = full[i];
  if (separator < 0) {
    search->folder = "./";
  } else {
    full[separator] = 0;
    // A separator at index 0 names the root, and the folder becomes "/". Otherwise the part before
    // it goes through diskPath for UTF-8 and "/" separators.
    search->folder = separator == 0 ? std::string() : diskPath(nullptr, full);
    search->folder += '/';
  }
  search->dir = ::opendir(search->folder.c_str());
  if (search->dir == nullptr) {
    // A missing folder is reported as path-not-found, even where fromErrno would say
    // file-not-found.
    g_lastError = errno == ENOENT || errno == ENOTDIR ? ErrPathNotFound : fromErrno(errno);
    delete search;
    return InvalidHandle;
  }
  // The first match is read now, so an empty result closes the stream and returns no handle.
  if (!readMatch(search, data)) {
    ::closedir(search->dir);
    delete search;
    g_lastError = ErrFileNotFound;
    return InvalidHandle;
  }
  return reinterpret_cast<Handle>(search);
}

// The wide flag is ignored because readMatch always fills both the narrow and the wide name.
bool findNext(Handle h, bool wide, FindData* data) {
  (void)wide;
  if (readMatch(reinterpret_cast<Search*>(h), data)) return true;
  g_lastError = ErrNoMoreFiles;
  return false;
}

void findClose(Handle h) {
  auto* search = reinterpret_cast<Search*>(h);
  ::closedir(search->dir);
  delete search;
}

// Converts through Unicode byte by byte, terminator included, and stops after writing the
// terminator; characters the target page lacks become '?'. dst needs as many bytes as src with its
// terminator.
bool oemToAnsi(const char* src, char* dst) {
  for (;; ++src, ++dst) {
    auto c = static_cast<unsigned char>(*src);
    *dst = static_cast<char>(unicodeTo(kAnsi1252, oemToUnicode(c)));
    if (c == 0) return true;
  }
}

bool ansiToOem(const char* src, char* dst) {
  for (;; ++src, ++dst) {
    auto c = static_cast<unsigned char>(*src);
    *dst = static_cast<char>(unicodeTo(kOem437, ansiToUnicode(c)));
    if (c == 0) return true;
  }
}

bool oemToAnsiChar(unsigned char c, unsigned char* out) {
  *out = unicodeTo(kAnsi1252, oemToUnicode(c));
  return true;
}

bool ansiToOemChar(unsigned char c, unsigned char* out) {
  *out = unicodeTo(kOem437, ansiToUnicode(c));
  return true;
}

// Upper-cases ANSI bytes: ASCII letters, the range 0xE0 to 0xFE except 0xF7, and the four listed
// bytes above 0x80. Every other byte comes back unchanged.
unsigned char upperAnsiChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<unsigned char>(c - 32);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
  if (c == 0xFF) return 0x9F;
  return c;
}

// size counts the terminator. When the terminator does not fit, the call returns false and dst
// holds size bytes with no terminator: "abc" with size 3 writes 'a', 'b' and 'c', then fails.
bool wideToAnsi(const wchar16* src, char* dst, int size) {
  int n = 0;
  for (;; ++src) {
    if (n >= size) return false;
    uint32_t cp = *src;
    dst[n++] = static_cast<char>(cp < 0x80 ? cp : unicodeTo(kAnsi1252, cp));
    if (cp == 0) return true;
  }
}

// Has the same bounds as wideToAnsi; each byte widens to exactly one UTF-16 unit.
bool ansiToWide(const char* src, wchar16* dst, int size) {
  int n = 0;
  for (;; ++src) {
    if (n >= size) return false;
    auto c = static_cast<unsigned char>(*src);
    dst[n++] = static_cast<wchar16>(ansiToUnicode(c));
    if (c == 0) return true;
  }
}

// A negative length means no limit, so only the terminator ends that string. Bytes are compared
// after upper-casing, and a string that ends first sorts lower: "ab" against "ABC" gives -1.
int compareNoCase(const char* a, int lenA, const char* b, int lenB) {
  for (int i = 0;; ++i) {
    bool endA = (lenA >= 0 && i >= lenA) || a[i] == 0;
    bool endB = (lenB >= 0 && i >= lenB) || b[i] == 0;
    if (endA || endB) return endA && endB ? 0 : endA ? -1 : 1;
    unsigned char ca = upperAnsiChar(static_cast<unsigned char>(a[i]));
    unsigned char cb = upperAnsiChar(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

// No lead bytes exist here, so initDbcs leaves every double-byte path switched off.
bool ansiIsMultiByte() { return false; }
bool isAnsiLeadByte(unsigned char) { return false; }

// Adds the local offset in force at the UTC instant, converted to 100-nanosecond units; always
// succeeds.
bool utcToLocal(FileTime utc, FileTime* local) {
  time_t t = toTimespec(utc).tv_sec;
  *local = utc + static_cast<int64_t>(localOffsetSeconds(t)) * 10000000LL;
  return true;
}

bool localToUtc(FileTime local, FileTime* utc) {
  // The offset in force at the UTC time that the local time names.
  time_t guess = toTimespec(local).tv_sec;
  // Example in a zone two hours ahead: local 12:00 read as UTC gives an offset of +2h. The offset
  // is then taken at 10:00 UTC, and 12:00 minus two hours gives 10:00 UTC.
  int offset = localOffsetSeconds(guess - localOffsetSeconds(guess));
  *utc = local - static_cast<int64_t>(offset) * 10000000LL;
  return true;
}

bool fileTimeToSystemTime(FileTime t, SystemTime* out) {
  // Values with the top bit set are refused, which keeps the signed arithmetic below in range.
  if (t >= 0x8000000000000000ull) return false;
  // Uses whole seconds only; the sub-second part of t is dropped.
  int64_t seconds = static_cast<int64_t>(t / 10000000);
  int64_t days = seconds / 86400 - 134774;  // 1601-01-01 to 1970-01-01
  int64_t rest = seconds % 86400;
  civilFromDays(days, &out->year, &out->month, &out->day);
  out->hour = static_cast<int>(rest / 3600);
  out->minute = static_cast<int>(rest / 60 % 60);
  out->second = static_cast<int>(rest % 60);
  return true;
}

bool systemTimeToFileTime(const SystemTime& t, FileTime* out) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Rejects out-of-range fields, a second of 60 included; 1601 is the FileTime epoch, so earlier
  // years would come out negative.
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return false;
  // February gets 29 days in a leap year: 1900 is not one, 2000 is.
  int dim = kDays[t.month - 1] + (t.month == 2 && isLeap(t.year) ? 1 : 0);
  if (t.day > dim) return false;
  // daysFromCivil counts from 1970, so adding 134774 days moves the count to start in 1601.
  int64_t days = daysFromCivil(t.year, t.month, t.day) + 134774;
  int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  *out = static_cast<FileTime>(seconds) * 10000000u;
  return true;
}

// Searches the table built from strings.inc linearly; the text is cut to fit size and stays
// terminated. Unknown ids return false and leave out untouched.
bool loadString(int id, char* out, int size) {
  struct Entry {
    int id;
    const char* text;
  };
  static const Entry kTable[] = {
#define STRING(id, text) {id, text},
#include "resources/strings.inc"
#undef STRING
  };
  for (const Entry& e : kTable)
    if (e.id == id) {
      std::snprintf(out, static_cast<size_t>(size), "%s", e.text);
      return true;
    }
  return false;
}

// size must be at least 1. Returns the length actually stored: with size 8 and a 12-character
// result, 7 characters and the terminator are written and 7 is returned. An encoding error leaves
// an empty string.
int formatV(char* out, int size, const char* format, va_list args) {
  int n = std::vsnprintf(out, static_cast<size_t>(size), format, args);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return n < size ? n : size - 1;
}

// std::_Exit ends the process at once, without running atexit handlers or flushing stdio buffers.
void exitProcess(int code) { std::_Exit(code); }

}  // namespace os

namespace os {
// Takes only narrow names; rename replaces an existing target file.
bool moveFile(const char* from, const char* to) {
  return ::rename(diskPath(from, nullptr).c_str(), diskPath(to, nullptr).c_str()) == 0 || fail();
}
}  // namespace os

namespace os {
bool setCurrentDirectory(const char* name, const wchar16* wideName) {
  return ::chdir(diskPath(name, wideName).c_str()) == 0 || fail();
}
}  // namespace os

namespace os {
// No NT security here.
bool setFileSecurity(const char*, const wchar16*, uint32_t, const void*) { return false; }
bool enableSecurityPrivileges() { return false; }
}  // namespace os

namespace os {
// Two names are the same file when device and inode match. stat follows links, so a link to the
// open file also counts. A name that cannot be stat'ed gives false without setting the last error.
bool isSameFile(Handle h, const char* name, const wchar16* wideName) {
  struct stat open, named;
  return fstat(fdOf(h), &open) == 0 && ::stat(diskPath(name, wideName).c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
}  // namespace os
