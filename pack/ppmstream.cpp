#include "pack/ppmstream.h"

#include <algorithm>

namespace zekw {

namespace {

// Files are judged in stretches of this size; a stretch is a PPM part or not.
constexpr size_t Stretch = 1u << 20;
// The trial packs this much of a stretch both ways.
constexpr size_t Sample = 128u << 10;
constexpr uint32_t TrialMegabytes = 4;

// Text: almost no control characters besides tab, line ends and form feed.
// Bytes above 127 pass (UTF-8 and the code pages).
bool looksLikeText(const uint8_t* p, size_t n) {
  size_t controls = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t b = p[i];
    if ((b < 32 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 127) controls++;
  }
  return controls * 100 <= n;
}

// PPM must win clearly: it decodes five or six times slower than LZ, and
// the trial packs the sample alone, where LZ in a solid stream or a large
// file also finds matches in what came before (on a library of small
// source files a 3 % win in the trial was 1 % in the archive, for an
// install that took five times as long).
bool ppmPays(const uint8_t* p, size_t n, int order, int level) {
  Bytes sample(p, p + std::min(n, Sample));
  size_t ppm = compressPpm(sample, order, TrialMegabytes).size();
  size_t lz = compressLz(sample, level).size();
  return ppm * 100 < lz * 90;
}

}  // namespace

std::vector<ForeignPart> planPpm(const Bytes& data, const PpmSettings& settings, int level, bool inSolid) {
  std::vector<ForeignPart> parts;
  if (data.empty() || settings.use == PpmUse::Never) return parts;
  if (settings.use == PpmUse::Always) {
    parts.push_back({0, data.size()});
    return parts;
  }
  for (size_t at = 0; at < data.size(); at += Stretch) {
    size_t n = std::min(Stretch, data.size() - at);
    if (inSolid && n < Stretch) continue;
    if (!looksLikeText(data.data() + at, n) || !ppmPays(data.data() + at, n, settings.order, level)) continue;
    if (!parts.empty() && parts.back().offset + parts.back().length == at)
      parts.back().length += n;
    else
      parts.push_back({at, n});
  }
  return parts;
}

void PpmPartCoder::code(Bytes& out, const uint8_t* window, size_t from, size_t to, const Bytes* record) {
  if (!open_) {
    coder_.beginBlock(out, chooseEscape(window + from, to - from));
    open_ = true;
  }
  if (record != nullptr) coder_.filterRecord(*record);
  packPpmBytes(coder_, window, from, to);
}

void PpmPartCoder::endPart(Bytes&, bool fileEnd) {
  if (fileEnd)
    coder_.endFile();
  else
    coder_.endBlock();
  open_ = false;
}

MixedStream::MixedStream(int level, const PpmSettings& ppm, uint64_t sizeHint, bool solid)
    : level_(level), settings_(ppm), sizeHint_(sizeHint), solid_(solid), lz_(level, sizeHint == 0 ? UINT64_MAX : sizeHint) {}

MixedStream::~MixedStream() = default;

Bytes MixedStream::compress(const Bytes& input, bool filters) {
  std::vector<ForeignPart> parts = planPpm(input, settings_, lz_.level(), solid_);
  if (parts.empty()) return lz_.compress(input, filters);
  if (!ppm_) {
    uint32_t mb = settings_.megabytes;
    if (mb == 0) mb = defaultPpmMegabytes(std::max<uint64_t>(sizeHint_, input.size()), settings_.order);
    ppm_ = std::make_unique<PpmPartCoder>(settings_.order, mb);
  }
  for (const ForeignPart& p : parts) ppmBytes_ += p.length;
  return lz_.compress(input, filters, ppm_.get(), parts);
}

Bytes compressMixed(const Bytes& input, int level, const PpmSettings& ppm, MixedStream* solid, bool filters) {
  if (solid != nullptr) return solid->compress(input, filters);
  MixedStream stream(level, ppm, input.size(), false);
  return stream.compress(input, filters);
}

}  // namespace zekw
