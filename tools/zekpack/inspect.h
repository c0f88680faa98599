// zekpack list, test and extract: read any archive or installer with the
// project's own core (header reader and extraction engine).
#pragma once
#include <string>

#include "pack/secret.h"
#include "run/hooks.h"

namespace zekpack {

struct ReadOptions {
  std::string archive;    // UTF-8
  std::string directory;  // extract: destination
  zekw::SecretString password;  // ANSI; empty: none given
  bool askWhenNeeded = false;  // ask on the terminal when one is needed
  bool verbose = false;
  bool json = false;       // list: one JSON document
  bool overwrite = false;  // extract: replace existing files
  bool quiet = false;
  std::string signatureCa;  // test: trusted certificates for the signature (PEM)
};

int runList(const ReadOptions& options);
int runTest(const ReadOptions& options);
int runExtract(const ReadOptions& options);

// Lines from the core go to the console: errors to stderr, the rest to the
// progress line (or stdout with --verbose).
class ConsoleInteraction : public Interaction {
 public:
  ConsoleInteraction() = default;
  ~ConsoleInteraction() override;  // wipes the password and the key cache
  void appendLogLine(bool isError, const char* text) override;
  bool askPassword(int purpose, const char* archiveName, char* password, int size) override;
  // On a terminal: the path of the next volume, typed (empty: cancel);
  // otherwise a cancel, with a message that names the volume.
  bool askNextVolume(char* name, int size) override;
  [[noreturn]] void endProcess(int code) override;

  zekw::SecretString password;  // ANSI; empty: none given
  bool askWhenNeeded = false;  // ask on the terminal when one is needed
  bool verbose = false;
  bool overwrite = false;
  int errorLines = 0;
  bool askedNobody = false;  // a password was needed and no one could be asked
};

// A narrow text of the core (ANSI code page) as UTF-8.
std::string ansiToUtf8(const char* text);

}  // namespace zekpack
