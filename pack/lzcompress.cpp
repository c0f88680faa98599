// The LZ compressor's stream: its levels, its data window's upkeep, and the
// coding of the parsed items in blocks. The other parts: lzcommon.h (limits,
// slots, items and their counts), lzmatch.h/.cpp (the data window and the
// match finders), lzparse.h/.cpp (prices and the lazy and optimal parsers),
// huffenc.h/.cpp (Huffman codes, the bit writer, table headers), and
// lzstate.h (the state of a stream that these work on).
#include "pack/lzcompress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pack/filterasm.h"
#include "pack/lzstate.h"

namespace zekw {

using namespace lz;
using namespace detail;

namespace {

constexpr LevelParams levelParams[MaxLevel + 1] = {
    {},
    {false, 1, 17, 32, 0, 0, 16384},
    {false, 8, 16, 32, 16, 0, 8192},
    {false, 32, 16, 96, 48, 0, 4096},
    {true, 24, 0, 48, 0, 1, 4096},
    {true, 48, 0, 128, 0, 2, 2048},
};

}  // namespace

// ---- the stream ----

LzState::Impl::Impl(int lvl, uint64_t sizeHint)
    : level(std::clamp(lvl, MinLevel, MaxLevel)), params(levelParams[level]) {
  if (params.tree)
    tree = std::make_unique<TreeFinder>(params.depth, TreeFinder::spanFor(sizeHint));
  else
    buckets = std::make_unique<BucketFinder>(params.depth,
                                             BucketFinder::bitsFor(sizeHint, params.depth, params.tableBits), params.nice);
  lastFreqs = startingFreqs();
  prices.set(lastFreqs);
}

void LzState::Impl::slide() {
  // Keep the window before the parse position; move by whole windows so
  // that the tables' slots stay where they are.
  if (parsePos <= WindowSize + 1) return;
  uint32_t delta = ((parsePos - WindowSize - 1) / WindowSize) * WindowSize;
  if (delta == 0) return;
  std::memmove(buf.data + 1, buf.data + 1 + delta, buf.size - 1 - delta);
  buf.size -= delta;
  parsePos -= delta;
  insertedUpTo -= delta;
  if (buckets) buckets->rebase(delta);
  if (tree) tree->rebase(delta);
}

void LzState::Impl::append(const uint8_t* bytes, uint32_t n) {
  if (static_cast<uint64_t>(buf.size) + n + BufferPadding > MaxCapacity) slide();
  buf.reserve(buf.size + n);
  if (n > 0) std::memcpy(buf.data + buf.size, bytes, n);
  buf.size += n;
  std::memset(buf.data + buf.size, 0, BufferPadding);
}

// ---- blocks ----

uint64_t LzState::Impl::blockCost(const Freqs& f) const {
  TableSet t;
  Freqs g = f;
  g.f[MainAt + EndOfBlock]++;
  buildTables(g, t);
  static const uint8_t zeros[TableLengths] = {};
  return symbolBits(g, t.lengths) + tableHeader(t.lengths, zeros, nullptr);
}

// Long-distance matches whose low four bits repeat for sixteen matches in a
// row code them once, with symbol 16, and not at all for the next fifteen.
void LzState::Impl::planLowBits(size_t begin, size_t end, uint32_t saved) {
  std::vector<size_t> at;
  for (size_t i = begin; i < end; i++)
    if (items[i].kind == KindMatch && distanceSlot(items[i].distance - 1) > LastDirectSlot) at.push_back(i);
  auto lowOf = [&](size_t i) {
    uint32_t d = items[i].distance - 1;
    return (d - Distance.base[distanceSlot(d)]) & 15;
  };
  for (size_t k = 0; k < at.size();) {
    bool run = k + 16 <= at.size();
    for (size_t j = k; run && j < k + 16; j++) run = lowOf(at[j]) == saved;
    if (run) {
      items[at[k]].aux = LowReuseStart;
      for (size_t j = k + 1; j < k + 16; j++) items[at[j]].aux = LowReused;
      k += 16;
    } else {
      items[at[k]].aux = LowCoded;
      saved = lowOf(at[k]);
      k++;
    }
  }
  savedLowBits = saved;
}

void LzState::Impl::encodeBlock(BitWriter& bw, size_t begin, size_t end) {
  // At a file start with tables in force the block may keep them.
  bool atStart = !fileStarted;
  uint32_t carried = savedLowBits;
  bool newTables = true;
  Freqs f;
  if (atStart && tablesInForce) {
    planLowBits(begin, end, carried);
    for (size_t i = begin; i < end; i++) f.add(items[i]);
    f.f[MainAt + EndOfBlock]++;
    bool coded = true;
    for (int i = 0; i < TableLengths && coded; i++) coded = f.f[i] == 0 || tables.lengths[i] != 0;
    if (coded) {
      TableSet fresh;
      buildTables(f, fresh);
      uint64_t keep = symbolBits(f, tables.lengths);
      uint64_t change = symbolBits(f, fresh.lengths) + tableHeader(fresh.lengths, prevLengths, nullptr) +
                        tables.lengths[MainAt + EndOfBlock] + 8;
      newTables = change < keep;
    }
  }
  if (newTables) {
    planLowBits(begin, end, 0);
    f.clear();
    for (size_t i = begin; i < end; i++) f.add(items[i]);
    f.f[MainAt + EndOfBlock]++;
    // Inside a file (or a solid file whose decoder holds tables) a block
    // end with the "new tables" bit comes first.
    if (!atStart || tablesInForce) {
      bw.put(tables.codes[MainAt + EndOfBlock], tables.lengths[MainAt + EndOfBlock]);
      bw.put(1, 1);
    }
    bw.alignToByte();
    buildTables(f, tables);
    tableHeader(tables.lengths, prevLengths, &bw);
    std::memcpy(prevLengths, tables.lengths, sizeof(prevLengths));
    tablesInForce = true;
  }
  fileStarted = true;
  lastFreqs = f;

  const uint8_t* len = tables.lengths;
  const uint16_t* code = tables.codes;
  auto put = [&](int symbol) { bw.put(code[symbol], len[symbol]); };
  for (size_t i = begin; i < end; i++) {
    const Item& it = items[i];
    switch (it.kind) {
      case KindLiteral:
        put(MainAt + it.length);
        break;
      case KindMatch: {
        uint32_t lc = it.length - 3 - lengthBonus(it.distance);
        int k = slots.lengthSlot[lc];
        put(MainAt + FirstLengthSlot + k);
        bw.put(lc - LengthBase[k], LengthBits[k]);
        uint32_t d = it.distance - 1;
        int j = distanceSlot(d);
        put(DistAt + j);
        uint32_t extra = d - Distance.base[j];
        if (j <= LastDirectSlot) {
          bw.put(extra, Distance.bits[j]);
        } else {
          bw.put(extra >> 4, Distance.bits[j] - 4);
          if (it.aux == LowCoded) put(LowAt + static_cast<int>(extra & 15));
          if (it.aux == LowReuseStart) put(LowAt + 16);
        }
        break;
      }
      case KindRep: {
        put(MainAt + FirstRepMatch + it.aux);
        int k = slots.lengthSlot[it.length - 2];
        put(RepAt + k);
        bw.put(it.length - 2 - LengthBase[k], LengthBits[k]);
        break;
      }
      case KindShort: {
        uint32_t d = it.distance - 1;
        int k = slots.shortSlot[d];
        put(MainAt + FirstShortMatch + k);
        bw.put(d - ShortBase[k], ShortBits[k]);
        break;
      }
      case KindRepeatLast:
        put(MainAt + RepeatLast);
        break;
      case KindFilter:
        put(MainAt + lz::FilterRecord);
        for (uint8_t b : records[it.distance]) bw.put(b, 8);
        break;
    }
  }
}

// Codes the parsed items in blocks, starting a new block where the
// statistics change enough to pay for new tables. The items are judged in
// pieces from the open block's start on; unless final, a piece not yet
// complete waits for the items still to come, and the open block stays
// open with its pieces judged (a long block is not judged again at every
// call).
void LzState::Impl::flushBlocks(BitWriter& bw, bool final) {
  const size_t piece = params.splitPiece;
  const size_t n = items.size();
  size_t blockStart = 0;
  size_t at = judged;
  while (at < n) {
    size_t stop = std::min(n, at + piece);
    if (stop - at < piece && !final) break;
    Freqs part;
    for (size_t i = at; i < stop; i++) part.add(items[i]);
    uint64_t partBits = blockCost(part);
    if (at == blockStart) {
      openBlock = part;
      openBits = partBits;
    } else {
      Freqs merged = openBlock;
      merged.add(part);
      uint64_t mergedBits = blockCost(merged);
      if (mergedBits <= openBits + partBits) {
        openBlock = merged;
        openBits = mergedBits;
      } else {
        encodeBlock(bw, blockStart, at);
        blockStart = at;
        openBlock = part;
        openBits = partBits;
      }
    }
    at = stop;
  }
  if (final) {
    if (blockStart < n || !tablesInForce) encodeBlock(bw, blockStart, n);
    items.clear();
    judged = 0;
  } else {
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(blockStart));
    judged = at - blockStart;
  }
  if (tree) prices.set(lastFreqs);
}

// The record that queues a filter for a block starting relativeStart bytes
// after the parse position: a program is defined by its code the first
// time, then named by number (or not at all when it is the last one used),
// and a block length equal to the program's last one is left out.
Bytes LzState::Impl::filterRecord(const FilterBlock& block, uint32_t relativeStart) {
  FilterRecord r;
  auto known = std::find(programs.begin(), programs.end(), block.kind);
  int number = static_cast<int>(known - programs.begin());
  if (known == programs.end()) {
    programs.push_back(block.kind);
    lastLengths.push_back(0);
    r.code = standardCode(block.kind);
  }
  r.nameProgram = number != lastProgram;
  r.programNumber = static_cast<uint32_t>(number);
  lastProgram = number;
  r.blockStart = relativeStart;
  r.blockLength = block.length;
  r.writeLength = block.length != lastLengths[static_cast<size_t>(number)];
  lastLengths[static_cast<size_t>(number)] = block.length;
  if (block.kind == StdFilterKind::Delta) {
    r.registerMask = 1;
    r.registers[0] = block.channels;
  }
  return recordBytes(r);
}

void LzState::Impl::emitFilter(const FilterBlock& block, uint32_t relativeStart) {
  Item it{static_cast<uint32_t>(records.size()), 0, KindFilter, 0};
  records.push_back(filterRecord(block, relativeStart));
  items.push_back(it);
}

Bytes LzState::Impl::compress(const Bytes& original, bool filters, ForeignCoder* other,
                              const std::vector<ForeignPart>& parts) {
  if (original.size() > 0xFFFFFFFFu - MaxCapacity) throw std::length_error("file too large to compress");
  // Filtered blocks are packed as their transforms, each piece of input one
  // block, and the record goes out just before the block's first byte.
  std::vector<FilterBlock> plan;
  Bytes transformed;
  if (filters) plan = planFilters(original);
  if (!plan.empty()) transformed = applyFilters(original, plan);
  const Bytes& input = plan.empty() ? original : transformed;
  size_t nextBlock = 0;
  size_t nextPart = 0;
  bool inForeign = false;  // the other coder's part is open

  BitWriter bw;
  fileStarted = false;
  size_t offset = 0;
  constexpr size_t SegmentItems = 1u << 17;
  do {
    size_t pieceEnd = std::min<size_t>(offset + ChunkSize, input.size());
    // Pieces also end where a foreign part starts or ends.
    bool foreign = false;
    size_t partEnd = 0;
    if (other != nullptr && nextPart < parts.size()) {
      const ForeignPart& part = parts[nextPart];
      if (offset < part.offset) {
        pieceEnd = std::min(pieceEnd, part.offset);
      } else {
        foreign = true;
        partEnd = part.offset + part.length;
        pieceEnd = std::min(pieceEnd, partEnd);
      }
    }
    const FilterBlock* block = nullptr;
    if (nextBlock < plan.size()) {
      const FilterBlock& b = plan[nextBlock];
      if (offset < b.offset) {
        pieceEnd = std::min<size_t>(pieceEnd, b.offset);
      } else {
        block = &b;
        // A block may run on into the next part: it is one piece no longer.
        pieceEnd = std::min<size_t>(pieceEnd, b.offset + b.length);
        nextBlock++;
      }
    }
    uint32_t n = static_cast<uint32_t>(pieceEnd - offset);
    append(input.data() + offset, n);
    offset += n;
    if (foreign && offset == partEnd) nextPart++;

    if (foreign) {
      // The LZ items so far end their block, and "new tables" hands over.
      if (!inForeign) {
        if (!items.empty()) flushBlocks(bw, true);
        if (fileStarted || tablesInForce) {
          bw.put(tables.codes[MainAt + EndOfBlock], tables.lengths[MainAt + EndOfBlock]);
          bw.put(1, 1);
        }
        inForeign = true;
      }
      Bytes record;
      if (block != nullptr) record = filterRecord(*block, 0);
      other->code(bw.alignedBytes(), buf.data + 1, buf.size - 1 - n, buf.size - 1,
                  block != nullptr ? &record : nullptr);
      // The parsers insert the part's positions into the match finder when
      // they go on from here, those within a window of it.
      parsePos = buf.size;
      if (insertedUpTo + WindowSize < parsePos) insertedUpTo = parsePos - WindowSize;
      continue;
    }
    if (inForeign) {
      // The decoder reads a table header next: no "new tables" code before it.
      other->endPart(bw.alignedBytes(), false);
      inForeign = false;
      fileStarted = false;
      tablesInForce = false;
    }
    // The parse has stopped at or before the data end, so the block starts
    // at or after the parse position.
    if (block != nullptr) emitFilter(*block, buf.size - n - parsePos);
    // Before the last piece, or a foreign part, parsing stops a match
    // length short of the data.
    bool last = offset == input.size() || (other != nullptr && nextPart < parts.size() && offset == parts[nextPart].offset);
    uint32_t limit = last || buf.size < MaxLen ? buf.size : buf.size - MaxLen;
    if (limit < parsePos) limit = parsePos;
    matchEnd = last ? buf.size : 0xFFFFFFFFu;
    if (params.tree)
      parseOptimal(limit);
    else
      parseLazy(limit);
    if (items.size() >= SegmentItems) flushBlocks(bw, false);
  } while (offset < input.size());
  if (inForeign) {
    records.clear();
    other->endPart(bw.alignedBytes(), true);
    // In a foreign block the decoder holds no tables for the next file.
    tablesInForce = false;
    return bw.take();
  }
  flushBlocks(bw, true);
  records.clear();
  // End of the file's data; the next solid file keeps the tables.
  bw.put(tables.codes[MainAt + EndOfBlock], tables.lengths[MainAt + EndOfBlock]);
  bw.put(0, 2);
  return bw.take();
}

LzState::LzState(int level, uint64_t sizeHint) : impl_(std::make_unique<Impl>(level, sizeHint)) {}
LzState::~LzState() = default;
Bytes LzState::compress(const Bytes& input, bool filters, ForeignCoder* other, const std::vector<ForeignPart>& parts) {
  return impl_->compress(input, filters, other, parts);
}
int LzState::level() const { return impl_->level; }

Bytes compressLz(const Bytes& input, int level, LzState* solidState, bool filters) {
  if (solidState != nullptr) return solidState->compress(input, filters);
  LzState state(level, input.size());
  return state.compress(input, filters);
}

}  // namespace zekw
