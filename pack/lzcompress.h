// The LZ compressor: packs data into the stream that the module's decoder
// reads (unpack version 29, methods "1" to "5"). Higher levels find longer
// and cheaper matches and take more time; every level uses the whole 4 MB
// window, repeated and short distances, and Huffman tables per block.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/writer.h"

namespace zekw {

constexpr int MinLevel = 1;
constexpr int MaxLevel = 5;
constexpr int DefaultLevel = 3;
constexpr uint8_t LzUnpackVersion = 29;

// The method byte of a file header for a level ("1" to "5"); "0" is stored.
inline uint8_t methodOfLevel(int level) { return static_cast<uint8_t>('0' + level); }

// Parts of a file that another coder packs in the same stream (PPM blocks,
// pack/ppmcompress.h). Before such a part the LZ side ends its block with
// "new tables follow"; after it, it starts with a table header. The part's
// bytes stay in the window: later LZ matches may reach into them.
struct ForeignPart {
  size_t offset;
  size_t length;
};
class ForeignCoder {
 public:
  virtual ~ForeignCoder() = default;
  // Codes window[from, to) to out, which is at a byte boundary of the
  // stream; record, when given, is the filter record of the filter block
  // that starts at from. The bytes before from are what the decoder's window
  // holds.
  virtual void code(Bytes& out, const uint8_t* window, size_t from, size_t to, const Bytes* record) = 0;
  // The part ends: an LZ block header follows in the same file, or the
  // file's data ends.
  virtual void endPart(Bytes& out, bool fileEnd) = 0;
};

// One compressed stream. Each call of compress packs the next file; from the
// second call on, the file continues the stream as a solid file (its header
// gets the SolidFile flag and matches may reach into earlier files).
class LzState {
 public:
  // sizeHint: all the bytes the stream will get at most; with less memory
  // for a smaller stream, a larger one still packs right, only with shorter
  // reach.
  explicit LzState(int level = DefaultLevel, uint64_t sizeHint = UINT64_MAX);
  ~LzState();
  LzState(const LzState&) = delete;
  LzState& operator=(const LzState&) = delete;

  // With filters, executables and channel data get their filters. The
  // parts, sorted and apart, go to the other coder.
  Bytes compress(const Bytes& input, bool filters = false, ForeignCoder* other = nullptr,
                 const std::vector<ForeignPart>& parts = {});
  int level() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Packs one file. With a solid state the file continues that stream (and the
// state's level applies); without one it is a stream of its own.
Bytes compressLz(const Bytes& input, int level, LzState* solidState = nullptr, bool filters = false);

}  // namespace zekw
