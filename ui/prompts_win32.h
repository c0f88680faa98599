// The module's prompt dialogs: password, next volume, replace (with the
// rename box behind it) and the system's file dialog.
#pragma once
#include <windows.h>

#include "platform/types.h"

// The password box; typed gets what was entered (size bytes). False for
// Cancel; a box that cannot be shown counts as OK with nothing typed.
bool showPasswordPrompt(int purpose, const char* name, char* typed, int size);
// The next-volume box over a MaxPathSize name buffer; true for OK.
bool showNextVolumePrompt(char* name);
// The replace box: 1 Yes, 2 No, 3 Yes to all, 4 Rename (the buffer holds the
// new name), 5 Cancel, 6 No to all, -4 a cancelled rename, -1 not shown.
int showReplacePrompt(char* name, uint64_t newSize, uint32_t newTime);
// The system's open or save dialog over a MaxPathSize path buffer.
bool askFileName(HWND owner, const char* title, char* path, bool save, const char* filterName);
