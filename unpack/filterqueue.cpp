// Filter records and the output queue. Filters are not run yet: a filter
// record ends the entry's decoding, so its CRC check reports it, and the
// window is written out as it is.
#include "unpack/lzdecoder.h"

bool LzDecoder::readFilterFromLz() { return false; }
bool LzDecoder::readFilterFromPpm() { return false; }
void LzDecoder::discardFilters() {}

void LzDecoder::flushWindow() {
  writeRange(flushPos_, decodePos_);
  flushPos_ = decodePos_;
}

void LzDecoder::writeRange(uint32_t from, uint32_t to) {
  if (from <= to) {
    emitBytes(window_ + from, to - from);
  } else {
    emitBytes(window_ + from, lz::WindowSize - from);
    emitBytes(window_, to);
  }
}

// Unfiltered window data never goes past the expected size.
void LzDecoder::emitBytes(const uint8_t* bytes, uint32_t n) {
  if (producedSize < expectedSize) {
    uint64_t left = expectedSize - producedSize;
    uint32_t count = left < n ? static_cast<uint32_t>(left) : n;
    if (count > 0) sink_.writeUnpacked(bytes, count);
  }
  producedSize += n;
}
