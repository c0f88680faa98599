// PPM blocks for zekpack: the carry-less range encoder that the module's
// RangeDecoder reads, and the coder that writes PPM blocks of a stream with
// the module's PPMd model. Bytes go to the model as symbols; the escape
// symbol introduces the control codes (new block, end of file, filter
// record, long match, run) and, followed by 1, stands for itself.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/writer.h"

namespace zekw {

constexpr int DefaultPpmOrder = 6;
constexpr uint32_t MaxPpmMegabytes = 256;

// Orders a block header can name: 2 to 16, then 19 to 64 in steps of 3.
bool isPpmOrder(int order);
// Model memory for data of this size at this order when none is given:
// enough that text rarely exhausts it, at most 64 MB.
uint32_t defaultPpmMegabytes(uint64_t dataSize, int order);

// Carry-less: a symbol whose interval would straddle a byte boundary of low
// shrinks the range instead, so no carry ever reaches a byte written.
class PpmRangeEncoder {
 public:
  explicit PpmRangeEncoder(Bytes& out) : out_(out) {}
  void encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    low_ += start * range_;
    range_ *= size;
    normalize();
  }
  void encodeBit(uint32_t size0, int bit) {
    range_ >>= 14;
    if (bit != 0) {
      low_ += size0 * range_;
      range_ *= (1u << 14) - size0;
    } else {
      range_ *= size0;
    }
    normalize();
  }
  // The last four bytes of low: the decoder has read them when it has
  // decoded the last symbol.
  void flush() {
    for (int i = 0; i < 4; i++) {
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  void normalize() {
    constexpr uint32_t Top = 1u << 24, Bottom = 1u << 15;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= Top) {
        if (range_ >= Bottom) break;
        range_ = (0 - low_) & (Bottom - 1);
      }
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  Bytes& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
};

// The PPM side of one stream. The model lives from block to block and, in a
// solid stream, from file to file; a block header starts a new one only the
// first time (or when asked).
class PpmCoder {
 public:
  PpmCoder(int order, uint32_t megabytes);
  ~PpmCoder();
  PpmCoder(const PpmCoder&) = delete;
  PpmCoder& operator=(const PpmCoder&) = delete;

  int order() const;
  uint32_t megabytes() const;
  int escape() const { return escape_; }

  // Starts a block at a byte boundary of out: the header (0x80; 0x20 with
  // order and memory for a new model; 0x40 with the escape symbol when it
  // changes), then the range coder's bytes as symbols follow.
  void beginBlock(Bytes& out, int escape, bool newModel = false);
  void literal(uint8_t b);
  // length 32..287 at distance 2..0x1000001.
  void match(uint32_t length, uint32_t distance);
  // length 4..259 copies of the last byte.
  void run(uint32_t length);
  // A filter record as the LZ stream carries it after symbol 257.
  void filterRecord(const Bytes& record);
  // Ends the block: a block header (LZ tables or PPM) follows in the same file.
  void endBlock();
  // Ends the file's data.
  void endFile();

  static constexpr uint32_t MinMatch = 32, MaxMatch = 255 + 32;
  static constexpr uint32_t MinRun = 4, MaxRun = 255 + 4;

 private:
  void symbol(uint8_t b);
  void finish(int code);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int escape_ = 2;
  bool inBlock_ = false;
};

// The least frequent byte value of the data: the cheapest escape symbol.
int chooseEscape(const uint8_t* data, size_t size);

// Codes buffer[from, to) into the current block: literals, and long repeats
// of what lies up to 4 MB before as matches where they pay. The bytes before
// from are what the decoder's window holds (earlier blocks and solid files).
void packPpmBytes(PpmCoder& coder, const uint8_t* buffer, size_t from, size_t to);

// One file as a stream of its own, all in one PPM block.
Bytes compressPpm(const Bytes& input, int order, uint32_t megabytes);

}  // namespace zekw
