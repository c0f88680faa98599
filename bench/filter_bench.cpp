// The built-in filter loops over their largest blocks, as the decoder runs
// them: block copied into machine memory, program executed. Throughput is
// of the block bytes.
#include <benchmark/benchmark.h>

#include <random>

#include "pack/filterasm.h"
#include "unpack/filtervm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixed seed makes the block the same on every run. About one byte in 64 is 0xE8 and the rest
// are random.
Bytes machineCode(size_t n) {
  std::mt19937 rng(7);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(rng() % 64 == 0 ? 0xE8 : rng());
  return b;
}

// Keeps four interleaved running sums that move by -4..+4 per byte and are truncated to bytes; i %
// 4 picks the sum, matching the 4 channels that delta4 passes.
Bytes samples(size_t n) {
  std::mt19937 rng(8);
  Bytes b(n);
  int v[4] = {};
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(v[i % 4] += static_cast<int>(rng() % 9) - 4);
  return b;
}

// The program is prepared once, outside the timed loop. Each iteration resets the start registers,
// the global data and the produced size, and reloads the block at offset 0, so every run starts
// from the same input.
void runFilter(benchmark::State& state, StdFilterKind kind, uint32_t channels, const Bytes& block) {
  FilterVm vm;
  vm.init();
  const Bytes& code = zekw::standardCode(kind);
  FilterProgram program;
  vm.prepare(code.data(), static_cast<uint32_t>(code.size()), program);
  for (auto _ : state) {
    program.startRegisters[0] = channels;
    program.startRegisters[4] = static_cast<uint32_t>(block.size());
    program.setGlobalData(static_cast<uint32_t>(block.size()), 0, nullptr, 0);
    program.setProducedSize(0);
    vm.loadMemory(0, block.data(), static_cast<uint32_t>(block.size()));
    vm.execute(program);
    // Keeps the result from being dropped as unused work.
    benchmark::DoNotOptimize(program.resultData);
  }
  // Throughput counts the input block's bytes for each iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void e8(benchmark::State& state) { runFilter(state, StdFilterKind::E8, 0, machineCode(0x3B000)); }
void delta4(benchmark::State& state) { runFilter(state, StdFilterKind::Delta, 4, samples(0x1D000)); }

}  // namespace

BENCHMARK(e8)->Unit(benchmark::kMicrosecond);
BENCHMARK(delta4)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
