// Creating an output file: the overwrite question, renames, and the short
// name of an unrelated file that happens to equal the wanted name.
#pragma once
#include "platform/diskfile.h"

bool createOutputFile(DiskFile* file, char* name, wchar16* wideName, uint32_t dosTime, uint64_t unpackedSize,
                      bool* declined);
bool freeShortName(const char* name, const wchar16* wideName);
