// libFuzzer target for filter records and programs: the input becomes an LZ
// stream over one fixed table set in which the fuzzer chooses the records'
// bytes (flags, program numbers, block positions and lengths, registers,
// program code, user data) between runs of literals and matches, so that
// records, the queue, the window flush and the filter machine all see
// arbitrary values. Output may pass the expected size only by filter
// results; nothing may read or write outside its buffers.
//
// Input: 3 bytes of expected size (little-endian, modulo 1 MB), then
// chunks: 0 = a record (length byte, then that many record bytes), 1 = a
// literal run (count byte, then the bytes), 2 = a match (length byte,
// distance byte), 3 = the entry's end and a solid second entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/host/test_lz_support.h"
#include "unpack/filtervm.h"
#include "unpack/lzformat.h"

namespace {

struct Rig {
  lztest::MemoryChannel channel;
  LzDecoder decoder{channel, channel};
  Rig() {
    FilterVm::commandBudget = 1000;
    decoder.init();
  }
};

// Filter results can pass the expected size: every queued filter (at most
// 1024) may write one machine memory's worth.
constexpr uint64_t MaxFilterOverrun = 1024ull * VmMemorySize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 3) return 0;
  const uint32_t expected = (data[0] | (data[1] << 8) | (uint32_t{data[2]} << 16)) % (1u << 20);
  size_t at = 3;
  for (int entry = 0; entry < 2 && at <= size; entry++) {
    lztest::LzStream s;
    s.flatHeader();
    bool next = false;
    while (at < size && !next) {
      uint8_t kind = data[at++] % 4;
      uint32_t n = at < size ? data[at++] : 0;
      switch (kind) {
        case 0:
          s.main(257);
          for (uint32_t i = 0; i < n && at < size; i++) s.bits(data[at++], 8);
          break;
        case 1:
          for (uint32_t i = 0; i < n && at < size; i++) s.literal(data[at++]);
          break;
        case 2: {
          uint32_t distance = at < size ? data[at++] : 0;
          s.main(271 + static_cast<int>(n % 8));  // lengths 3..10
          int slot = static_cast<int>(distance % 10);
          s.dist(slot);
          s.bits(0, lz::Distance.bits[slot]);
          break;
        }
        default:
          next = true;
          break;
      }
    }
    s.endOfFile(true);
    rig.channel.reset();
    rig.channel.discardOutput = true;
    rig.channel.packed = s.bytes();
    rig.channel.at = 0;
    rig.decoder.expectedSize = expected;
    rig.decoder.decode(29, entry == 1);
    if (rig.channel.unpackedWritten > expected + MaxFilterOverrun) std::abort();
  }
  return 0;
}
