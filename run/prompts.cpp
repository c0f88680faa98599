/*
 * Answers the extraction's questions from the run record where it can and asks the current
 * interaction otherwise. A password typed once is kept in enteredPassword for later calls.
 * Yes-to-all and No-to-all answers are kept too, so later replace questions are not shown.
 */
#include "run/prompts.h"

#include "platform/filesys.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/hooks.h"
#include "run/runrecord.h"

bool askPassword(int purpose, const char* name, char* out, int size) {
  // A password given to the run (-p) is used without asking.
  if (runRecord.passwordSetting != nullptr && runRecord.passwordSetting[0] != 0) {
    copyBounded(out, runRecord.passwordSetting, static_cast<size_t>(size));
    return true;
  }
  // An OK answer with an empty password is kept as empty, so the next call asks again. A cancel
  // wipes the typed text and marks the run as cancelled.
  if (runRecord.enteredPassword[0] == 0) {
    char typed[MaxPasswordSize] = {};
    bool ok = interaction().askPassword(purpose, name, typed, sizeof(typed));
    if (!ok) {
      wipeSecret(typed, sizeof(typed));
      if (size > 0) out[0] = 0;
      runRecord.runState = 1;
      return false;
    }
    copyBounded(runRecord.enteredPassword, typed, sizeof(runRecord.enteredPassword));
    wipeSecret(typed, sizeof(typed));
  }
  copyBounded(out, runRecord.enteredPassword, static_cast<size_t>(size));
  // The password setting must hold MaxPasswordSize bytes, since this copy writes up to that many.
  if (out[0] != 0 && runRecord.passwordSetting != nullptr)
    copyBounded(runRecord.passwordSetting, out, MaxPasswordSize);
  return out[0] != 0;
}

char askReplace(char choice, char* name, uint64_t newSize, uint32_t newTime, bool isFolder) {
  for (;;) {
    int answer;
    if (runRecord.overwriteAll)
      answer = 1;
    else if (runRecord.skipExisting)
      answer = 2;
    else
      answer = interaction().askReplace(name, newSize, newTime, isFolder);
    // Yes and Yes-to-all call applyAttributes with 0 on the existing name before answering 'Y'; -4
    // loops back to show the question again.
    switch (answer) {
      case 3:
        runRecord.overwriteAll = true;
        [[fallthrough]];
      case 1:
        applyAttributes(name, nullptr, 0);
        return 'Y';
      case 6:
        runRecord.skipExisting = true;
        [[fallthrough]];
      case 2:
        return 'N';
      case 5:
        runRecord.runState = 1;
        return 'C';
      case 4:
        return 'R';
      case -4:  // the rename was cancelled: ask again
        continue;
      default:
        return choice;
    }
  }
}

bool askNextVolume(char* name) { return interaction().askNextVolume(name, MaxPathSize); }
