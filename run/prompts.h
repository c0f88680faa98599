// The questions the extraction asks: password, next volume and replace.
#pragma once
#include "platform/types.h"

// Fills out (size bytes) with the password, asking when none was typed yet;
// false when there is none (a cancel also requests the end of the run).
bool askPassword(int purpose, const char* name, char* out, int size);

// The replace question; the answer is one of "YNRC" (Yes, No, Rename with
// the new name in the buffer, Cancel), or choice as given when nothing
// could be asked.
char askReplace(char choice, char* name, uint64_t newSize, uint32_t newTime, bool isFolder);

// The next-volume prompt; name is a MaxPathSize buffer, changed in place.
// True when the user asks to try the name as it now stands.
bool askNextVolume(char* name);
