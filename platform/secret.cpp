/*
 * Zeroes secret bytes one at a time through a volatile pointer.
 */
#include "platform/secret.h"

void wipeSecret(void* data, size_t size) {
  volatile auto* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}
