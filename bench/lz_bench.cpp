// LZ decoder throughput against zlib's inflate on the same data, and
// compression size and speed per level against zlib's deflate (the
// compressor of gzip). Corpora come from bench/make-corpus.sh; the folder
// can be changed with ZEK_BENCH_DATA, and ZEK_BENCH_MB limits the bytes used.
//
//   build/release/bench/zekbench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/datachannel.h"
#include "pack/lzcompress.h"
#include "unpack/lzdecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads <name>.bin from the folder in ZEK_BENCH_DATA, or from the built-in default, once per name.
// A missing file gives an empty vector, and each benchmark then skips itself. ZEK_BENCH_MB=16 cuts
// the data to 16 << 20 = 16,777,216 bytes.
const Bytes& corpus(const std::string& name) {
  static std::map<std::string, Bytes> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const char* dir = std::getenv("ZEK_BENCH_DATA");
  std::string path = std::string(dir ? dir : ZEK_BENCH_DATA) + "/" + name + ".bin";
  Bytes data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  if (const char* mb = std::getenv("ZEK_BENCH_MB")) {
    size_t limit = static_cast<size_t>(std::atol(mb)) << 20;
    if (data.size() > limit) data.resize(limit);
  }
  // The returned reference stays valid: std::map nodes never move when other names are added
  // later.
  return cache[name] = std::move(data);
}

// Packed forms, made once per corpus and method.
const Bytes& packedLz(const std::string& name, int level) {
  // Keyed by corpus and level, so each packed form is made once, outside every timed loop, and
  // shared by all benchmarks.
  static std::map<std::pair<std::string, int>, Bytes> cache;
  auto key = std::make_pair(name, level);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  return cache[key] = zekw::compressLz(corpus(name), level);
}

// windowBits -15 gives raw deflate without the zlib header and trailer. deflateBound sizes the
// output so that one Z_FINISH call completes, and the result is then cut to total_out.
Bytes deflateRaw(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const Bytes& packedZlib(const std::string& name, int level) {
  static std::map<std::pair<std::string, int>, Bytes> cache;
  auto key = std::make_pair(name, level);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  return cache[key] = deflateRaw(corpus(name), level);
}

// Packed bytes from memory; the output is counted and dropped.
class BenchChannel : public DataChannel {
 public:
  const Bytes* packed = nullptr;
  size_t at = 0;
  // Serves packed bytes from the current position, returns fewer than count near the end and 0
  // once everything has been read.
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(static_cast<size_t>(count), packed->size() - at);
    std::memcpy(buffer, packed->data() + at, n);
    at += n;
    return static_cast<int>(n);
  }
};

// The decoder is built and initialised once. Each iteration rewinds the channel to the start of
// the same packed data, and output is discarded without a CRC, so only decoding is timed.
void decodeLz(benchmark::State& state, const std::string& name, int level) {
  const Bytes& data = corpus(name);
  if (data.empty()) return state.SkipWithError("no corpus: run bench/make-corpus.sh");
  const Bytes& packed = packedLz(name, level);
  BenchChannel channel;
  LzDecoder decoder(channel, channel);
  decoder.init();
  for (auto _ : state) {
    channel.reset();
    channel.discardOutput = true;
    channel.noCrc = true;
    channel.packed = &packed;
    channel.at = 0;
    decoder.expectedSize = data.size();
    decoder.decode(29, false);
    // A decoded size that differs from the corpus size skips the benchmark rather than reporting a
    // speed.
    if (channel.unpackedWritten != data.size()) return state.SkipWithError("decoded size differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  // Packed size over original size: 3 MB packed from 10 MB gives 0.3, and lower is better.
  state.counters["ratio"] = static_cast<double>(packed.size()) / data.size();
}

void inflateZlib(benchmark::State& state, const std::string& name, int level) {
  const Bytes& data = corpus(name);
  if (data.empty()) return state.SkipWithError("no corpus: run bench/make-corpus.sh");
  const Bytes& packed = packedZlib(name, level);
  // A 4 MiB output window is allocated once and overwritten on every pass; only total_out is
  // checked.
  Bytes window(1 << 22);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    int rc;
    // Each call refills the window from its start. The loop ends on Z_STREAM_END or an error, and
    // an error shows up as a size mismatch.
    do {
      z.next_out = window.data();
      z.avail_out = static_cast<uInt>(window.size());
      rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK);
    if (z.total_out != data.size()) return state.SkipWithError("inflated size differs");
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / data.size();
}

void compressLz(benchmark::State& state, const std::string& name) {
  const Bytes& data = corpus(name);
  if (data.empty()) return state.SkipWithError("no corpus: run bench/make-corpus.sh");
  // The level comes from the registered arguments: DenseRange 1..5 for LZ, and 6 and 9 for zlib.
  int level = static_cast<int>(state.range(0));
  // Holds the last iteration's packed size so the ratio can be reported after the loop.
  size_t size = 0;
  for (auto _ : state) {
    Bytes packed = zekw::compressLz(data, level);
    size = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(size) / data.size();
  // Below 1 means the LZ output is smaller than deflate at level 9 on the same corpus. The zlib
  // form is cached, and it is computed after the timed loop.
  state.counters["vs_zlib9"] = static_cast<double>(size) / packedZlib(name, 9).size();
}

void compressZlib(benchmark::State& state, const std::string& name) {
  const Bytes& data = corpus(name);
  if (data.empty()) return state.SkipWithError("no corpus: run bench/make-corpus.sh");
  int level = static_cast<int>(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    Bytes packed = deflateRaw(data, level);
    size = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(size) / data.size();
}

}  // namespace

// Each LZ decode is listed next to an inflate of the same corpus, and each runs for at least 2
// seconds.
BENCHMARK_CAPTURE(decodeLz, text_level3, "text", 3)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(inflateZlib, text_level6, "text", 6)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(decodeLz, binary_level3, "binary", 3)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(inflateZlib, binary_level6, "binary", 6)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(decodeLz, text_level5, "text", 5)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(inflateZlib, text_level9, "text", 9)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(decodeLz, binary_level5, "binary", 5)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(inflateZlib, binary_level9, "binary", 9)->Unit(benchmark::kMillisecond)->MinTime(2);
// Compression runs exactly once per level, so each result is a single timing.
BENCHMARK_CAPTURE(compressLz, text, "text")->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(compressZlib, text, "text")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(compressLz, binary, "binary")->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(compressZlib, binary, "binary")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
