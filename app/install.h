// The installation flow's portable half: reading the comment, extracting
// every file, the elevated copy's parameters, and the call points where the
// script commands, the destination memory and the temporary folder join in.
#pragma once
#include <cstddef>

// The moments of the flow at which the script's commands run.
enum class FlowStep {
  Settings,      // Silent, Overwrite, TempMode, SavePath
  Dialog,        // Path, Title, Text
  License,       // License (the window is the license dialog)
  AfterLicense,  // the temporary folder question
  Presetup,
  Delete,
  Shortcuts,
  Setup,         // no window
};

// Call points of the script, the remembered destination and the temporary
// folder (see install.cpp).
void runScriptPass(FlowStep step, void* window);
void saveDestinationPath(const char* destination);
void cleanUpTempFolder();

// Reads the archive comment of the named file into a new zero-terminated
// buffer (std::malloc); text stays null and length 0 when there is none.
// Problems with the archive itself are reported here.
void readArchiveComment(const char* archiveName, char** text, int* length);

// Extracts every file of the archive into the current folder.
void extractAllFiles(const char* archiveName);

// Frees the comment (std::free) and the texts that the script gathered
// (delete[]).
void releaseRunTexts();

constexpr size_t MaxHandoffName = 64;
bool handoffNameIsValid(const char* name);

// The parameters of the elevated copy:
//   -el[:<handoff>] -s2 "-d<destination>" "-sp<setup parameters>"
// A password never travels on the command line (process lists and audit
// logs show it): when one goes along, the copy reads it from the shared
// memory named by handoff (letters, digits, '.' and '-' only). False, with
// out wiped, when a value holds a double quote (it could end the quoted
// token and add switches of its own), the handoff name has other
// characters, or the text does not fit into size bytes.
bool buildElevationParameters(const char* destination, const char* handoff,
                              const char* setupParameters, char* out, size_t size);

// The name of the write probe made in the destination folder.
void makeProbeName(unsigned ticks, char* out, size_t size);
