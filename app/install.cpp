/*
 * Connects the installation flow to the script, the remembered destination, the temporary folder,
 * the archive comment and the extraction engine, and builds the command line of the elevated copy.
 * readArchiveComment returns the comment in a malloc'd, zero-terminated buffer, which
 * releaseRunTexts later frees with std::free; it frees the script's HTML and license texts with
 * delete[]. extractAllFiles builds one extract command over every entry and passes along the
 * password from the run's settings. buildElevationParameters appends through a bounded helper that
 * always keeps one byte for the terminator, and it wipes the whole buffer when any piece fails.
 */
#include "app/install.h"

#include <cstdlib>
#include <cstring>

#include "app/script.h"
#include "app/setup.h"
#include "app/sfxapp.h"
#include "archive/comment.h"
#include "archive/reader.h"
#include "extract/engine.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/messages.h"

// ---- call points -------------------------------------------------------
// The script commands, the remembered destination, the temporary folder and
// the comment reader join the flow here.

void runScriptPass(FlowStep step, void* window) {
  // The table follows FlowStep's order, so a step's underlying value indexes its ScriptPass. The
  // two enums number their members differently: FlowStep::Setup (7) maps to PassSetup (4). A new
  // FlowStep needs an entry here.
  static const int passes[] = {PassSettings, PassDialog,    PassLicense,   PassAfterLicense,
                               PassPresetup, PassDelete,    PassShortcuts, PassSetup};
  // runScript returns at once when the comment is null.
  runScript(window, sfxApp.comment, passes[static_cast<int>(step)]);
}

void saveDestinationPath(const char* destination) { saveDestination(destination); }

void cleanUpTempFolder() { removeTempFolder(); }

namespace {

// Fills bytes with the archive's comment; false when there is none.
bool loadCommentBytes(ArchiveReader& archive, GrowArray<uint8_t>& bytes) {
  return loadComment(archive, bytes);
}

}  // namespace

// ---- the flow ----------------------------------------------------------

void readArchiveComment(const char* archiveName, char** text, int* length) {
  *text = nullptr;
  *length = 0;
  // The reporter is cleared first, so any failure reported while opening belongs to this read.
  errorReporter.reset();
  ArchiveReader archive;
  if (!archive.open(archiveName, nullptr)) return;
  GrowArray<uint8_t> bytes;
  // An empty comment counts as a missing one: text stays null and length stays 0.
  if (!loadCommentBytes(archive, bytes) || bytes.size() == 0) return;
  // One extra byte holds the terminator: a 10-byte comment gets an 11-byte buffer with copy[10] =
  // 0. A failed allocation leaves the outputs at null and 0.
  auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = 0;
  *text = copy;
  *length = static_cast<int>(bytes.size());
}

void extractAllFiles(const char* archiveName) {
  errorReporter.reset();
  ExtractOptions options;
  // One command with the catch-all mask "*" covers every entry of the named archive.
  copyBounded(options.command, "X", sizeof(options.command));
  options.addFileMask("*");
  options.addArchive(archiveName);
  options.ntSecurity = true;
  options.modifiedTimeMode = 4;
  options.createdTimeMode = 4;
  options.accessedTimeMode = 4;
  copyBounded(options.password, sfxApp.settings.password, sizeof(options.password));
  ExtractEngine engine;
  engine.extractAll(options);
}

void releaseRunTexts() {
  std::free(sfxApp.comment);
  delete[] sfxApp.htmlText;
  delete[] sfxApp.licenseText;
  // The pointers are nulled so that a second call frees nothing twice, because free and delete[]
  // accept null.
  sfxApp.comment = sfxApp.htmlText = sfxApp.licenseText = nullptr;
  sfxApp.commentLength = 0;
}

namespace {

// Appends text; false when it does not fit (one byte stays for the end).
bool append(char* out, size_t size, size_t& n, const char* text) {
  for (; *text != 0; ++text) {
    // Copying stops while one byte is still free, so out[n] = 0 always fits; with size 4, at most
    // three characters are copied. On false the buffer may hold a partial copy with no terminator,
    // which buildElevationParameters then wipes.
    if (n + 1 >= size) return false;
    out[n++] = *text;
  }
  out[n] = 0;
  return true;
}

bool appendQuoted(char* out, size_t size, size_t& n, const char* switchName, const char* value) {
  // A value that contains a double quote is refused before anything is written for it.
  if (std::strchr(value, '"') != nullptr) return false;
  return append(out, size, n, " \"") && append(out, size, n, switchName) && append(out, size, n, value) &&
         append(out, size, n, "\"");
}

}  // namespace

bool handoffNameIsValid(const char* name) {
  size_t n = 0;
  for (; name[n] != 0; ++n) {
    char c = name[n];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    // The check fails on reaching index 63, so a valid name has at most 63 characters.
    if (!plain || n + 1 >= MaxHandoffName) return false;
  }
  // An empty name is invalid.
  return n > 0;
}

bool buildElevationParameters(const char* destination, const char* handoff,
                              const char* setupParameters, char* out, size_t size) {
  // With size 0 not even the terminator can be written.
  if (size == 0) return false;
  size_t n = 0;
  out[0] = 0;
  // The && chain stops at the first failure. Example: destination C:\App, no handoff and empty
  // setup parameters give -el -s2 "-dC:\App" "-sp".
  bool ok = (handoff == nullptr || handoffNameIsValid(handoff)) && append(out, size, n, "-el") &&
            (handoff == nullptr || (append(out, size, n, ":") && append(out, size, n, handoff))) &&
            append(out, size, n, " -s2") && appendQuoted(out, size, n, "-d", destination) &&
            appendQuoted(out, size, n, "-sp", setupParameters);
  // The whole buffer is wiped, not only its start, so no partial parameters remain.
  if (!ok) wipeSecret(out, size);
  return ok;
}

void makeProbeName(unsigned ticks, char* out, size_t size) {
  // The caller's tick count goes into the name: 1234 gives __tmp_zek_sfx_access_check_1234.
  formatText(out, static_cast<int>(size), "__tmp_zek_sfx_access_check_%u", ticks);
}
