// zekpack create: collects files and folders and writes an archive, or an
// installer (the module followed by the archive).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pack/writer.h"

namespace zekpack {

struct CreateOptions {
  std::string output;                // UTF-8
  std::string directory;             // -C: inputs are taken relative to it
  std::optional<std::string> module; // explicit module
  bool noModule = false;             // plain archive
  std::optional<std::string> script; // the archive comment
  bool scriptUtf16 = false;
  zekw::NameForm nameForm = zekw::NameForm::Utf8;
  std::optional<int64_t> pinnedTime; // seconds since 1970 UTC for every entry
  int level = 3;                     // 1..5 compress (method "1".."5"), 0 stores
  bool solid = false;                // files continue one compressed stream
  bool verbose = false;
  bool quiet = false;
  std::vector<std::string> inputs;   // UTF-8
};

// Throws ToolError on bad input; returns the exit code.
int runCreate(const CreateOptions& options);

// The module zekpack uses when none is given: zeksfx.exe next to zekpack,
// else the cross build's in the source tree. Empty when there is none.
std::string defaultModule();

}  // namespace zekpack
