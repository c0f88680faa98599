// libFuzzer target for everything that reads an archive file: the marker
// search and the header walk over every block kind (encrypted headers with
// a fixed password), the comment, and a test pass of the extraction engine
// over all entries (stored, LZ, PPM, filters, encrypted, split). The input
// is the archive file itself; nothing is written but the input's copy.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/comment.h"
#include "archive/reader.h"
#include "extract/engine.h"
#include "extract/options.h"
#include "run/error.h"
#include "run/hooks.h"
#include "run/runrecord.h"

namespace {

struct RunEnded {
  int code;
};

// Answers no question; a fatal end of the run comes back to the target.
class FuzzInteraction : public Interaction {
 public:
  void appendLogLine(bool, const char*) override {}
  [[noreturn]] void endProcess(int code) override { throw RunEnded{code}; }
};

const char* archivePath() {
  static char path[64];
  if (path[0] == 0) std::snprintf(path, sizeof(path), "/dev/shm/zek-archive-fuzz-%d.zek", static_cast<int>(getpid()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzInteraction interaction;
  setInteraction(&interaction);
  FILE* f = std::fopen(archivePath(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  runRecord = RunRecord{};
  errorReporter.reset();
  char password[MaxPasswordSize] = "fuzz";
  try {
    ArchiveReader reader(password);
    if (reader.open(archivePath(), nullptr) && reader.verifyArchive(true)) {
      GrowArray<uint8_t> comment;
      loadComment(reader, comment);
      for (int blocks = 0; blocks < 100000 && reader.readBlock() != 0; ++blocks) reader.skipToNextBlock();
    }
  } catch (const RunEnded&) {
  }
  errorReporter.reset();
  try {
    ExtractOptions options;
    std::snprintf(options.command, sizeof(options.command), "T");
    std::snprintf(options.password, sizeof(options.password), "fuzz");
    options.addFileMask("*");
    options.addArchive(archivePath());
    ExtractEngine engine;
    engine.extractAll(options);
  } catch (const RunEnded&) {
  }
  return 0;
}
