// Text conversion between the OEM and ANSI code pages, UTF-16 and UTF-8,
// case-insensitive comparison and double-byte aware scanning.
#pragma once
#include "platform/types.h"

// Lead-byte flags of the ANSI code page, filled once at start-up.
struct DbcsTable {
  bool isLead[256];
  bool isMultiByte;
};
extern DbcsTable dbcsTable;
void initDbcs();

const char* charNext(const char* p);
char* charNext(char* p);
const char* findCharDbcs(const char* text, char c);
const char* findLastCharDbcs(const char* text, char c);
inline char* findCharDbcs(char* text, char c) {
  return const_cast<char*>(findCharDbcs(static_cast<const char*>(text), c));
}
inline char* findLastCharDbcs(char* text, char c) {
  return const_cast<char*>(findLastCharDbcs(static_cast<const char*>(text), c));
}

// Code pages. A failed conversion leaves an empty, terminated result.
void oemToAnsi(const char* src, char* dst);
void ansiToOem(const char* src, char* dst);
const char* oemToAnsiTemp(const char* src);  // shared 1024-byte buffer
bool wideToAnsi(const wchar16* src, char* dst, int size);
bool ansiToWide(const char* src, wchar16* dst, int size);
void wideToBytes(const wchar16* src, uint8_t* dst, size_t n);
void bytesToWide(const uint8_t* src, wchar16* dst, size_t n);
void decodeUtf8(const char* src, wchar16* dst, int size);

int compareNoCase(const char* a, const char* b);
int compareNoCaseN(const char* a, const char* b, int n);
char upperOemChar(char c);
bool isPrintableAscii(const char* text);
bool isPrintableAscii(const wchar16* text);

// Copies at most size-1 bytes and always terminates (when size > 0).
void copyBounded(char* dst, const char* src, size_t size);
void copyBounded(wchar16* dst, const wchar16* src, size_t size);

// Wide-string helpers.
size_t wideLength(const wchar16* s);
void wideCopy(wchar16* dst, const wchar16* src);
void wideCopyN(wchar16* dst, const wchar16* src, size_t n);  // no terminator added
void wideAppend(wchar16* dst, const wchar16* src);
const wchar16* wideFind(const wchar16* s, wchar16 c);
const wchar16* wideFindLast(const wchar16* s, wchar16 c);
const wchar16* wideFindAny(const wchar16* s, const wchar16* set);
unsigned wideToNumber(const wchar16* s);
