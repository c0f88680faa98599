// libFuzzer target for the LZ decoder: one entry, or two where the second
// continues the first as a solid entry. Any input must decode to at most the
// expected size (plus what filters write), without reads or writes outside
// the buffers (ASan) and without undefined arithmetic (UBSan).
//
// Input: flags (bit 0: the second entry is solid, bit 1: unpack version 36),
// the expected size of each entry (3 bytes, little-endian, taken modulo six
// megabytes), the packed size
// of the first entry (2 bytes); then the packed data, the first entry's
// followed by the second's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_channel.h"
#include "unpack/lzdecoder.h"
#include "unpack/lzformat.h"

namespace {

struct Rig {
  FuzzChannel channel;
  uint8_t* window;
  LzDecoder decoder{channel, channel};
  // One window for the whole run; what an input wrote is cleared afterwards,
  // so that every input starts from a zero window as a new decoder would.
  Rig() : window(static_cast<uint8_t*>(std::calloc(lz::WindowSize, 1))) { decoder.init(window); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 6) return 0;
  const uint8_t flags = data[0];
  // Up to a window and a half, so that wrapping around the window end is
  // reached without every input decoding megabytes.
  const uint32_t expected = (data[1] | (data[2] << 8) | (uint32_t{data[3]} << 16)) % (lz::WindowSize * 3 / 2);
  size_t firstSize = data[4] | (data[5] << 8);
  data += 6;
  size -= 6;
  if (firstSize > size) firstSize = size;
  const int version = (flags & 2) ? 36 : 29;

  uint64_t written = 0;
  for (int entry = 0; entry < 2; entry++) {
    rig.channel.reset();
    rig.channel.discardOutput = true;
    rig.channel.data = entry == 0 ? data : data + firstSize;
    rig.channel.size = entry == 0 ? firstSize : size - firstSize;
    rig.channel.at = 0;
    rig.decoder.expectedSize = expected;
    rig.decoder.decode(version, entry == 1 && (flags & 1) != 0);
    // Filter results are written whole even past the expected size; each
    // of at most 1024 queued filters gives at most one machine memory.
    if (rig.channel.unpackedWritten > expected + 1024ull * 0x40000) std::abort();
    written += rig.decoder.producedSize;
  }
  uint64_t dirty = written + lz::MaxPpmMatchLength;
  std::memset(rig.window, 0, dirty < lz::WindowSize ? static_cast<size_t>(dirty) : lz::WindowSize);
  return 0;
}
