// CRC-32 (reflected polynomial 0xEDB88320). The register is neither
// complemented on entry nor on exit: callers start from 0xFFFFFFFF and
// compare the complement with a stored CRC.
#pragma once
#include "platform/types.h"

uint32_t crc32Update(uint32_t crc, const void* data, size_t length);

// Convenience for whole buffers: the usual complemented CRC-32.
inline uint32_t crc32Of(const void* data, size_t length) {
  return ~crc32Update(0xFFFFFFFFu, data, length);
}
