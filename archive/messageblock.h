// Finds the message block in a file (the module's own): it stands before
// the archive, within the first 512 KB.
#pragma once

// Reads the block into messageBlock (run/translate.h), unescaped; true when
// one was found. Without one (or when the archive comes first) the texts
// stay as they are.
bool loadMessageBlock(const char* fileName);
