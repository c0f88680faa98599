/* Preloaded into a zekpack run by the secrets test: when the process ends
 * (after zekpack's own clean-up and static destructors), it searches every
 * writable mapping of the process - heap, stack, anonymous memory, the data
 * of the program and its libraries - for a secret, in its byte form and in
 * UTF-16LE, and writes one line per copy found to the report file. It
 * looks for every 8-byte piece of it (at steps of 4, and the last), so a
 * copy whose start the allocator overwrote with its own pointers is found
 * as well.
 *
 * ZEK_SCAN_SECRET holds the secret with every byte complemented, in hex, so
 * the environment (which sits on the stack) never holds the secret itself;
 * the decoded form lives in a page of its own that the search skips.
 * ZEK_SCAN_REPORT names the report file. Built by the test with
 * cc -shared -fPIC. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned char* needles;  /* [0, n): bytes; [n, 3n): UTF-16LE */
static size_t needleSize;
static const size_t PageBytes = 1 << 16;

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

__attribute__((constructor)) static void prepare(void) {
  const char* hex = getenv("ZEK_SCAN_SECRET");
  if (hex == NULL) return;
  size_t n = strlen(hex) / 2;
  if (n == 0 || 3 * n > PageBytes) return;
  needles = mmap(NULL, PageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (needles == MAP_FAILED) {
    needles = NULL;
    return;
  }
  for (size_t i = 0; i < n; i++) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      needles = NULL;
      return;
    }
    needles[i] = (unsigned char)~(hi << 4 | lo);
    needles[n + 2 * i] = needles[i];
    needles[n + 2 * i + 1] = 0;
  }
  needleSize = n;
}

static void search(FILE* report, const char* form, const char* where, const unsigned char* start,
                   const unsigned char* end, const unsigned char* needle, size_t size) {
  for (const unsigned char* p = start; p < end;) {
    const unsigned char* hit = memmem(p, (size_t)(end - p), needle, size);
    if (hit == NULL) break;
    fprintf(report, "%s %s +0x%zx\n", form, where, (size_t)(hit - start));
    p = hit + size;
  }
}

static void count(FILE* report, const char* where, const unsigned char* start, const unsigned char* end) {
  size_t piece = needleSize < 8 ? needleSize : 8;
  for (size_t at = 0;; at += 4) {
    if (at + piece > needleSize) at = needleSize - piece;
    search(report, "bytes", where, start, end, needles + at, piece);
    search(report, "utf16", where, start, end, needles + needleSize + 2 * at, 2 * piece);
    if (at + piece == needleSize) break;
  }
}

__attribute__((destructor)) static void scan(void) {
  const char* path = getenv("ZEK_SCAN_REPORT");
  if (needles == NULL || path == NULL) return;
  FILE* report = fopen(path, "w");
  FILE* maps = fopen("/proc/self/maps", "r");
  if (report == NULL || maps == NULL) return;
  /* The report's own buffer is writable memory too: the lines are written
   * only after all mappings are listed, and the list holds no secret. */
  static char lines[512][300];
  int count_lines = 0;
  while (count_lines < 512 && fgets(lines[count_lines], sizeof lines[0], maps) != NULL) count_lines++;
  fclose(maps);
  fprintf(report, "scanned\n");
  for (int i = 0; i < count_lines; i++) {
    unsigned long from, to;
    char perms[8] = "", name[256] = "";
    if (sscanf(lines[i], "%lx-%lx %7s %*s %*s %*s %255[^\n]", &from, &to, perms, name) < 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if ((unsigned char*)from == needles) continue;
    if (strcmp(name, "[vvar]") == 0 || strcmp(name, "[vsyscall]") == 0) continue;
    count(report, name[0] ? name : "[anonymous]", (const unsigned char*)from, (const unsigned char*)to);
  }
  fclose(report);
}
