// What an extraction run does: the command, the archives and masks, and the
// password in force.
#pragma once
#include "platform/types.h"

struct ExtractOptions {
  char password[MaxPasswordSize] = {};
};
