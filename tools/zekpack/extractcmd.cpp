// zekpack test and extract: the extraction engine with the console.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "extract/engine.h"
#include "pack/writer.h"
#include "platform/filesys.h"
#include "platform/os.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/runrecord.h"
#include "tools/zekpack/inspect.h"
#include "tools/zekpack/password.h"
#include "tools/zekpack/sign.h"
#include "tools/zekpack/sysfs.h"
#include "tools/zekpack/tool.h"

namespace zekpack {

namespace {

// The engine's log lines name the entry at hand; its progress is the share
// of the archive read, shown as bytes of the archive's size.
class EngineConsole : public ConsoleInteraction {
 public:
  // The archive size is the base of every progress figure. showProgress is passed straight to
  // ProgressLine.
  EngineConsole(bool showProgress, uint64_t archiveSize) : progress(showProgress), size_(archiveSize) {}
  // Error lines, and every line under --verbose, go through the base class to stderr or stdout.
  // Any other line is not printed: its text becomes the name shown on the progress line.
  void appendLogLine(bool isError, const char* text) override {
    if (isError || verbose) {
      // Erasing the progress line first keeps it from running into the log line written after it.
      progress.clear();
      ConsoleInteraction::appendLogLine(isError, text);
    } else {
      // The name is kept so that setProgress can redraw the line with the same entry between log
      // lines.
      current_ = printable(ansiToUtf8(text));
#ifndef _WIN32
      std::replace(current_.begin(), current_.end(), '\\', '/');  // names as list shows them
#endif
      progress.show(done_, size_, current_);
    }
  }
  void setProgress(int percent) override {
    // Gives size * percent / 100 without forming size * percent, which could overflow for sizes
    // near 2^64. The size is split into hundreds and a remainder. For size 1050 and percent 50:
    // 1050/100*50 = 500, plus 1050%100*50/100 = 25, so 525.
    done_ = size_ / 100 * static_cast<uint64_t>(percent) + size_ % 100 * static_cast<uint64_t>(percent) / 100;
    // The last argument marks the final redraw, once the engine reports 100 percent or more.
    progress.show(done_, size_, current_, percent >= 100);
  }
  // The codes are the ones askOnConsole uses. 1 replaces, 2 keeps, 3 replaces all, 4 uses a new
  // name, 5 cancels, 6 keeps all. Without --overwrite and without a person at the terminal, the
  // existing item is kept. The warning is given only for files: folders are kept silently.
  int askReplace(char* name, uint64_t, uint32_t, bool isFolder) override {
    if (overwrite) return 3;  // yes to all
    if (interactive) return askOnConsole(name);
    if (!isFolder) {
      progress.clear();
      warn("kept the existing " + printable(ansiToUtf8(name)) + " (give --overwrite to replace it)");
    }
    return 2;
  }
  // A failed signature check wins over any code the engine ends with. This matters because the
  // process ends here without returning to runEngine.
  [[noreturn]] void endProcess(int code) override {
    progress.clear();
    ConsoleInteraction::endProcess(badSignature ? ToolBadSignature : code);
  }
  // Public so that runEngine can erase it after the engine is done.
  ProgressLine progress;
  bool badSignature = false;  // ends the run with ToolBadSignature whatever else happens
  bool interactive = false;  // a person at the terminal answers the questions

 private:
  // The replace question on the terminal: the answers of the module's box.
  int askOnConsole(char* name) {
    // Runs only when interactive is set, which runEngine allows only for extract with stdin and
    // stderr both on a terminal.
    progress.clear();
    std::string shown = printable(ansiToUtf8(name));
#ifndef _WIN32
    std::replace(shown.begin(), shown.end(), '\\', '/');
#endif
    // Loops until an answer is recognised: any other input asks the question again.
    for (;;) {
      std::optional<std::string> answer =
          askOnTerminal("zekpack: " + shown + " exists; replace it? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ",
                        true);
      // When askOnTerminal gives no answer, the item is kept, as with "no".
      if (!answer) return 2;
      const std::string& a = *answer;
      // The comparison is case-sensitive: "n" is no, "N" is none, and "A" is all. So "Y" or "a"
      // are not recognised and the question is asked again.
      if (a == "y" || a == "yes") return 1;
      if (a == "n" || a == "no") return 2;
      if (a == "A" || a == "all") return 3;
      if (a == "N" || a == "none") return 6;
      if (a == "c" || a == "cancel") return 5;
      if (a == "r" || a == "rename") {
        std::optional<std::string> typed = askOnTerminal("zekpack: new name: ", true);
        if (!typed || typed->empty()) return -4;  // asked again
        std::u16string wide;
        std::vector<char> narrow(MaxPathSize);
        // The typed UTF-8 name must become UTF-16 shorter than MaxPathSize, so the terminator
        // fits, and then ANSI. If any step fails, the warning below is shown and the loop asks the
        // replace question again.
        if (zekw::utf8ToUtf16(*typed, &wide) && wide.size() < MaxPathSize &&
            wideToAnsi(wide.c_str(), narrow.data(), MaxPathSize)) {
#ifndef _WIN32
          // The reverse of the display replacement above: a typed '/' goes back to the '\\'
          // separator the engine's names use.
          std::replace(narrow.begin(), narrow.end(), '/', '\\');
#endif
          // The new name overwrites the engine's buffer in place, bounded by MaxPathSize. Return
          // code 4 tells the engine to use it.
          copyBounded(name, narrow.data(), MaxPathSize);
          return 4;
        }
        warn("cannot use the name '" + *typed + "'");
      }
    }
  }

  // done_ holds the bytes last computed by setProgress. Log lines redraw with it until the next
  // percentage arrives.
  uint64_t size_, done_ = 0;
  std::string current_;
};

// The archive's full name, so that it stays valid after a change of folder.
bool fullNames(const std::string& archive, std::string* narrowOut, std::u16string* wideOut) {
  std::error_code ec;
  fs::path full = fs::absolute(pathFromUtf8(archive), ec);
  std::string utf8;
  if (ec || !pathToUtf8(full, &utf8)) return false;
  std::u16string wide;
  if (!zekw::utf8ToUtf16(utf8, &wide) || wide.size() >= MaxPathSize) return false;
  std::vector<char> narrow(MaxPathSize);
  if (!wideToAnsi(wide.c_str(), narrow.data(), MaxPathSize)) narrow[0] = 0;
  *narrowOut = narrow.data();
  *wideOut = wide;
  return true;
}

// Runs test ('T') or extract ('X'). It checks the archive, enters the destination for extract, and
// checks the signature for test. It then runs the engine with an EngineConsole installed as the
// interaction, and turns the error reporter's state into the exit code.
int runEngine(const ReadOptions& o, char command) {
  FileFacts facts = statPath(pathFromUtf8(o.archive));
  if (facts.kind == FileFacts::Missing) throw ToolError(ExitOpen, "cannot find '" + o.archive + "': " + facts.error);
  if (facts.kind != FileFacts::File) throw ToolError(ExitOpen, "'" + o.archive + "' is not a file");
  std::string narrow;
  std::u16string wide;
  // This has to come before the change of folder below: a relative archive name would otherwise be
  // resolved against the destination.
  if (!fullNames(o.archive, &narrow, &wide)) throw ToolError(ExitOpen, "cannot use the name '" + o.archive + "'");

  if (command == 'X') {
    fs::path destination = pathFromUtf8(o.directory);
    std::error_code ec;
    // The folder is made only when the destination is not one already; the second stat confirms
    // the result. A destination that exists as a file fails here, with no error message when
    // create_directories reported nothing.
    if (statPath(destination).kind != FileFacts::Folder) fs::create_directories(destination, ec);
    if (ec || statPath(destination).kind != FileFacts::Folder)
      throw ToolError(ExitCreate, "cannot make the folder '" + o.directory + "'" + (ec ? ": " + ec.message() : ""));
    // The engine extracts into the current folder, so the whole process works from the destination
    // from here on.
    fs::current_path(destination, ec);
    if (ec) throw ToolError(ExitCreate, "cannot enter the folder '" + o.directory + "': " + ec.message());
  }

  // The signature is checked first: its exit code comes before the
  // extraction's, which may end the process.
  bool badSignature = false;
  if (command == 'T') {
    SignatureInfo info = readSignatureInfo(pathFromUtf8(o.archive));
    std::string detail;
    // verifySignature is called only for a signed archive. An empty result is reported as "not
    // verified" rather than as a failure.
    std::optional<bool> verified = info.isSigned ? verifySignature(pathFromUtf8(o.archive), o.signatureCa, &detail)
                                                 : std::nullopt;
    // Only a verifier that ran and answered false marks the signature as bad. An unsigned archive,
    // or one that could not be verified, still tests normally.
    if (info.isSigned && verified && !*verified) {
      badSignature = true;
      writeErr("zekpack: the signature of '" + printable(o.archive) + "' does not verify" + detail + "\n");
    } else if (!o.quiet && info.isSigned) {
      writeOut(verified ? "Signature: verified (osslsigncode)\n"
                        : "Signature: present, not verified (osslsigncode is not on PATH)\n");
    } else if (o.verbose && info.program) {
      writeOut("Signature: none\n");
    }
  }

  // The progress line is drawn only on a terminal stderr and without --quiet.
  EngineConsole console(!o.quiet && stderrIsTerminal(), facts.size);
  console.badSignature = badSignature;
  console.verbose = o.verbose;
  console.overwrite = o.overwrite;
  console.password = o.password;
  console.askWhenNeeded = o.askWhenNeeded;
  console.interactive = command == 'X' && stdinIsTerminal() && stderrIsTerminal();
  // The console is a local object: it must be detached again, which is done after the engine
  // below, before this function returns.
  setInteraction(&console);
  // Clears errors counted by earlier work, so that exitCode reflects this run only.
  errorReporter.reset();

  ExtractOptions options;
  options.command[0] = command;
  // The mask "*" selects every entry.
  options.addFileMask("*");
  options.addArchive(narrow.c_str(), wide.c_str());
  options.createdTimeMode = 4;
  options.accessedTimeMode = 4;
  copyBounded(options.password, o.password.c_str(), sizeof(options.password));
  int processed;
  {
    ExtractEngine engine;
    engine.extractAll(options);
    processed = engine.filesProcessed;
  }
  console.progress.clear();
  setInteraction(nullptr);

  int code = errorReporter.exitCode();
  // A password question that got no answer stopped the run: with nobody
  // to ask it is a warning (nothing done), a cancel at the terminal a user
  // break.
  if (code == ExitSuccess && runRecord.runState != 0) code = console.askedNobody ? ExitWarning : ExitUserBreak;
  // A bad signature decides the exit code even when the data itself tested fine.
  int exitCode = badSignature ? ToolBadSignature : code;
  if (code == ExitSuccess) {
    // The summary appears only on a terminal stdout, so output that is piped stays empty on
    // success.
    if (!badSignature && !o.quiet && stdoutIsTerminal())
      writeOut(std::string(command == 'T' ? "All OK: " : "Extracted ") + std::to_string(processed) +
               (processed == 1 ? " entry\n" : " entries\n"));
  } else if (processed == 0 && console.errorLines == 0) {
    writeErr("zekpack: nothing to " + std::string(command == 'T' ? "test" : "extract") + " in '" + o.archive +
             "' (not an archive, or no entries)\n");
  } else {
    writeErr("zekpack: " + std::string(command == 'T' ? "test" : "extraction") + " of '" + o.archive +
             "' failed (exit code " + std::to_string(exitCode) + ")\n");
  }
  return exitCode;
}

}  // namespace

int runTest(const ReadOptions& options) { return runEngine(options, 'T'); }
int runExtract(const ReadOptions& options) { return runEngine(options, 'X'); }

}  // namespace zekpack
