// Basic types shared by the whole program.
#pragma once
#include <cstddef>
#include <cstdint>

// UTF-16 code unit; wide names are UTF-16 on every platform.
using wchar16 = char16_t;

// Fixed buffer sizes used throughout: paths and names, passwords, script lines.
constexpr int MaxPathSize = 1024;
constexpr int MaxPasswordSize = 128;
constexpr int MaxLineSize = 4096;
constexpr int MessageTextSize = 256;

// Seek methods, as the system numbers them.
enum SeekMethod : int { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

// Overflow-checked addition for offsets and sizes taken from an archive.
inline bool addChecked(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_add_overflow(a, b, out);
}
