// Linked into the paced test build of the module only. At the end of a run
// it looks through the process's committed writable memory (heap, stacks,
// data) for the password named by ZEK_TEST_SECRET (its bytes in hex, each
// byte complemented, so that the environment holds no copy) and prints
// "secret copies: N" and the first places found on the standard output.
//
// A password given with -p is part of the command line; the system and the
// C runtime keep that line (and its arguments) for the life of the process.
// A match that sits inside such a "-p" argument (the password between "-p"
// and a blank, a quote or the end) is not counted: every other copy is one
// the module left behind.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t MaxSecret = 128;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void print(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// True when the copy starting at start (unit bytes a character) is the
// value of a "-p" argument.
bool inPasswordArgument(const unsigned char* start, size_t size, size_t unit, const unsigned char* regionStart,
                        const unsigned char* regionEnd) {
  if (start < regionStart + 2 * unit || start + (size + 1) * unit > regionEnd) return false;
  auto at = [&](const unsigned char* p) { return unit == 1 ? p[0] : static_cast<unsigned>(p[0] | (p[1] << 8)); };
  if (at(start - 2 * unit) != '-' || (at(start - unit) | 0x20) != 'p') return false;
  unsigned after = at(start + size * unit);
  return after == 0 || after == ' ' || after == '"' || after == '\t';
}

}  // namespace

void scanForTestSecret() {
  char hex[2 * MaxSecret + 1];
  DWORD length = GetEnvironmentVariableA("ZEK_TEST_SECRET", hex, sizeof(hex));
  if (length == 0 || length >= sizeof(hex) || length % 2 != 0 || length / 2 < 8) return;
  const size_t size = length / 2;
  // The byte form, then the UTF-16 form, in one buffer the search skips.
  static unsigned char forms[3 * MaxSecret];
  unsigned char* needle = forms;
  unsigned char* wide = forms + size;
  for (size_t i = 0; i < size; ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return;
    needle[i] = static_cast<unsigned char>(~((hi << 4) | lo));
    wide[2 * i] = needle[i];
    wide[2 * i + 1] = 0;
  }
  int copies = 0;
  char line[160];
  MEMORY_BASIC_INFORMATION info;
  const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  for (const unsigned char* at = nullptr; VirtualQuery(at, &info, sizeof(info)) == sizeof(info);
       at = static_cast<const unsigned char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State != MEM_COMMIT || (info.Protect & writable) == 0 || (info.Protect & PAGE_GUARD) != 0) continue;
    const auto* start = static_cast<const unsigned char*>(info.BaseAddress);
    const unsigned char* end = start + info.RegionSize;
    // Pieces of 8 characters at steps of 4 (and the last): a copy whose
    // start was overwritten is found as well. A copy is counted once, at
    // its first piece found.
    for (size_t piece = 0;; piece += 4) {
      if (piece + 8 > size) piece = size - 8;
      for (size_t unit = 1; unit <= 2; ++unit) {
        const unsigned char* pattern = unit == 1 ? needle + piece : wide + 2 * piece;
        const size_t n = 8 * unit;
        for (const unsigned char* p = start; p + n <= end; ++p) {
          if (*p != *pattern || std::memcmp(p, pattern, n) != 0) continue;
          if (p >= forms && p < forms + sizeof(forms)) continue;
          const unsigned char* copyStart = p - piece * unit;
          if (piece > 0 && copyStart >= start &&
              std::memcmp(copyStart, unit == 1 ? needle : wide, 8 * unit) == 0)
            continue;  // the same copy, found by its first piece already
          if (copyStart >= start && inPasswordArgument(copyStart, size, unit, start, end)) continue;
          if (++copies <= 8) {
            std::snprintf(line, sizeof(line), "secret %s at %p (piece %u)\n", unit == 1 ? "bytes" : "utf16",
                          static_cast<const void*>(p), static_cast<unsigned>(piece));
            print(line);
          }
        }
      }
      if (piece + 8 == size) break;
    }
  }
  SecureZeroMemory(forms, sizeof(forms));
  std::snprintf(line, sizeof(line), "secret copies: %d\n", copies);
  print(line);
}
