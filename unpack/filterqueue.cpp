// Filter records and the output queue: records in the symbol stream define
// or reuse filter programs and queue them for a window block; the window
// flush runs each queued program once its block is decoded and writes the
// program's result in place of the block.
#include <cstring>
#include <new>

#include "unpack/lzdecoder.h"

using lz::WindowMask;
using lz::WindowSize;

namespace {

constexpr uint32_t MaxProgramNumber = 1024;
constexpr uint32_t MaxCodeSize = 0x10000;
constexpr uint32_t MaxRecordUserData = 8128;
// Queued filters wait for blocks that lie ahead in the window; a compressor
// has a few at a time. A stream that queues more is damaged or hostile and
// must not make the queue grow without limit.
constexpr size_t MaxPendingFilters = 1024;
// The record reader holds a copy of at most this many record bytes.
constexpr int RecordReaderLimit = BitReader::BufferSize;

}  // namespace

struct FilterEntry {
  uint32_t blockStart = 0;
  uint32_t blockLength = 0;
  uint32_t executionCount = 0;
  bool nextWindow = false;
  uint32_t programIndex = 0;
  FilterProgram program;
};

bool LzDecoder::readFilterFromLz() {
  uint32_t f = input.readBits(8);
  uint32_t length = (f & 7) + 1;
  if (length == 7)
    length = input.readBits(8) + 7;
  else if (length == 8)
    length = input.readBits(16);
  GrowArray<uint8_t> record(length);
  for (uint32_t i = 0; i < length; i++) {
    if (input.bytePos >= inputEnd - 1 && !refillInput() && length - i > 1) return false;
    record[i] = static_cast<uint8_t>(input.readBits(8));
  }
  return addFilter(f, record.data(), length);
}

bool LzDecoder::readFilterFromPpm() {
  int f = ppm_.decodeSymbol();
  if (f < 0) return false;
  uint32_t length = (static_cast<uint32_t>(f) & 7) + 1;
  if (length == 7) {
    int b = ppm_.decodeSymbol();
    if (b < 0) return false;
    length = static_cast<uint32_t>(b) + 7;
  } else if (length == 8) {
    int high = ppm_.decodeSymbol();
    if (high < 0) return false;
    int low = ppm_.decodeSymbol();
    if (low < 0) return false;
    length = static_cast<uint32_t>(high) << 8 | static_cast<uint32_t>(low);
  }
  GrowArray<uint8_t> record(length);
  for (uint32_t i = 0; i < length; i++) {
    int b = ppm_.decodeSymbol();
    if (b < 0) return false;
    record[i] = static_cast<uint8_t>(b);
  }
  return addFilter(static_cast<uint32_t>(f), record.data(), length);
}

// Parses one record. A record that fails queues nothing; a new program's
// table entry stays (empty) as the stream defined it.
bool LzDecoder::addFilter(uint32_t flags, const uint8_t* bytes, uint32_t size) {
  if (!vm_.init()) return false;
  BitReader reader(bytes, size);

  uint32_t p = lastProgram_;
  if (flags & 0x80) {
    p = reader.readVarNumber();
    if (p == 0)
      discardFilters();
    else
      p--;
  }
  if (p > programTable_.size() || p > lastBlockLengths_.size()) return false;
  lastProgram_ = p;
  bool isNew = p == programTable_.size();

  size_t queued = 0;
  for (size_t i = 0; i < pendingFilters_.size(); i++) queued += pendingFilters_[i] != nullptr;
  if (queued >= MaxPendingFilters) return false;

  if (isNew) {
    if (p > MaxProgramNumber) return false;
    auto* entry = new (std::nothrow) FilterEntry;
    if (entry == nullptr) return false;
    programTable_.push(entry);
    lastBlockLengths_.push(0);
  } else {
    programTable_[p]->executionCount++;
  }
  FilterEntry& entry = *programTable_[p];

  auto* filter = new (std::nothrow) FilterEntry;
  if (filter == nullptr) return false;
  filter->programIndex = p;
  filter->executionCount = entry.executionCount;

  uint32_t relativeStart = reader.readVarNumber();
  if (flags & 0x40) relativeStart += 258;
  filter->blockStart = (relativeStart + decodePos_) & WindowMask;
  filter->blockLength = (flags & 0x20) ? reader.readVarNumber() : lastBlockLengths_[p];
  filter->nextWindow = flushPos_ != decodePos_ && relativeStart >= ((flushPos_ - decodePos_) & WindowMask);
  lastBlockLengths_[p] = filter->blockLength;

  uint32_t* registers = filter->program.startRegisters;
  std::memset(registers, 0, sizeof(filter->program.startRegisters));
  registers[3] = VmGlobalAddr;
  registers[4] = filter->blockLength;
  registers[5] = filter->executionCount;
  if (flags & 0x10) {
    uint32_t mask = reader.readBits(7);
    for (int i = 0; i < 7; i++)
      if (mask & (1u << i)) registers[i] = reader.readVarNumber();
  }

  bool ok = true;
  if (isNew) {
    uint32_t codeSize = reader.readVarNumber();
    ok = codeSize != 0 && codeSize < MaxCodeSize;
    if (ok) {
      GrowArray<uint8_t> code(codeSize);
      for (uint32_t i = 0; ok && i < codeSize; i++) {
        ok = reader.bytePos + 3 < RecordReaderLimit;
        code[i] = static_cast<uint8_t>(reader.readBits(8));
      }
      ok = ok && vm_.prepare(code.data(), codeSize, entry.program);
    }
  }
  if (ok) {
    filter->program.sharedCommands = &entry.program;
    uint32_t fixedSize = entry.program.fixedData.size;
    if (fixedSize > 0 && fixedSize < VmGlobalSize)
      ok = filter->program.fixedData.assign(entry.program.fixedData.data, fixedSize);
  }
  if (ok) {
    GrowArray<uint8_t> userData;
    uint32_t userSize = 0;
    if (flags & 0x08) {
      ok = reader.bytePos + 3 < RecordReaderLimit;
      userSize = ok ? reader.readVarNumber() : 0;
      ok = ok && userSize <= MaxRecordUserData;
      if (ok) userData.resize(userSize);
      for (uint32_t i = 0; ok && i < userSize; i++) {
        ok = reader.bytePos + 3 < RecordReaderLimit;
        userData[i] = static_cast<uint8_t>(reader.readBits(8));
      }
    }
    ok = ok && filter->program.setGlobalData(filter->blockLength, filter->executionCount, userData.data(), userSize);
  }
  if (!ok) {
    delete filter;
    return false;
  }

  // Empty slots go to the end, order kept; the new filter takes the first.
  size_t used = 0;
  for (size_t i = 0; i < pendingFilters_.size(); i++)
    if (pendingFilters_[i] != nullptr) pendingFilters_[used++] = pendingFilters_[i];
  for (size_t i = used; i < pendingFilters_.size(); i++) pendingFilters_[i] = nullptr;
  if (used < pendingFilters_.size())
    pendingFilters_[used] = filter;
  else
    pendingFilters_.push(filter);
  return true;
}

void LzDecoder::discardFilters() {
  lastBlockLengths_.reset();
  lastProgram_ = 0;
  for (size_t i = 0; i < programTable_.size(); i++) delete programTable_[i];
  for (size_t i = 0; i < pendingFilters_.size(); i++) delete pendingFilters_[i];
  programTable_.reset();
  pendingFilters_.reset();
}

// Runs a queued filter over what is in machine memory at 0. User data that
// the program keeps travels between its runs through the table entry.
void LzDecoder::runFilter(FilterEntry& filter) {
  FilterProgram& shared = programTable_[filter.programIndex]->program;
  VmBuffer& global = filter.program.globalBlock;
  if (shared.globalBlock.size > VmGlobalUserData && global.resize(shared.globalBlock.size))
    std::memcpy(global.data + VmGlobalUserData, shared.globalBlock.data + VmGlobalUserData,
                shared.globalBlock.size - VmGlobalUserData);
  filter.program.setProducedSize(producedSize);
  vm_.execute(filter.program);
  if (global.size > VmGlobalUserData) {
    if (shared.globalBlock.size >= global.size || shared.globalBlock.resize(global.size))
      std::memcpy(shared.globalBlock.data + VmGlobalUserData, global.data + VmGlobalUserData,
                  global.size - VmGlobalUserData);
  } else {
    shared.globalBlock.reset();
  }
}

void LzDecoder::flushWindow() {
  uint32_t start = flushPos_;
  uint32_t size = (decodePos_ - start) & WindowMask;
  size_t count = pendingFilters_.size();
  for (size_t i = 0; i < count; i++) {
    FilterEntry* filter = pendingFilters_[i];
    if (filter == nullptr) continue;
    if (filter->nextWindow) {
      filter->nextWindow = false;
      continue;
    }
    uint32_t blockStart = filter->blockStart;
    uint32_t blockLength = filter->blockLength;
    if (((blockStart - start) & WindowMask) >= size) continue;  // not reached yet
    if (start != blockStart) {
      writeRange(start, blockStart);
      start = blockStart;
      size = (decodePos_ - start) & WindowMask;
    }
    if (blockLength > size) {
      // Not decoded to its end: everything from its start waits.
      for (size_t j = i; j < count; j++)
        if (pendingFilters_[j] != nullptr) pendingFilters_[j]->nextWindow = false;
      flushPos_ = start;
      return;
    }
    uint32_t firstPart = WindowSize - blockStart;
    if (blockLength <= firstPart) {
      vm_.loadMemory(0, window_ + blockStart, blockLength);
    } else {
      vm_.loadMemory(0, window_ + blockStart, firstPart);
      vm_.loadMemory(firstPart, window_, blockLength - firstPart);
    }
    runFilter(*filter);
    uint8_t* result = filter->program.resultData;
    uint32_t resultSize = filter->program.resultSize;
    delete filter;
    pendingFilters_[i] = nullptr;
    // Filters chained on the same block run over the previous result.
    while (i + 1 < count) {
      FilterEntry* next = pendingFilters_[i + 1];
      if (next == nullptr || next->blockStart != blockStart || next->blockLength != resultSize || next->nextWindow)
        break;
      vm_.loadMemory(0, result, resultSize);
      runFilter(*next);
      result = next->program.resultData;
      resultSize = next->program.resultSize;
      delete next;
      pendingFilters_[++i] = nullptr;
    }
    // Filter output is written whole, even past the expected size.
    if (resultSize > 0) sink_.writeUnpacked(result, resultSize);
    producedSize += resultSize;
    start = (blockStart + blockLength) & WindowMask;
    size = (decodePos_ - start) & WindowMask;
  }
  writeRange(start, decodePos_);
  flushPos_ = decodePos_;
}

void LzDecoder::writeRange(uint32_t from, uint32_t to) {
  if (from <= to) {
    emitBytes(window_ + from, to - from);
  } else {
    emitBytes(window_ + from, WindowSize - from);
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
