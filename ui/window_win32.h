// The module's interaction: log lines in the start dialog's text window
// (and on the standard output when there is one), the progress bar, the
// message pump that keeps the window alive, and the interface libraries.
#pragma once
#include <windows.h>

class Interaction;
class HtmlView;

// The interaction that the module installs at start; showFinalState puts
// the start dialog into its final state after a fatal error.
Interaction* windowInteraction(void (*showFinalState)());

// The HTML view over the start dialog's text window: the first log line
// removes it.
void setLogView(HtmlView* view);

// Shows the log lines that wait for the next tick of the clock.
void flushLog();

// Loads the rich-edit libraries, initialises the common controls and holds
// the shell allocator; releaseUiModules gives them back.
void initUiModules();
void releaseUiModules();

// Handles at most one pending message.
void pumpOneMessage();
// After the first 100 ms of work: ends the run with 255 when a cancel was
// requested, and otherwise handles one pending message.
void pollMessages();
// Handles messages until the run is closed (runState 2).
void waitUntilClosed(HWND dialog);

// Called first by every dialog procedure with the template's name: the
// translated texts, the scale and the reading direction of the module's
// message block join in here (ui/translate_win32.cpp).
void dialogHook(HWND dialog, UINT message, const char* templateName);
