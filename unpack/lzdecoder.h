// Decodes the packed data of one entry (unpack versions 29 and 36) into a
// 4 MB window and writes it out to a byte sink. In solid mode the
// window, the tables and the recent distances carry over to the next entry.
#pragma once
#include "platform/growarray.h"
#include "platform/types.h"
#include "unpack/bitreader.h"
#include "unpack/bytestreams.h"
#include "unpack/filtervm.h"
#include "unpack/huffman.h"
#include "unpack/lzformat.h"
#include "unpack/ppmmodel.h"

struct FilterEntry;

class LzDecoder {
 public:
  LzDecoder(ByteSource& source, ByteSink& sink);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Prepares the decoder; a window of lz::WindowSize bytes may be supplied
  // (it is not released). Without one, a zero-filled window is allocated
  // by the first decode.
  void init(uint8_t* window = nullptr);
  // Decodes one entry; solid continues the previous entry's state. Any
  // version but 29 and 36 produces nothing. Damage is never reported here:
  // the output just ends short, and the CRC of the output tells.
  void decode(int version, bool solid);

  uint64_t expectedSize = 0;  // set by the caller before each decode
  uint64_t producedSize = 0;  // bytes handed to the sink since the last reset

  // The input, refilled from the source; the PPM model reads its bytes too.
  // False only when the input ran past its data or the source failed.
  bool refillInput();
  BitReader input;
  int inputEnd = 0;    // valid bytes in input.buffer
  int refillMark = 0;  // inputEnd - 30: past this, refill before the next symbol

  enum BlockKind : int { BlockLz = 0, BlockPpm = 1 };
  int blockKind = BlockLz;
  int ppmEscape = 2;

 private:
  // Result of a block end or a run of LZ symbols.
  enum Step { Continue, Stop, Fail };

  void resetState(bool solid);
  bool readCodeLengths();
  Step handleBlockEnd();
  void decodeLoop();
  bool decodeLzRun();
  bool decodePpmSymbol();
  void copyMatch(uint32_t length, uint32_t distance);

  // The output queue: filter records and the window flush.
  bool readFilterFromLz();
  bool readFilterFromPpm();
  bool addFilter(uint32_t flags, const uint8_t* bytes, uint32_t size);
  void runFilter(FilterEntry& filter);
  void discardFilters();
  void flushWindow();
  void writeRange(uint32_t from, uint32_t to);
  void emitBytes(const uint8_t* bytes, uint32_t n);

  ByteSource& source_;
  ByteSink& sink_;
  PpmModel ppm_;
  FilterVm vm_;
  GrowArray<FilterEntry*> programTable_;
  GrowArray<FilterEntry*> pendingFilters_;  // slots may be empty
  GrowArray<uint32_t> lastBlockLengths_;
  uint32_t lastProgram_ = 0;
  uint8_t* window_ = nullptr;
  bool windowBorrowed_ = false;

  HuffTable mainTable_;
  HuffTable distTable_;
  HuffTable lowDistTable_;
  HuffTable repLenTable_;
  HuffTable bitLenTable_;
  uint8_t prevLengths_[lz::TableLengths] = {};
  bool lengthsKnown_ = false;

  uint32_t recentDists_[4] = {};
  uint32_t repeatDist_ = 0;
  uint32_t repeatLength_ = 0;
  uint32_t savedLowBits_ = 0;
  uint32_t lowBitsReuse_ = 0;
  uint32_t decodePos_ = 0;
  uint32_t flushPos_ = 0;
};
