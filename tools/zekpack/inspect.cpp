/*
 * Carries the console side of the core's callbacks and the list command. ConsoleInteraction turns
 * the core's log lines, password requests and next-volume requests into terminal input and output;
 * its destructor and endProcess wipe the key cache. runList installs a ConsoleInteraction, opens
 * the archive with ArchiveReader and walks it block by block with readBlock and skipToNextBlock,
 * moving on to further volumes. It gathers either text or one JSON document, writes it once at the
 * end, detaches the console and maps a missing volume or damage to an exit code. The helpers
 * convert names between UTF-8, UTF-16, ANSI and OEM forms and format times, attributes and
 * numbers.
 */
#include "tools/zekpack/inspect.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/reader.h"
#include "archive/volumes.h"
#include "crypt/cipher.h"
#include "pack/writer.h"
#include "platform/os.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/error.h"
#include "tools/zekpack/password.h"
#include "tools/zekpack/sign.h"
#include "tools/zekpack/sysfs.h"
#include "tools/zekpack/tool.h"

namespace zekpack {

// ---- console ----

std::string ansiToUtf8(const char* text) {
  // Sized at one UTF-16 unit per input byte plus the terminator.
  std::vector<wchar16> wide(std::strlen(text) + 1);
  // When the conversion fails, the bytes are returned unchanged rather than dropped.
  if (!os::ansiToWide(text, wide.data(), static_cast<int>(wide.size()))) return text;
  std::string out;
  zekw::utf16ToUtf8(std::u16string(wide.data()), &out);
  return out;
}

// Error lines are counted in errorLines, which runEngine reads to choose its failure message.
// Other lines are printed only under --verbose.
void ConsoleInteraction::appendLogLine(bool isError, const char* text) {
  if (isError) {
    ++errorLines;
    writeErr("zekpack: " + printable(ansiToUtf8(text)) + "\n");
  } else if (verbose) {
    writeOut(printable(ansiToUtf8(text)) + "\n");
  }
}

// A password already given is used without asking. Otherwise it is asked on the terminal when
// askWhenNeeded is set. An answer is stored in the password member, so later requests in the same
// run reuse it. When no password results, the need is reported and false is returned.
bool ConsoleInteraction::askPassword(int purpose, const char* archiveName, char* out, int size) {
  // askedNobody is set before asking and cleared by the line below when a terminal question did
  // take place. So it stays true when no question could be asked.
  if (password.empty()) askedNobody = true;
  if (password.empty() && askWhenNeeded) {
    // Purpose 2 adds "the archive " to the question; every other purpose names only the archive.
    std::string what = purpose == 2 ? "the archive " : "";
    zekw::SecretString typed;
    bool asked = askSecretOnTerminal("Password for " + what + ansiToUtf8(archiveName) + ": ", typed);
    askedNobody = !asked;
    if (asked && !typed.empty()) {
      // The core is built without exceptions: nothing may be thrown through it.
      try {
        password = ansiPassword(typed);
      } catch (const ToolError& e) {
        writeErr("zekpack: " + std::string(e.what()) + "\n");
      }
    }
  }
  if (password.empty()) {
    writeErr("zekpack: " + ansiToUtf8(archiveName) +
             " needs a password (give --password to type it, or --password-file FILE)\n");
    return false;
  }
  // The copy is bounded by the caller's size, so a longer password is cut to fit the core's
  // buffer.
  copyBounded(out, password.c_str(), static_cast<size_t>(size));
  return true;
}

// The message tells apart a file that exists under the expected name but is not the next volume,
// and a missing file. Without a terminal stdin the request is refused with that message. On a
// terminal, a typed path replaces the name, and an empty line or no input cancels.
bool ConsoleInteraction::askNextVolume(char* name, int size) {
  std::string shown = ansiToUtf8(name);
  bool present = statPath(pathFromUtf8(shown)).kind == FileFacts::File;
  std::string why = present ? "'" + shown + "' is not the next volume of the archive"
                            : "the next volume '" + shown + "' is missing";
  if (!stdinIsTerminal()) {
    writeErr("zekpack: " + why + " (put the volumes side by side under their names)\n");
    return false;
  }
  writeErr("zekpack: " + why + ".\nPath of the next volume (empty to cancel): ");
  std::optional<std::string> typed = readInputLine();
  if (!typed || typed->empty()) return false;
  std::u16string wide;
  // Holds at most MaxPathSize bytes. The UTF-16 length check above keeps the conversion within
  // that.
  char narrow[MaxPathSize];
  if (!zekw::utf8ToUtf16(*typed, &wide) || wide.size() >= MaxPathSize ||
      !wideToAnsi(wide.c_str(), narrow, MaxPathSize)) {
    writeErr("zekpack: cannot use the name '" + *typed + "'\n");
    return true;  // asked again, with the name as it was
  }
  // Bounded by the core's buffer size, which may be smaller than MaxPathSize.
  copyBounded(name, narrow, static_cast<size_t>(size));
  return true;
}

// Clears the password, whether it was given or typed, and the core's derived keys when a command's
// console goes out of scope.
ConsoleInteraction::~ConsoleInteraction() {
  password.clear();
  wipeKeyCache();
}

// Keys are wiped and both streams are flushed before os::exitProcess. Output written so far is
// thereby pushed out first.
void ConsoleInteraction::endProcess(int code) {
  wipeKeyCache();
  std::fflush(stdout);
  std::fflush(stderr);
  os::exitProcess(code);
}

namespace {

// ---- names and values ----

// The core takes names twice: narrow (ANSI) and wide.
struct CoreName {
  // Both buffers start zeroed; coreName relies on that for the wide terminator.
  char narrow[MaxPathSize] = {};
  wchar16 wide[MaxPathSize] = {};
};

// Throws ToolError(ToolFailed) when the name has no UTF-16 form or is MaxPathSize units or longer.
// A name with no ANSI form gets an empty narrow name instead of an error.
CoreName coreName(const std::string& utf8) {
  CoreName n;
  std::u16string wide;
  if (!zekw::utf8ToUtf16(utf8, &wide) || wide.size() >= MaxPathSize)
    throw ToolError(ToolFailed, "cannot use the name '" + utf8 + "'");
  // Copies no terminator: the size check above leaves at least one zeroed unit after the name.
  std::copy(wide.begin(), wide.end(), n.wide);
  if (!wideToAnsi(n.wide, n.narrow, MaxPathSize)) n.narrow[0] = 0;
  return n;
}

// An entry's name for display: the Unicode form when there is one, with
// the platform's folder separator.
std::string entryName(const FileHeader& h) {
  std::string out;
  if (h.wideName[0] != 0) {
    zekw::utf16ToUtf8(std::u16string(h.wideName), &out);
  } else {
    char ansi[MaxPathSize];
    oemToAnsi(h.name, ansi);
    out = ansiToUtf8(ansi);
  }
#ifndef _WIN32
  for (char& c : out)
    if (c == '\\') c = '/';
#endif
  return out;
}

#ifdef _WIN32
constexpr const char* kFolderMark = "\\";
#else
constexpr const char* kFolderMark = "/";
#endif

// An unset time gives an empty string. A set time gives 27 characters, "YYYY-MM-DD hh:mm:ss" plus
// a dot and seven fraction digits, which matches the width of the Modified column in runList.
std::string stampText(const FileStamp& s) {
  if (!s.isSet()) return "";
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%07d", s.year, s.month, s.day, s.hour, s.minute,
                s.second, s.fraction);
  return text;
}

// Five columns: D, R, H, S and A, from bits 0x10, 0x01, 0x02, 0x04 and 0x20, or '.' when clear.
// For a = 0x21 on a file the result is ".R..A". The folder flag sets D whatever the attributes
// say.
std::string attributeText(uint32_t a, bool folder) {
  std::string s = ".....";
  if (folder || (a & 0x10)) s[0] = 'D';
  if (a & 0x01) s[1] = 'R';
  if (a & 0x02) s[2] = 'H';
  if (a & 0x04) s[3] = 'S';
  if (a & 0x20) s[4] = 'A';
  return s;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Uppercase, zero-padded to digits places after "0x": hex(0x1F, 8) gives "0x0000001F".
std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*X", digits, v);
  return text;
}

// A string already at least width long is returned unchanged, so a long value pushes later columns
// to the right.
std::string padRight(std::string s, size_t width) {
  while (s.size() < width) s += ' ';
  return s;
}
std::string padLeft(std::string s, size_t width) {
  while (s.size() < width) s = " " + s;
  return s;
}

}  // namespace

// ---- list ----

int runList(const ReadOptions& options) {
  // The console must be detached on every return after this point, as is done at the open failure
  // and after the output.
  ConsoleInteraction console;
  console.password = options.password;
  console.askWhenNeeded = options.askWhenNeeded;
  setInteraction(&console);
  errorReporter.reset();

  CoreName name = coreName(options.archive);
  SecretText password;
  copyBounded(password.text, options.password.c_str(), sizeof(password.text));
  ArchiveReader reader(password.text);
  // A failed open returns ToolFailed with no message of its own; whatever the core reported came
  // through the console.
  if (!reader.open(name.narrow, name.wide)) {
    setInteraction(nullptr);
    return ToolFailed;
  }

  SignatureInfo signature = readSignatureInfo(pathFromUtf8(options.archive));
  std::string out;
  // The JSON head is built even for text output; entries are appended to it only under --json.
  std::string json = "{\"archive\":" + jsonString(options.archive) +
                     ",\"archiveOffset\":" + std::to_string(reader.archiveOffset) +
                     ",\"signed\":" + (signature.isSigned ? "true" : "false") +
                     ",\"flags\":" + std::to_string(reader.mainHeader.flags) + ",\"entries\":[";
  bool firstJson = true;
  if (!options.json) {
    out += "Archive: " + options.archive + "\n";
    // A nonzero offset means the archive sits behind a module of that many bytes.
    if (reader.archiveOffset != 0)
      out += "Installer: module of " + std::to_string(reader.archiveOffset) + " bytes, archive after it\n";
    if (options.verbose && signature.program) {
      // A module signed on its own, with the archive appended later, has its
      // table before the archive: such a signature does not cover it.
      std::string where = signature.offset > reader.archiveOffset ? " bytes after the archive (at "
                                                                   : " bytes before the archive, not covering it (at ";
      out += signature.isSigned ? "Signature: Authenticode, " + std::to_string(signature.size) + where +
                                      std::to_string(signature.offset) + ")\n"
                                : std::string("Signature: none\n");
    }
    std::string flags;
    if (reader.isSolid) flags += " solid";
    if (reader.isVolume) flags += " volume";
    if (reader.encryptedHeaders) flags += " encrypted-headers";
    if (!flags.empty()) out += "Archive flags:" + flags + "\n";
  }

  // volumes counts the first volume from the start; each successful switch adds one.
  uint64_t files = 0, folders = 0, totalSize = 0, totalPacked = 0, volumes = 1;
  bool volumeMissing = false;
  std::string rows;
  // Each pass handles one block and ends with skipToNextBlock. The volume and split-entry branches
  // move on by themselves and skip that step.
  while (reader.readBlock() != 0) {
    uint32_t type = reader.lastBlockType;
    // An end block without the NextVolume flag ends the listing. With it, the reader switches to
    // the next volume, and a failed switch stops the loop with the listing marked incomplete.
    if (type == EndArchiveBlock) {
      if ((reader.endHeader.flags & NextVolume) == 0) break;
      // The listing goes on with the next volume's first block.
      if (!switchToNextVolume(reader, nullptr, 'L')) {
        volumeMissing = true;
        break;
      }
      ++volumes;
      // After the switch, the reader is put back at blockStart so that the next readBlock starts
      // with the new volume's first block.
      reader.seek(static_cast<int64_t>(reader.blockStart), SeekBegin);
      continue;
    }
    // Its packed bytes belong to this volume, so they are added to the packed total. The entry's
    // file count and size were already counted where it began.
    if (type == FileBlock && (reader.fileHeader.flags & SplitBefore)) {
      // The rest of an entry that an earlier volume began: counted there.
      totalPacked += reader.fileHeader.packedSize64;
      reader.skipToNextBlock();
      continue;
    }
    // JSON lists every sub-block. Text output always shows the CMT script and shows the others
    // only under --verbose, as indented rows below the entry before them.
    if (type == SubBlock) {
      const FileHeader& s = reader.subHeader;
      if (options.json) {
        json += std::string(firstJson ? "" : ",") + "{\"type\":\"sub\",\"name\":" + jsonString(s.name) +
                ",\"size\":" + std::to_string(s.unpackedSize64) + ",\"packed\":" + std::to_string(s.packedSize64) +
                ",\"flags\":" + std::to_string(s.attributes) + ",\"crc\":" + std::to_string(s.fileCrc) + "}";
        firstJson = false;
      } else if (std::strcmp(s.name, "CMT") == 0) {
        // Attribute bit 1 marks a script stored as UTF-16.
        out += "Script: " + std::to_string(s.unpackedSize64) + " bytes, " + ((s.attributes & 1) ? "UTF-16" : "ANSI") +
               "\n";
      } else if (options.verbose) {
        std::string what = printable(s.name) + " sub-block";
        if (std::strcmp(s.name, "ACL") == 0) what = "security descriptor";
        if (std::strcmp(s.name, "STM") == 0) {
          std::u16string stream;
          // The stream name is read from blockData as little-endian UTF-16 pairs: bytes 0x41, 0x00
          // give 'A'. A trailing odd byte is dropped.
          for (size_t i = 0; i + 1 < s.blockData.size(); i += 2)
            stream += static_cast<char16_t>(s.blockData[i] | s.blockData[i + 1] << 8);
          std::string utf8;
          zekw::utf16ToUtf8(stream, &utf8);
          what = "stream " + printable(utf8);
        }
        rows += "       " + what + ", " + std::to_string(s.unpackedSize64) + " bytes" +
                ((s.flags & EncryptedData) ? ", encrypted" : "") + "\n";
      }
    } else if (type == FileBlock) {
      FileHeader& h = reader.fileHeader;
      bool folder = h.isDirectory();
      uint32_t attributes = h.attributes;
      // For host values above 2, the displayed attributes are replaced by plain folder (0x10) or
      // file (0x20) bits. JSON still reports the stored attributes.
      if (h.hostOs > 2) attributes = folder ? 0x10 : 0x20;
      std::string entry = entryName(h);
      // Folders are counted but add nothing to the size totals.
      if (folder) {
        ++folders;
      } else {
        ++files;
        totalSize += h.unpackedSize64;
        totalPacked += h.packedSize64;
      }
      if (options.json) {
        json += std::string(firstJson ? "" : ",") + "{\"type\":" + (folder ? "\"folder\"" : "\"file\"") +
                ",\"name\":" + jsonString(entry) + ",\"size\":" + std::to_string(h.unpackedSize64) +
                ",\"packed\":" + std::to_string(h.packedSize64) + ",\"attributes\":" + std::to_string(h.attributes) +
                ",\"hostOs\":" + std::to_string(h.hostOs) + ",\"crc\":" + std::to_string(h.fileCrc) +
                ",\"method\":" + std::to_string(h.method - 0x30) + ",\"version\":" + std::to_string(h.unpackVersion) +
                ",\"flags\":" + std::to_string(h.flags) + ",\"modified\":" + jsonString(stampText(h.modified)) +
                ",\"created\":" + jsonString(stampText(h.created)) +
                ",\"accessed\":" + jsonString(stampText(h.accessed)) + "}";
        firstJson = false;
      } else {
        std::string size = folder ? "" : std::to_string(h.unpackedSize64);
        rows += attributeText(attributes, folder) + "  " + padLeft(size, 12) + "  " + stampText(h.modified) + "  " +
                printable(entry) + (folder ? kFolderMark : "") + "\n";
        if (options.verbose) {
          // The version prints as tens and units: an unpackVersion of 29 shows as "2.9".
          rows += "       packed " + std::to_string(h.packedSize64) + ", method " +
                  std::to_string(h.method - 0x30) + ", version " + std::to_string(h.unpackVersion / 10) + "." +
                  std::to_string(h.unpackVersion % 10) + ", CRC " + hex(h.fileCrc, 8) + ", host " +
                  std::to_string(h.hostOs) + ", attributes " + hex(h.attributes, 8) + ", flags " +
                  hex(h.flags, 4) + "\n";
          if (h.created.isSet()) rows += "       created  " + stampText(h.created) + "\n";
          if (h.accessed.isSet()) rows += "       accessed " + stampText(h.accessed) + "\n";
        }
      }
    }
    reader.skipToNextBlock();
  }

  // The JSON document is written even when a volume was missing or the archive is damaged; the
  // exit code below reports those cases.
  if (options.json) {
    json += "],\"volumes\":" + std::to_string(volumes) +
            ",\"damaged\":" + std::string(reader.damagedHeader ? "true" : "false") + "}\n";
    writeOut(json);
  } else {
    out += '\n';
    // The header widths of 5, 12 and 27 match attributeText, padLeft(size, 12) and stampText, so
    // the names line up under "Name".
    out += padRight("Attr", 5) + "  " + padLeft("Size", 12) + "  " + padRight("Modified", 27) + "  Name\n";
    out += rows;
    out += std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(folders) +
           (folders == 1 ? " folder, " : " folders, ") + std::to_string(totalSize) + " bytes (" +
           std::to_string(totalPacked) + " packed)" +
           (volumes > 1 ? ", " + std::to_string(volumes) + " volumes" : "") + "\n";
    writeOut(out);
  }
  setInteraction(nullptr);
  // A missing volume is reported before damage and gives ToolFailed rather than ToolDamaged.
  if (volumeMissing) {
    writeErr("zekpack: the listing of " + options.archive + " is incomplete: a volume is missing\n");
    return ToolFailed;
  }
  // Damage is either a header the reader flagged or any error reported by the core during the
  // walk.
  if (reader.damagedHeader || errorReporter.exitCode() != ExitSuccess) {
    writeErr("zekpack: the archive " + options.archive + " is damaged\n");
    return ToolDamaged;
  }
  return ToolOk;
}

}  // namespace zekpack
