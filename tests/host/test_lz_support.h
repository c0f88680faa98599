// Helpers for the LZ tests: a data channel fed from memory, a decoder run
// over one or more entries, and a writer for hand-assembled bit streams.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/datachannel.h"
#include "unpack/lzdecoder.h"

namespace lztest {

using Bytes = std::vector<uint8_t>;

// Packed bytes from memory, in steps of at most maxStep bytes per read.
class MemoryChannel : public DataChannel {
 public:
  Bytes packed;
  size_t at = 0;
  int maxStep = 1 << 30;
  int reads = 0;
  bool failReads = false;

  int readPacked(uint8_t* buffer, int count) override {
    reads++;
    if (failReads) return -1;
    size_t left = packed.size() - at;
    size_t n = static_cast<size_t>(count < maxStep ? count : maxStep);
    if (n > left) n = left;
    if (n > 0) std::memcpy(buffer, packed.data() + at, n);
    at += n;
    return static_cast<int>(n);
  }
};

// One decoder over a memory channel, entry after entry.
struct DecoderRig {
  MemoryChannel channel;
  LzDecoder decoder{channel, channel};
  Bytes out;

  explicit DecoderRig(uint8_t* window = nullptr) { decoder.init(window); }

  // Decodes one entry of the given unpacked size; returns what was written.
  Bytes run(const Bytes& packed, uint64_t size, bool solid = false, int version = 29) {
    channel.reset();
    channel.packed = packed;
    channel.at = 0;
    out.assign(static_cast<size_t>(size), 0);
    channel.setMemoryTarget(out.data(), static_cast<uint32_t>(size));
    decoder.expectedSize = size;
    decoder.decode(version, solid);
    out.resize(static_cast<size_t>(channel.unpackedWritten));
    return out;
  }
};

inline Bytes decodeOnce(const Bytes& packed, uint64_t size, int version = 29) {
  DecoderRig rig;
  return rig.run(packed, size, false, version);
}

// Bits most significant first, as the decoder reads them.
class BitStream {
 public:
  void bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      count_++;
    }
  }
  void align() {
    while (count_ % 8 != 0) bits(0, 1);
  }
  size_t bitCount() const { return count_; }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t count_ = 0;
};

// Hand-assembled LZ streams over one fixed table set in which every symbol
// of an alphabet has the same code length, so that a symbol's code is its
// number: by default main symbols take 9 bits, distance slots 6, low
// distance symbols 5 and repeat length slots 5.
class LzStream : public BitStream {
 public:
  int MainBits, DistBits, LowBits, RepLenBits;
  explicit LzStream(int mainBits = 9, int distBits = 6, int lowBits = 5, int repLenBits = 5)
      : MainBits(mainBits), DistBits(distBits), LowBits(lowBits), RepLenBits(repLenBits) {}

  // The 404 code lengths of that table set.
  std::vector<uint8_t> flatLengths() const {
    std::vector<uint8_t> l;
    l.insert(l.end(), 299, static_cast<uint8_t>(MainBits));
    l.insert(l.end(), 60, static_cast<uint8_t>(DistBits));
    l.insert(l.end(), 17, static_cast<uint8_t>(LowBits));
    l.insert(l.end(), 28, static_cast<uint8_t>(RepLenBits));
    return l;
  }
  // A table header: the code-length symbols, each sent with a 5-bit code
  // (all twenty code-length symbols have length 5, so a code is its number).
  void header(bool keepPrevious, const std::vector<int>& lengthSymbols) {
    align();
    bits(0, 1);
    bits(keepPrevious ? 1 : 0, 1);
    for (int i = 0; i < 20; i++) bits(5, 4);
    for (int s : lengthSymbols) bits(static_cast<uint32_t>(s), 5);
  }
  // A header that sets lengths (absolute).
  void header(const std::vector<uint8_t>& lengths) {
    std::vector<int> symbols(lengths.begin(), lengths.end());
    header(false, symbols);
  }
  void flatHeader() { header(flatLengths()); }

  void main(int s) { bits(static_cast<uint32_t>(s), MainBits); }
  void literal(uint8_t b) { main(b); }
  void literals(const std::string& s) {
    for (char c : s) literal(static_cast<uint8_t>(c));
  }
  void dist(int slot) { bits(static_cast<uint32_t>(slot), DistBits); }
  void low(int s) { bits(static_cast<uint32_t>(s), LowBits); }
  void repLen(int slot) { bits(static_cast<uint32_t>(slot), RepLenBits); }
  // End of the entry's data; newTables: the next solid entry starts with a header.
  void endOfFile(bool newTables = false) {
    main(256);
    bits(0, 1);
    bits(newTables ? 1 : 0, 1);
  }
  // End of block with new tables in the same entry; a header must follow.
  void newBlock() {
    main(256);
    bits(1, 1);
  }
};

// What an LZ stream means, built with plain byte copies.
struct Expect {
  std::string s;
  Expect& lit(const std::string& t) {
    s += t;
    return *this;
  }
  Expect& copy(size_t length, size_t distance) {
    for (size_t i = 0; i < length; i++) s.push_back(distance <= s.size() ? s[s.size() - distance] : '\0');
    return *this;
  }
  Bytes bytes() const { return Bytes(s.begin(), s.end()); }
};

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace lztest
