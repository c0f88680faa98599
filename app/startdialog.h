// The start dialog and the license dialog: the installation flow runs in
// their message handlers.
#pragma once
#include <windows.h>

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK licenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Opens the start dialog and returns when the run is over. In the silent
// modes the run also goes ahead when no window can be made at all (no
// desktop); an interactive run without a window records a fatal error.
void runStartDialog();

// Puts the dialog into its final state after a fatal error and waits until
// the user closes it (not in silent mode 1, where nothing is shown).
void showFinalState();

// The password for an elevated copy: the first process hands it over in
// shared memory and releases it (wiped) once the copy has ended; the copy
// takes it into its settings and clears it there.
void releasePasswordHandoff(HANDLE mapping);
void takeHandedOverPassword();

bool browseForFolder(HWND owner, const char* title, char* path);
void enableAutoComplete(HWND window);
void enableDialogItem(HWND dialog, int id, bool enable);
