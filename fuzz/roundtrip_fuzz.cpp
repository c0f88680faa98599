// libFuzzer target for the round trip: the input is packed by zekpack's
// writer (LZ at every level, filters, PPM blocks, solid pairs) and the
// module's decoder must give back exactly the input. A difference, a
// crash or a sanitizer report stops the run.
//
// Input: a settings byte (bits 0-2: level 1 to 5; bit 3: filters; bits 4-5:
// PPM never, where it pays, always; bit 6: the data is two files in one
// solid stream, else two streams of their own; bit 7: a repetitive input,
// each byte of the data repeated 1 to 16 times), a PPM order byte (2 to 16),
// the first file's share of the data (a byte, in 256ths); then the data.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_channel.h"
#include "pack/lzcompress.h"
#include "pack/ppmstream.h"
#include "unpack/lzdecoder.h"
#include "unpack/lzformat.h"

namespace {

using zekw::Bytes;

// Packed bytes in, unpacked bytes collected.
class CollectingChannel : public FuzzChannel {
 public:
  Bytes out;
  void writeUnpacked(const uint8_t* address, size_t count) override { out.insert(out.end(), address, address + count); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t settings = data[0];
  const int level = 1 + (settings & 7) % 5;
  const bool filters = (settings & 8) != 0;
  zekw::PpmSettings ppm;
  const int use = (settings >> 4) & 3;
  ppm.use = use == 0 ? zekw::PpmUse::Never : use == 1 ? zekw::PpmUse::Auto : zekw::PpmUse::Always;
  ppm.order = 2 + data[1] % 15;
  ppm.megabytes = 1;
  const bool solid = (settings & 0x40) != 0;
  Bytes all(data + 3, data + size);
  if (settings & 0x80) {  // long runs and repeats, which short inputs rarely have
    Bytes longer;
    for (uint8_t b : all) longer.insert(longer.end(), 1 + b % 16, b);
    all.swap(longer);
  }
  const size_t split = all.size() * data[2] / 256;
  const Bytes files[2] = {Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(split)),
                          Bytes(all.begin() + static_cast<std::ptrdiff_t>(split), all.end())};

  std::unique_ptr<zekw::MixedStream> stream;
  // One decoder and window for the whole run, as the module keeps them for
  // all its entries; init() starts each input afresh. (A window of its own
  // each time would be taken and freed 4 MB at a time, a fifth of the run.)
  static CollectingChannel channel;
  static LzDecoder decoder(channel, channel);
  static uint8_t* const window = static_cast<uint8_t*>(std::calloc(lz::WindowSize, 1));
  decoder.init(window);
  for (int i = 0; i < 2; i++) {
    if (!solid || i == 0) stream = std::make_unique<zekw::MixedStream>(level, ppm, all.size(), solid);
    const Bytes packed = stream->compress(files[i], filters);
    channel.reset();
    channel.out.clear();
    channel.data = packed.data();
    channel.size = packed.size();
    channel.at = 0;
    decoder.expectedSize = files[i].size();
    decoder.decode(zekw::LzUnpackVersion, solid && i == 1);
    if (channel.out != files[i]) std::abort();
  }
  return 0;
}
