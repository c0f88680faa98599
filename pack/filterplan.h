// Which filters a file gets before it is compressed: x86 call targets in
// executables (E8: on PE and ELF sets it packs smaller than E8E9), deltas of
// interleaved fixed-width channels (Delta) where they make the data
// smaller. Executables and static libraries go by their sections: E8 on
// code, Delta on the tables of ELF files, nothing elsewhere. The compressor
// sends a filter record for each block and packs the transformed bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "unpack/filtervm.h"

namespace zekw {

using Bytes = std::vector<uint8_t>;

struct FilterBlock {
  uint32_t offset = 0;  // in the file
  uint32_t length = 0;
  StdFilterKind kind = StdFilterKind::None;
  uint32_t channels = 0;  // Delta
};

// The longest blocks the decoder's filters take (they must also fit the
// filter machine's data area).
constexpr uint32_t MaxE8Block = 0x3B000;
constexpr uint32_t MaxDeltaBlock = 0x1D000;

bool isX86Executable(const uint8_t* data, size_t size);
// The channel count that makes the data smaller under Delta, or 0.
uint32_t chooseDeltaChannels(const uint8_t* data, size_t size);

// The blocks of a file, in order and apart; parts between them stay as
// they are.
std::vector<FilterBlock> planFilters(const Bytes& data);
// The bytes to compress: each block transformed. A block that cannot be
// restored exactly is left out of the plan and stays as it is.
Bytes applyFilters(const Bytes& data, std::vector<FilterBlock>& blocks);

}  // namespace zekw
