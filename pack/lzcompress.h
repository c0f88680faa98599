// The LZ compressor: packs data into the stream that the module's decoder
// reads (unpack version 29, methods "1" to "5"). Higher levels find longer
// and cheaper matches and take more time; every level uses the whole 4 MB
// window, repeated and short distances, and Huffman tables per block.
#pragma once
#include <cstdint>
#include <memory>

#include "pack/writer.h"

namespace zekw {

constexpr int MinLevel = 1;
constexpr int MaxLevel = 5;
constexpr int DefaultLevel = 3;
constexpr uint8_t LzUnpackVersion = 29;

// The method byte of a file header for a level ("1" to "5"); "0" is stored.
inline uint8_t methodOfLevel(int level) { return static_cast<uint8_t>('0' + level); }

// One compressed stream. Each call of compress packs the next file; from the
// second call on, the file continues the stream as a solid file (its header
// gets the SolidFile flag and matches may reach into earlier files).
class LzState {
 public:
  explicit LzState(int level = DefaultLevel);
  ~LzState();
  LzState(const LzState&) = delete;
  LzState& operator=(const LzState&) = delete;

  // With filters, executables and channel data get their filters.
  Bytes compress(const Bytes& input, bool filters = false);
  int level() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Packs one file. With a solid state the file continues that stream (and the
// state's level applies); without one it is a stream of its own.
Bytes compressLz(const Bytes& input, int level, LzState* solidState = nullptr, bool filters = false);

}  // namespace zekw
