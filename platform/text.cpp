/*
 * Text helpers built on the os layer: code-page conversions that leave an empty string when they
 * fail, UTF-16 string routines, UTF-8 decoding and case-insensitive comparison. dbcsTable is a
 * zero-initialized global, so charNext and the find functions behave as single-byte until initDbcs
 * copies the ANSI lead-byte flags from os. After that they follow those flags. oemToAnsiTemp hands
 * every caller the same static buffer. Wide strings are null-terminated UTF-16, and the byte
 * conversions store them little-endian.
 */
#include "platform/text.h"

#include <cstring>

#include "platform/os.h"

DbcsTable dbcsTable;

void initDbcs() {
  dbcsTable.isMultiByte = os::ansiIsMultiByte();
  for (int i = 0; i < 256; ++i) dbcsTable.isLead[i] = os::isAnsiLeadByte(static_cast<unsigned char>(i));
}

// Steps over a lead byte and its trail byte together, unless the trail would be the terminator, so
// a cut-off pair never moves past the end.
const char* charNext(const char* p) {
  if (dbcsTable.isMultiByte && dbcsTable.isLead[static_cast<unsigned char>(*p)] && p[1] != 0)
    return p + 2;
  return p + 1;
}
char* charNext(char* p) { return const_cast<char*>(charNext(static_cast<const char*>(p))); }

// In multi-byte mode the scan moves by characters, so a trail byte equal to c is not taken for it.
// Searching for 0 returns the terminator.
const char* findCharDbcs(const char* text, char c) {
  if (!dbcsTable.isMultiByte) return std::strchr(text, c);
  for (const char* p = text;; p = charNext(p)) {
    if (*p == c) return p;
    if (*p == 0) return nullptr;
  }
}

const char* findLastCharDbcs(const char* text, char c) {
  if (!dbcsTable.isMultiByte) return std::strrchr(text, c);
  const char* found = nullptr;
  for (const char* p = text;; p = charNext(p)) {
    if (*p == c) found = p;
    if (*p == 0) return found;
  }
}

void oemToAnsi(const char* src, char* dst) {
  if (!os::oemToAnsi(src, dst)) *dst = 0;
}

void ansiToOem(const char* src, char* dst) {
  if (!os::ansiToOem(src, dst)) *dst = 0;
}

// src is copied first, so it may be the shared buffer itself. Input is cut at MaxPathSize-1 bytes,
// and the result holds only until the next call.
const char* oemToAnsiTemp(const char* src) {
  static char buffer[MaxPathSize];
  char tmp[MaxPathSize];
  copyBounded(tmp, src, sizeof(tmp));
  oemToAnsi(tmp, buffer);
  return buffer;
}

bool wideToAnsi(const wchar16* src, char* dst, int size) {
  if (size <= 0) return false;
  if (os::wideToAnsi(src, dst, size)) return true;
  *dst = 0;
  return false;
}

bool ansiToWide(const char* src, wchar16* dst, int size) {
  if (size <= 0) return false;
  if (os::ansiToWide(src, dst, size)) return true;
  *dst = 0;
  return false;
}

// Stores UTF-16 little-endian, two bytes per unit, for at most n units; a terminator is stored too
// and ends the copy.
void wideToBytes(const wchar16* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[2 * i] = static_cast<uint8_t>(src[i] & 0xFF);
    dst[2 * i + 1] = static_cast<uint8_t>(src[i] >> 8);
    if (src[i] == 0) break;
  }
}

void bytesToWide(const uint8_t* src, wchar16* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[i] = static_cast<wchar16>(src[2 * i] | (src[2 * i + 1] << 8));
    if (dst[i] == 0) break;
  }
}

// Unlike utf8ToWide in the POSIX layer, decoding stops at the first invalid sequence or at a code
// point above 0x10FFFF, keeping what came before. A pair needs two free slots, so a surrogate pair
// is never split at the end.
void decodeUtf8(const char* source, wchar16* dst, int size) {
  if (size <= 0) return;
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  int capacity = size - 1;
  int out = 0;
  auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  while (*s != 0) {
    uint32_t b = *s, cp;
    int len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC0 && b <= 0xDF) {
      if (!cont(s[1])) break;
      cp = ((b & 0x1F) << 6) | (s[1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!cont(s[1]) || !cont(s[2])) break;
      cp = ((b & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3F);
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF7) {
      if (!cont(s[1]) || !cont(s[2]) || !cont(s[3])) break;
      cp = ((b & 0x07) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3F);
      len = 4;
    } else {
      break;
    }
    if (out >= capacity) break;
    if (cp > 0xFFFF) {
      if (out + 1 >= capacity || cp > 0x10FFFF) break;
      dst[out++] = static_cast<wchar16>(0xD800 + ((cp - 0x10000) >> 10));
      dst[out++] = static_cast<wchar16>(0xDC00 + (cp & 0x3FF));
    } else {
      dst[out++] = static_cast<wchar16>(cp);
    }
    s += len;
  }
  dst[out] = 0;
}

int compareNoCase(const char* a, const char* b) { return os::compareNoCase(a, -1, b, -1); }
int compareNoCaseN(const char* a, const char* b, int n) { return os::compareNoCase(a, n, b, n); }

// Upper-cases by converting OEM to ANSI, upper-casing there and converting back; 'i' is answered
// directly.
char upperOemChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u == 'i') return 'I';
  unsigned char ansi, oem;
  if (!os::oemToAnsiChar(u, &ansi)) return c;
  ansi = os::upperAnsiChar(ansi);
  if (!os::ansiToOemChar(ansi, &oem)) return c;
  return static_cast<char>(oem);
}

// Accepts only bytes 0x20 to 0x7F; an empty string counts as printable.
bool isPrintableAscii(const char* text) {
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) < 0x20 || static_cast<unsigned char>(*text) > 0x7F) return false;
  return true;
}

bool isPrintableAscii(const wchar16* text) {
  for (; *text; ++text)
    if (*text < 0x20 || *text > 0x7F) return false;
  return true;
}

void copyBounded(char* dst, const char* src, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
  dst[size - 1] = 0;
}

void copyBounded(wchar16* dst, const wchar16* src, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}

size_t wideLength(const wchar16* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void wideCopy(wchar16* dst, const wchar16* src) {
  while ((*dst++ = *src++) != 0) {
  }
}

void wideCopyN(wchar16* dst, const wchar16* src, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if ((dst[i] = src[i]) == 0) break;
}

void wideAppend(wchar16* dst, const wchar16* src) { wideCopy(dst + wideLength(dst), src); }

// Searching for 0 returns the address of the terminator.
const wchar16* wideFind(const wchar16* s, wchar16 c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const wchar16* wideFindLast(const wchar16* s, wchar16 c) {
  const wchar16* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}

const wchar16* wideFindAny(const wchar16* s, const wchar16* set) {
  for (; *s; ++s)
    if (wideFind(set, *s) != nullptr) return s;
  return nullptr;
}

// Reads leading decimal digits and stops at the first other character, so an empty string or a
// non-digit start gives 0.
unsigned wideToNumber(const wchar16* s) {
  unsigned n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) n = n * 10 + (*s - '0');
  return n;
}
