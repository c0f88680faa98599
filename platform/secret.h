// Passwords and keys are overwritten when they are no longer needed.
#pragma once
#include <cstddef>

#include "platform/types.h"

// Overwrites a secret with zeros so that the compiler cannot drop the stores.
void wipeSecret(void* data, size_t size);

// A password buffer that is wiped when it goes out of scope.
struct SecretText {
  char text[MaxPasswordSize] = {};
  SecretText() = default;
  ~SecretText() { wipeSecret(text, sizeof(text)); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
};
