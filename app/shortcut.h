// The Shortcut script command: which folder, which target and arguments,
// where the link file goes; the shell's link object itself is reached
// through the script host.
#pragma once
#include "app/script.h"

// Shell folder ids the command chooses from.
enum ShortcutFolder : int {
  FolderDesktop = 0x10,    // the desktop's file folder
  FolderPrograms = 0x02,   // Programs of the Start menu
  FolderStartMenu = 0x0B,  // the Start menu
  FolderStartup = 0x07,    // Startup
};

// One Shortcut command: kind, target (with arguments), sub-folder,
// description, link name, icon file.
void makeShortcut(char fields[6][MaxLineSize]);

// The target and its arguments from the command's second field: a quoted
// target, or the longest part before a space or slash that names an
// existing file or folder.
void splitShortcutTarget(const char* field, char* target, char* arguments, size_t size);

// A sub-folder or link name from the archive must stay below the special
// folder: no drive, no root, no "..", no colon, no control characters.
bool shortcutPartIsSafe(const char* part);
