// Decoding as an install does it, without the writing: the extraction
// engine tests every entry of an archive (reading, decryption, LZ and PPM
// decoding, filters, CRC). Builds for the host and for the module's target
// with the module's flags (run under Wine), so that the two can be set
// side by side on the same archive:
//
//   decodebench ARCHIVE UNPACKED-BYTES [runs]
// prints the best run's time and the unpacked megabytes per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "extract/engine.h"
#include "extract/options.h"
#include "run/error.h"
#include "run/hooks.h"

namespace {

class Quiet : public Interaction {
 public:
  void appendLogLine(bool isError, const char* text) override {
    if (isError) std::fprintf(stderr, "error: %s\n", text);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decodebench ARCHIVE UNPACKED-BYTES [runs]\n");
    return 2;
  }
  const double unpacked = std::atof(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  static Quiet quiet;
  setInteraction(&quiet);
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    errorReporter.reset();
    ExtractOptions options;
    options.command[0] = 'T';
    options.addFileMask("*");
    options.addArchive(argv[1]);
    auto start = std::chrono::steady_clock::now();
    ExtractEngine engine;
    engine.extractAll(options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (errorReporter.exitCode() != 0) {
      std::fprintf(stderr, "decodebench: the test ended with code %d\n", errorReporter.exitCode());
      return 1;
    }
    if (seconds < best) best = seconds;
  }
  std::printf("%.3f s, %.1f MB/s\n", best, unpacked / best / 1e6);
  return 0;
}
