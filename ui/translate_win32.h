// Translated and laid-out dialogs: the message block of the module's file
// gives every dialog its texts, its scale and the reading direction.
#pragma once
#include <windows.h>

// Reads the message block of the program's file and decides the layout
// direction: right to left when the program has a dialog resource named
// "RTL" or the block says so.
void loadTranslation(const char* moduleName);

// Translates a dialog's title and control texts and scales it and its
// controls by the block's percentages for the template.
void localizeDialog(HWND dialog, const char* templateName);
