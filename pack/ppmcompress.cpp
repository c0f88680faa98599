#include "pack/ppmcompress.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "unpack/lzformat.h"
#include "unpack/ppmcoding.h"

namespace zekw {

namespace {

// Control codes after the escape symbol.
enum : uint8_t { CodeNewBlock = 0, CodeLiteralEscape = 1, CodeEndOfFile = 2, CodeFilter = 3, CodeMatch = 4, CodeRun = 5 };

// A match is coded as six symbols that the model also learns, and the
// symbols after it are predicted from the context before it: it pays only
// for repeats far longer than what the model predicts well anyway.
constexpr uint32_t MatchWorthIt = 64;
constexpr uint32_t RunWorthIt = 128;
// Matches reach back this far: the decoder's window, less what it keeps
// free before writing out.
constexpr size_t MaxMatchDistance = lz::WindowSize - lz::FlushMargin;
static_assert(MaxMatchDistance <= 0xFFFFFFu + 2);

uint8_t orderCode(int order) {
  return static_cast<uint8_t>(order <= 16 ? order - 1 : (order - 16) / 3 + 15);
}

}  // namespace

bool isPpmOrder(int order) {
  return (order >= 2 && order <= 16) || (order >= 19 && order <= 64 && (order - 16) % 3 == 0);
}

uint32_t defaultPpmMegabytes(uint64_t dataSize, int order) {
  // What text takes, roughly, per byte coded: more contexts at higher orders.
  uint64_t perByte = order <= 4 ? 4 : order <= 8 ? 10 : 16;
  uint64_t mb = (dataSize * perByte >> 20) + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(mb, 64));
}

struct PpmCoder::Impl {
  PpmModel model;
  int order;
  uint32_t megabytes;
  std::unique_ptr<PpmRangeEncoder> rc;
};

PpmCoder::PpmCoder(int order, uint32_t megabytes) : impl_(std::make_unique<Impl>()) {
  if (!isPpmOrder(order)) throw std::invalid_argument("PPM order must be 2 to 16, or 19 to 64 in steps of 3");
  if (megabytes < 1 || megabytes > MaxPpmMegabytes) throw std::invalid_argument("PPM memory must be 1 to 256 MB");
  impl_->order = order;
  impl_->megabytes = megabytes;
}

PpmCoder::~PpmCoder() = default;

int PpmCoder::order() const { return impl_->order; }
uint32_t PpmCoder::megabytes() const { return impl_->megabytes; }

void PpmCoder::beginBlock(Bytes& out, int escape, bool newModel) {
  const bool fresh = newModel || !impl_->model.ready();
  uint8_t flags = 0x80;
  if (fresh) flags |= 0x20 | orderCode(impl_->order);
  if (escape != escape_) flags |= 0x40;
  out.push_back(flags);
  if (fresh) out.push_back(static_cast<uint8_t>(impl_->megabytes - 1));
  if (flags & 0x40) out.push_back(static_cast<uint8_t>(escape));
  escape_ = escape;
  if (fresh && !impl_->model.start(impl_->order, impl_->megabytes)) throw std::bad_alloc();
  impl_->rc = std::make_unique<PpmRangeEncoder>(out);
  inBlock_ = true;
}

void PpmCoder::symbol(uint8_t b) { impl_->model.encodeWith(*impl_->rc, b); }

void PpmCoder::literal(uint8_t b) {
  symbol(b);
  if (b == escape_) symbol(CodeLiteralEscape);
}

void PpmCoder::match(uint32_t length, uint32_t distance) {
  uint32_t d = distance - 2;
  symbol(static_cast<uint8_t>(escape_));
  symbol(CodeMatch);
  symbol(static_cast<uint8_t>(d >> 16));
  symbol(static_cast<uint8_t>(d >> 8));
  symbol(static_cast<uint8_t>(d));
  symbol(static_cast<uint8_t>(length - MinMatch));
}

void PpmCoder::run(uint32_t length) {
  symbol(static_cast<uint8_t>(escape_));
  symbol(CodeRun);
  symbol(static_cast<uint8_t>(length - MinRun));
}

void PpmCoder::filterRecord(const Bytes& record) {
  symbol(static_cast<uint8_t>(escape_));
  symbol(CodeFilter);
  for (uint8_t b : record) symbol(b);
}

void PpmCoder::finish(int code) {
  symbol(static_cast<uint8_t>(escape_));
  symbol(static_cast<uint8_t>(code));
  impl_->rc->flush();
  impl_->rc.reset();
  inBlock_ = false;
}

void PpmCoder::endBlock() { finish(CodeNewBlock); }
void PpmCoder::endFile() { finish(CodeEndOfFile); }

int chooseEscape(const uint8_t* data, size_t size) {
  size_t count[256] = {};
  for (size_t i = 0; i < size; i++) count[data[i]]++;
  int best = 2;  // the escape a stream starts with: no header byte needed on a tie
  for (int b = 0; b < 256; b++)
    if (count[b] < count[best]) best = b;
  return best;
}

void packPpmBytes(PpmCoder& coder, const uint8_t* buffer, size_t from, size_t to) {
  constexpr size_t Key = 8;  // bytes hashed
  const size_t base = from > MaxMatchDistance ? from - MaxMatchDistance : 0;
  // At least two slots for each position of the range, at most 2^18: a
  // short part does not clear a megabyte of table for a few hundred bytes.
  int hashBits = 10;
  while (hashBits < 18 && (size_t{1} << (hashBits - 1)) < to - base) hashBits++;
  std::vector<uint32_t> head(size_t{1} << hashBits, 0);  // position + 1
  auto hashAt = [&](size_t p) {
    uint64_t v;
    std::memcpy(&v, buffer + p, Key);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - hashBits));
  };
  auto insert = [&](size_t p) {
    if (p + Key <= to) head[hashAt(p)] = static_cast<uint32_t>(p - base + 1);
  };
  for (size_t p = base; p < from; p++) insert(p);

  size_t pos = from;
  while (pos < to) {
    size_t left = to - pos;
    // A run of the last byte.
    if (pos > 0 && buffer[pos] == buffer[pos - 1]) {
      size_t n = 0;
      while (n < left && n < PpmCoder::MaxRun && buffer[pos + n] == buffer[pos - 1]) n++;
      if (n >= RunWorthIt) {
        coder.run(static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; i++) insert(pos + i);
        pos += n;
        continue;
      }
    }
    if (left >= MatchWorthIt && pos + Key <= to) {
      uint32_t h = hashAt(pos);
      uint32_t entry = head[h];
      head[h] = static_cast<uint32_t>(pos - base + 1);
      if (entry != 0) {
        size_t cand = base + entry - 1;
        size_t distance = pos - cand;
        if (distance >= 2 && distance <= MaxMatchDistance) {
          size_t limit = std::min<size_t>(left, PpmCoder::MaxMatch);
          size_t n = 0;
          while (n < limit && buffer[cand + n] == buffer[pos + n]) n++;
          if (n >= MatchWorthIt) {
            coder.match(static_cast<uint32_t>(n), static_cast<uint32_t>(distance));
            for (size_t i = 1; i < n; i++) insert(pos + i);
            pos += n;
            continue;
          }
        }
      }
    }
    coder.literal(buffer[pos]);
    pos++;
  }
}

Bytes compressPpm(const Bytes& input, int order, uint32_t megabytes) {
  PpmCoder coder(order, megabytes);
  Bytes out;
  coder.beginBlock(out, chooseEscape(input.data(), input.size()));
  packPpmBytes(coder, input.data(), 0, input.size());
  coder.endFile();
  return out;
}

}  // namespace zekw
