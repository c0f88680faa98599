#include "unpack/lzdecoder.h"

// Compressed entries are not decoded yet: nothing is produced, so the
// engine reports their CRC as failed.
LzDecoder::~LzDecoder() = default;
void LzDecoder::init(uint8_t*) {}
void LzDecoder::decode(int, bool) {}
