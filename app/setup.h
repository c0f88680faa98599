// Starting the setup programs of the script, and the temporary folder of
// temporary mode.
#pragma once
#include "platform/types.h"

// Where a setup command's file name ends and its parameters begin. The
// command is changed in place (the file name is terminated, a closing quote
// becomes a space); file and parameters point into it, parameters may be
// null.
void splitSetupCommand(char* command, char** file, char** parameters);

// Starts the program of a Setup (isPresetup false) or Presetup command and
// waits for it by the rules of the command and the temporary mode.
void launchSetup(char* command, bool isPresetup);

// The name that the temporary folder will get: the first "ZekSFX<n>" in the
// system's temporary folder that does not exist yet.
bool chooseTempFolder(char* out, size_t size);
// Creates a new temporary folder (the next free number when the chosen one
// exists by now) and puts its name into destination (MaxPathSize bytes).
bool createTempFolder(char* destination);
// The folder that createTempFolder made in this run, or "".
const char* createdTempFolder();
// Deletes the temporary folder made in this run, and nothing else.
void removeTempFolder();
// Forgets the folder made (tests).
void resetTempFolder();
