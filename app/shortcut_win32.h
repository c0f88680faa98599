// The shell calls behind shortcuts.
#pragma once

// The path of a shell folder by its id (MAX_PATH bytes at least).
bool getSpecialFolder(char* path, int id);
bool createShellLink(const char* target, const char* link, const char* description, const char* arguments,
                     const char* icon);
void announceFolder(const char* folder);
