// Streams of LZ and PPM blocks: which parts of a file go to PPM blocks (all
// of it, none, or the stretches of text that PPM packs smaller than LZ), and
// the stream that packs them, file after file.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/lzcompress.h"
#include "pack/ppmcompress.h"

namespace zekw {

enum class PpmUse { Never, Auto, Always };

struct PpmSettings {
  PpmUse use = PpmUse::Auto;
  int order = DefaultPpmOrder;
  uint32_t megabytes = 0;  // 0: chosen from the size of the data
};

// The parts of data that go to PPM blocks: none, all, or (Auto) the
// stretches of about a megabyte that look like text and that a trial on a
// sample packs clearly smaller with PPM than with LZ at level. In a solid
// stream (inSolid) only whole stretches qualify: there LZ also matches what
// the files before held, which the trial does not see, and on sets of small
// text files it gained no more than PPM for a fraction of the decoding time.
std::vector<ForeignPart> planPpm(const Bytes& data, const PpmSettings& settings, int level, bool inSolid = false);

// The PPM side of a mixed stream: a part may come in pieces; its block ends
// with the part. The model lives from part to part and file to file.
class PpmPartCoder : public ForeignCoder {
 public:
  PpmPartCoder(int order, uint32_t megabytes) : coder_(order, megabytes) {}
  void code(Bytes& out, const uint8_t* window, size_t from, size_t to, const Bytes* record) override;
  void endPart(Bytes& out, bool fileEnd) override;

 private:
  PpmCoder coder_;
  bool open_ = false;
};

// One compressed stream of LZ and PPM blocks. Each call of compress packs
// the next file; from the second call on the file continues the stream as a
// solid file. The PPM model is made at the first PPM part and lives on.
class MixedStream {
 public:
  // sizeHint: the bytes the stream will carry (0: not known), for the
  // model's memory when the settings leave it open and the LZ tables.
  // solid: the stream carries many files (see planPpm).
  MixedStream(int level, const PpmSettings& ppm, uint64_t sizeHint = 0, bool solid = true);
  ~MixedStream();
  MixedStream(const MixedStream&) = delete;
  MixedStream& operator=(const MixedStream&) = delete;

  Bytes compress(const Bytes& input, bool filters = false);
  // Bytes of the files so far that went to PPM blocks.
  uint64_t ppmBytes() const { return ppmBytes_; }

 private:
  int level_;
  PpmSettings settings_;
  uint64_t sizeHint_;
  bool solid_;
  LzState lz_;
  std::unique_ptr<PpmPartCoder> ppm_;
  uint64_t ppmBytes_ = 0;
};

// Packs one file as a stream of its own, or as the next file of a solid
// stream.
Bytes compressMixed(const Bytes& input, int level, const PpmSettings& ppm, MixedStream* solid = nullptr,
                    bool filters = false);

}  // namespace zekw
