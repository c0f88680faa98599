// The state of one LZ stream (pack/ only): what the parsers (lzparse.cpp)
// and the stream and its blocks (lzcompress.cpp) work on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/filterplan.h"
#include "pack/huffenc.h"
#include "pack/lzcommon.h"
#include "pack/lzcompress.h"
#include "pack/lzmatch.h"
#include "pack/lzparse.h"

namespace zekw {

namespace detail {

struct LevelParams {
  bool tree;
  int depth;            // bucket ways, or tree depth
  int tableBits;        // buckets
  uint32_t nice;        // a match this long is taken without looking further
  uint32_t maxLazy;     // a match this long is taken without looking one byte ahead
  int passes;           // optimal parse passes (tree levels)
  uint32_t splitPiece;  // items per piece when looking for block boundaries
};

}  // namespace detail

// ---- the stream ----

struct LzState::Impl {
  Impl(int lvl, uint64_t sizeHint);

  Bytes compress(const Bytes& input, bool filters, ForeignCoder* other, const std::vector<ForeignPart>& parts);
  Bytes filterRecord(const FilterBlock& block, uint32_t relativeStart);
  void emitFilter(const FilterBlock& block, uint32_t relativeStart);

  // Parsing.
  void append(const uint8_t* bytes, uint32_t n);
  void slide();
  void parseLazy(uint32_t limit);
  void parseOptimal(uint32_t limit);
  // Inline: defined in lzparse.cpp and used only there.
  inline uint32_t optimalChunk(uint32_t pos0, uint32_t segEnd, const std::vector<uint32_t>& offsets,
                               const std::vector<detail::Match>& matches, uint32_t segStart, detail::RepState& rs,
                               std::vector<detail::Item>& out);
  void emit(const detail::Item& it) {
    reps.apply(it);
    items.push_back(it);
  }

  // Coding.
  void flushBlocks(detail::BitWriter& bw, bool final);
  void encodeBlock(detail::BitWriter& bw, size_t begin, size_t end);
  void planLowBits(size_t begin, size_t end, uint32_t saved);
  uint64_t blockCost(const detail::Freqs& f) const;

  int level;
  detail::LevelParams params;
  detail::Buffer buf;
  uint32_t parsePos = 1;
  uint32_t insertedUpTo = 1;
  std::unique_ptr<detail::BucketFinder> buckets;
  std::unique_ptr<detail::TreeFinder> tree;
  detail::RepState reps;
  std::vector<detail::Item> items;  // parsed, not yet coded
  // The open block: items[0, judged) in whole pieces, their counts and cost.
  size_t judged = 0;
  detail::Freqs openBlock;
  uint64_t openBits = 0;
  uint32_t matchEnd = 0;            // matches end here (the file end), or only at MaxLen
  std::vector<detail::OptNode> nodes;
  detail::Prices prices;
  detail::Freqs lastFreqs;

  // What the decoder holds between blocks and files.
  detail::TableSet tables;
  uint8_t prevLengths[lz::TableLengths] = {};
  bool tablesInForce = false;
  uint32_t savedLowBits = 0;
  bool fileStarted = false;  // bits of the current file written

  // Filters: the records of the items not yet coded, and the programs the
  // decoder knows in this stream (by number) with their last block lengths.
  std::vector<Bytes> records;
  std::vector<StdFilterKind> programs;
  std::vector<uint32_t> lastLengths;
  int lastProgram = -1;
};

}  // namespace zekw
