// Creating an output file: the overwrite question, renames, and the short
// name of an unrelated file that happens to equal the wanted name.
#pragma once
#include "platform/diskfile.h"

// An existing file that is `source` (the archive being read) is never
// replaced: false, without asking. `existed` tells whether a file of that
// name was there before.
bool createOutputFile(DiskFile* file, char* name, wchar16* wideName, uint32_t dosTime, uint64_t unpackedSize,
                      bool* declined, const DiskFile* source = nullptr, bool* existed = nullptr);
bool freeShortName(const char* name, const wchar16* wideName);
