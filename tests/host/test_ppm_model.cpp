// The PPM model against an independent PPMd variant H codec (python3-ppmd).
// That codec codes the model's intervals with a different range coder (the
// LZMA-style coder with carry propagation, below); our model driving that
// coder must give its output byte for byte, and must decode its output.
#include <gtest/gtest.h>

#include "test_ppm_support.h"
#include "unpack/ppmcoding.h"

namespace {

using ppmtest::Bytes;

// The other codec's range encoder: 64-bit low with a cached byte and a run of
// 0xFF bytes waiting for a carry; normalises below 2^24; a binary context's
// escape takes whatever remains of the range above the symbol's bound.
class CarryEncoder {
 public:
  void encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    low_ += uint64_t{start} * range_;
    range_ *= size;
    normalize();
  }
  void encodeBit(uint32_t size0, int bit) {
    uint32_t bound = (range_ >> 14) * size0;
    if (bit == 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    normalize();
  }
  Bytes finish() {
    for (int i = 0; i < 5; i++) shiftLow();
    return out_;
  }

 private:
  void normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shiftLow();
    }
  }
  void shiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t b = cache_;
      do {
        out_.push_back(static_cast<uint8_t>(b + carry));
        b = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    cacheSize_++;
    low_ = (low_ & 0x00FFFFFF) << 8;
  }

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cacheSize_ = 1;
  Bytes out_;
};

// Its decoder: code holds the distance from the interval's low end.
class CarryDecoder {
 public:
  explicit CarryDecoder(const Bytes& in) : in_(in) {
    ok = next() == 0;
    for (int i = 0; i < 4; i++) code_ = code_ << 8 | next();
  }
  void setTotal(uint32_t total) { range_ /= total; }
  bool below(uint32_t cumFreq) const { return code_ < cumFreq * range_; }
  void decode(uint32_t start, uint32_t size) {
    code_ -= start * range_;
    range_ *= size;
    normalize();
  }
  bool decodeBit(uint32_t size0) {
    uint32_t bound = (range_ >> 14) * size0;
    bool escape = code_ >= bound;
    if (escape) {
      code_ -= bound;
      range_ -= bound;
    } else {
      range_ = bound;
    }
    normalize();
    return escape;
  }
  bool ok;

 private:
  uint8_t next() { return at_ < in_.size() ? in_[at_++] : 0; }
  void normalize() {
    while (range_ < (1u << 24)) {
      code_ = code_ << 8 | next();
      range_ <<= 8;
    }
  }
  const Bytes& in_;
  size_t at_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
};

#ifndef _WIN32

struct Outcome {
  Bytes packed;
  uint32_t restarts;
};

Outcome encodeWithModel(const Bytes& data, int order, uint32_t megabytes) {
  PpmModel model;
  EXPECT_TRUE(model.start(order, megabytes));
  CarryEncoder rc;
  for (uint8_t b : data) model.encodeWith(rc, b);
  return {rc.finish(), model.restarts()};
}

// Index of the first difference, or -1.
long firstDifference(const Bytes& a, const Bytes& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

TEST(PpmModel, CodesLikeTheIndependentCodecAtEveryOrderAndMemorySize) {
  using namespace ppmtest;
  struct Case {
    int order;
    uint32_t megabytes;
    Bytes data;
    bool restarts;  // the data exhausts the memory (mixed data does at 1 MB from order 8)
  };
  const Bytes mixed = concat({text(60000, 1), binary(40000, 2), noise(8000, 3), text(30000, 4)});
  // Noise fills 1 MB fast at any order (from order 8 the mixed data does
  // too); the data after each restart meets an empty model.
  const Bytes exhausting = concat({text(100000, 5), noise(150000, 6), binary(100000, 7), text(100000, 8)});
  std::vector<Case> cases;
  for (int order : {2, 4, 6, 8, 16, 64}) {
    for (uint32_t mb : {1u, 16u, 64u}) cases.push_back({order, mb, mixed, false});
    cases.push_back({order, 1, exhausting, true});
  }
  // Text at order 64 fills 16 MB after about 700 KB, 64 MB after 2.9 MB.
  cases.push_back({64, 16, concat({text(800000, 10), binary(100000, 11)}), true});
  cases.push_back({64, 64, concat({text(3000000, 10), binary(100000, 11)}), true});

  std::vector<OracleJob> jobs;
  for (const Case& c : cases) jobs.push_back({c.data, c.order, c.megabytes, {}});
  std::string message;
  ASSERT_TRUE(runOracle(jobs, message)) << message;

  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE("order " + std::to_string(c.order) + ", " + std::to_string(c.megabytes) + " MB, " +
                 std::to_string(c.data.size()) + " bytes");
    Outcome ours = encodeWithModel(c.data, c.order, c.megabytes);
    EXPECT_EQ(firstDifference(ours.packed, jobs[i].packed), -1)
        << "sizes " << ours.packed.size() << " and " << jobs[i].packed.size();
    if (c.restarts) EXPECT_GT(ours.restarts, 0u);

    // Their stream decodes with our model.
    PpmModel model;
    ASSERT_TRUE(model.start(c.order, c.megabytes));
    CarryDecoder rc(jobs[i].packed);
    ASSERT_TRUE(rc.ok);
    size_t good = 0;
    while (good < c.data.size() && model.decodeWith(rc) == c.data[good]) good++;
    EXPECT_EQ(good, c.data.size());
  }
}

#endif

}  // namespace
