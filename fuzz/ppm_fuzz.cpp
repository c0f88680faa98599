// libFuzzer target for PPM blocks: the input becomes a PPM block header
// (order, memory, escape symbol) followed by arbitrary range coder bytes,
// so that the model, its allocator and restarts, the range decoder and the
// escape codes (new block, end, filter record, matches, runs) meet any
// symbol sequence. A second entry may continue the first as a solid entry;
// its bytes start with a block header of their own (PPM or LZ). Nothing may
// read or write outside its buffers, and output passes the expected size
// only by filter results.
//
// Input: flags (bits 0-4 the header's order code, bit 5 a solid second
// entry follows, bit 6 the escape byte is given; the model has 1 MB, which
// the fuzzer exhausts soonest, and a second entry's new model at most 2),
// the escape byte, the expected size of each entry (3 bytes, little-endian,
// modulo a window and a half), the size of the first entry's bytes (2
// bytes); then the first entry's bytes and the second's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_channel.h"
#include "unpack/filtervm.h"
#include "unpack/lzdecoder.h"
#include "unpack/lzformat.h"

namespace {

struct Rig {
  FuzzChannel channel;
  uint8_t* window;
  LzDecoder decoder{channel, channel};
  uint8_t packed[8192];
  Rig() : window(static_cast<uint8_t*>(std::calloc(lz::WindowSize, 1))) {
    FilterVm::commandBudget = 20000;
    decoder.init(window);
  }
};

constexpr uint64_t MaxFilterOverrun = 1024ull * VmMemorySize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 7 || size > 4096) return 0;
  const uint8_t flags = data[0];
  const uint8_t escape = data[1];
  const uint32_t expected = (data[2] | (data[3] << 8) | (uint32_t{data[4]} << 16)) % (lz::WindowSize * 3 / 2);
  size_t firstSize = data[5] | (data[6] << 8);
  data += 7;
  size -= 7;
  if (firstSize > size) firstSize = size;

  uint64_t written = 0;
  for (int entry = 0; entry < 2; entry++) {
    size_t n = 0;
    if (entry == 0) {
      rig.packed[n++] = static_cast<uint8_t>(0xA0 | (flags & 0x5F));
      rig.packed[n++] = 0;
      if (flags & 0x40) rig.packed[n++] = escape;
      std::memcpy(rig.packed + n, data, firstSize);
      n += firstSize;
    } else {
      if ((flags & 0x20) == 0) break;
      std::memcpy(rig.packed, data + firstSize, size - firstSize);
      n = size - firstSize;
      // A new model of more than 2 MB only makes the runs slow: memory that
      // large is exhausted no differently.
      if (n >= 2 && (rig.packed[0] & 0xA0) == 0xA0) rig.packed[1] &= 1;
    }
    rig.channel.reset();
    rig.channel.discardOutput = true;
    rig.channel.data = rig.packed;
    rig.channel.size = n;
    rig.channel.at = 0;
    rig.decoder.expectedSize = expected;
    rig.decoder.decode(29, entry == 1);
    if (rig.channel.unpackedWritten > expected + MaxFilterOverrun) std::abort();
    written += rig.decoder.producedSize;
  }
  uint64_t dirty = written + lz::MaxPpmMatchLength;
  std::memset(rig.window, 0, dirty < lz::WindowSize ? static_cast<size_t>(dirty) : lz::WindowSize);
  return 0;
}
