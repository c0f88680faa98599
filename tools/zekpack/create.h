// zekpack create: collects files and folders and writes an archive, or an
// installer (the module followed by the archive).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pack/ppmstream.h"
#include "pack/secret.h"
#include "pack/writer.h"
#include "tools/zekpack/sign.h"

namespace zekpack {

// The times an entry stores to 100 ns (--times). The modification time is
// always stored: the header has a field of its own for it.
enum StoredTimes : unsigned { TimeModified = 1, TimeCreated = 2, TimeAccessed = 4 };

struct CreateOptions {
  std::string output;                // UTF-8
  std::string directory;             // -C: inputs are taken relative to it
  std::optional<std::string> module; // explicit module
  bool noModule = false;             // plain archive
  std::optional<std::string> script; // the archive comment
  bool scriptUtf16 = false;
  std::optional<std::string> translation;  // the source of the message block
  zekw::NameForm nameForm = zekw::NameForm::Utf8;
  unsigned times = TimeModified;     // StoredTimes
  std::optional<int64_t> pinnedTime; // seconds since 1970 UTC for every stored time
  int level = 3;                     // 1..5 compress (method "1".."5"), 0 stores
  bool solid = false;                // files continue one compressed stream
  int solidStreams = 0;              // independent solid streams; 0: by the data's size
  bool filters = true;               // x86 call and delta filters where they pay
  zekw::PpmSettings ppm;             // PPM blocks: for text where they pay (default), always, never
  bool verbose = false;
  bool quiet = false;
  std::vector<std::string> inputs;   // UTF-8
  zekw::SecretString password;       // ANSI; empty: no encryption
  bool encryptHeaders = false;       // names, sizes and the script too
  uint8_t cryptVersion = 36;         // key derivation: 36 (newer) or 29
  // NTFS data after an entry: its security descriptor (stream empty) or an
  // alternate stream, taken from a file.
  struct NtfsData {
    std::string entry;   // the entry's name in the archive, "/" between folders
    std::string stream;  // the stream's name without its colon; empty: security
    std::string file;    // where the data comes from
  };
  std::vector<NtfsData> ntfs;
  bool ntfsFromFiles = false;  // --ntfs: each file's own security and streams
  uint64_t volumeSize = 0;           // bytes per volume file; 0: one file
  bool numbered = false;             // volumes named by the number in the name, not the extension
  SignOptions sign;                  // sign the installer (its first volume) once written
};

// Throws ToolError on bad input; returns the exit code.
int runCreate(const CreateOptions& options);

// The module zekpack uses when none is given: zeksfx.exe next to zekpack,
// else the installed one (share/zekpack/ beside zekpack's bin/). Empty when
// there is none.
std::string defaultModule();

}  // namespace zekpack
