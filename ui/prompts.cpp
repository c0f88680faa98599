/*
 * Turns the interaction layer's password and replace answers into the run's state in sfxApp. A
 * password is asked for once and then reused. Replace answers become the letters Y, N, C or R, and
 * the answers that apply to all later files are remembered.
 */
#include "ui/prompts.h"

#include "app/sfxapp.h"
#include "extract/hooks.h"
#include "platform/filesys.h"
#include "platform/text.h"

bool askPassword(int purpose, const char* name, char* out, int size) {
  // Asks only while no password is stored. A cancel sets runState to 1 and leaves out empty.
  if (sfxApp.enteredPassword[0] == 0) {
    char typed[MaxPasswordSize] = {};
    bool ok = interaction().askPassword(purpose, name, typed, sizeof(typed));
    if (!ok) {
      wipeSecret(typed, sizeof(typed));
      if (size > 0) out[0] = 0;
      sfxApp.runState = 1;
      return false;
    }
    copyBounded(sfxApp.enteredPassword, typed, sizeof(sfxApp.enteredPassword));
    wipeSecret(typed, sizeof(typed));
  }
  copyBounded(out, sfxApp.enteredPassword, static_cast<size_t>(size));
  if (out[0] != 0) copyBounded(sfxApp.settings.password, out, sizeof(sfxApp.settings.password));
  return out[0] != 0;
}

char askReplace(char choice, char* name, uint64_t newSize, uint32_t newTime, bool isFolder) {
  for (;;) {
    int answer;
    if (sfxApp.overwriteAll)
      answer = 1;
    else if (sfxApp.skipExisting)
      answer = 2;
    else
      answer = interaction().askReplace(name, newSize, newTime, isFolder);
    // Codes 3 and 6 also set the to-all flags, so later calls answer 1 or 2 without asking, and -4
    // loops back to ask again.
    switch (answer) {
      case 3:
        sfxApp.overwriteAll = true;
        [[fallthrough]];
      case 1:
        applyAttributes(name, nullptr, 0);
        return 'Y';
      case 6:
        sfxApp.skipExisting = true;
        [[fallthrough]];
      case 2:
        return 'N';
      case 5:
        sfxApp.runState = 1;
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
