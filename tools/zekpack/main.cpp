// zekpack: writes archives and installers, and lists, tests and extracts
// them with the project's own core.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypt/cipher.h"
#include "tools/zekpack/create.h"
#include "tools/zekpack/inspect.h"
#include "tools/zekpack/password.h"
#include "tools/zekpack/sign.h"
#include "tools/zekpack/sysfs.h"
#include "tools/zekpack/tool.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef ZEKPACK_VERSION
#error "ZEKPACK_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace zekpack {
namespace {

// Written to stderr when no command is given, and to stdout for --help.
const char* const kUsage =
    "Usage: zekpack COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  create -o OUT [OPTIONS] FILES/FOLDERS...   write an installer (or a plain archive)\n"
    "  list ARCHIVE                               show what an archive or installer holds\n"
    "  test ARCHIVE                               check every entry's data and CRC\n"
    "  extract ARCHIVE -C DIR                     unpack into DIR\n"
    "  sign INSTALLER --sign-cert CERT ...        sign an installer (Authenticode)\n"
    "\n"
    "Options:\n"
    "  -h, --help       show help (zekpack COMMAND --help for one command)\n"
    "  -V, --version    show the version\n";

// Ends with the heading of the signing options: kSignHelp is always written right after it.
const char* const kCreateUsage =
    "Usage: zekpack create -o OUT [OPTIONS] FILES/FOLDERS...\n"
    "\n"
    "Packs files and folders (recursively, folders as entries of their own) with\n"
    "their modification times and attributes. With a module the output is an\n"
    "installer: the module followed by the archive. The same inputs, options and\n"
    "time zone give the same bytes.\n"
    "\n"
    "  -o, --output FILE      the installer or archive to write\n"
    "  -C, --directory DIR    take the inputs relative to DIR (\".\" packs all of DIR)\n"
    "      --module FILE      the self-extracting module (default: zeksfx.exe next to\n"
    "                         zekpack, or the cross build in the source tree)\n"
    "      --no-module        write a plain archive\n"
    "      --script FILE      the installation script (archive comment), stored as\n"
    "                         ANSI bytes as they are in FILE\n"
    "      --translation FILE translate the installer's texts and dialogs with the\n"
    "                         entries of FILE (see the manual)\n"
    "      --script-utf16     store the script as UTF-16 (FILE is UTF-8, or UTF-16\n"
    "                         with a byte-order mark)\n"
    "      --level N          compress at level N, 1 (fastest) to 5 (smallest);\n"
    "                         the default is 3\n"
    "      --store            store the data as it is (level 0)\n"
    "      --solid            compress the files as one stream: smaller for many\n"
    "                         similar files, but each is unpacked after those before it\n"
    "      --solid-streams N  with --solid, N independent streams packed side by\n"
    "                         side (1 to 8); the default is 2 for 64 MB to 1 GB of\n"
    "                         data, else 1. Each stream's share is taken at file\n"
    "                         boundaries; the archive does not depend on the machine\n"
    "      --no-filters       no filters: by default executables (x86 PE and ELF)\n"
    "                         get the call-target filter, the tables of ELF files\n"
    "                         and libraries and interleaved channels (audio,\n"
    "                         tables of records) the delta filter where that\n"
    "                         makes them smaller\n"
    "      --ppm              pack all data with the PPM context model; by default\n"
    "                         only text that it packs smaller than LZ (smaller, but\n"
    "                         slower to unpack)\n"
    "      --no-ppm           no PPM: LZ only\n"
    "      --ppm-order N      the PPM model's order: 2 to 16, or 19 to 64 in steps\n"
    "                         of 3; the default is 6\n"
    "      --ppm-memory MB    the PPM model's memory, 1 to 256 MB; the installer\n"
    "                         needs that much to unpack; the default grows with\n"
    "                         the data up to 64 MB\n"
    "      --acl ENTRY=FILE   give the entry (its name in the archive) the security\n"
    "                         descriptor in FILE (self-relative, binary); the\n"
    "                         installer applies it on NTFS\n"
    "      --stream ENTRY:NAME=FILE  add the alternate data stream NAME with the\n"
    "                         content of FILE to the entry\n"
    "      --ntfs             store each file's own security descriptor and\n"
    "                         alternate streams (zekpack.exe on Windows)\n"
    "      --name-form FORM   non-ASCII names as 'utf8' (default) or 'dual'\n"
    "      --times LIST       the times to store, to 100 ns: modified (always),\n"
    "                         created, accessed or all, separated by commas; the\n"
    "                         default is modified (reading a file moves its access\n"
    "                         time)\n"
    "      --timestamp SECS   give every stored time of every entry this value\n"
    "                         (seconds since 1970 UTC); the default comes from\n"
    "                         SOURCE_DATE_EPOCH when it is set\n"
    "      --password         encrypt the data with a password, asked twice on the\n"
    "                         terminal (never echoed)\n"
    "      --password-file FILE  the password is the first line of FILE (scripts)\n"
    "      --encrypt-headers  encrypt the names, sizes and script too; the installer\n"
    "                         asks for the password before it shows anything\n"
    "      --key-version N    the key derivation: 36 (default) or 29 for older readers\n"
    "      --volume-size SIZE write volumes of at most SIZE bytes each (suffix k, M or\n"
    "                         G for units of 1024, 1024^2, 1024^3): the installer\n"
    "                         (OUT), then OUT's name with the extension z00, z01 ...\n"
    "                         z99; entries are split across them. Keep the volumes\n"
    "                         side by side: the installer reads them in turn\n"
    "      --numbered         name the further volumes by the number in OUT's name\n"
    "                         instead: setup.part1.exe, setup.part2.zek ...\n"
    "  -v, --verbose          print each entry as it is packed\n"
    "  -q, --quiet            no progress display (shown only on a terminal)\n"
    "\n"
    "Signing (Authenticode, by osslsigncode on PATH; only the first volume):\n";

// The options of signing, shared by create and sign.
const char* const kSignHelp =
    "      --sign-cert CERT   sign with the certificate in CERT (PEM or DER), or\n"
    "                         with the certificate and key of CERT in PKCS#12 form\n"
    "                         when --sign-key is not given\n"
    "      --sign-key KEY     the private key (PEM or DER)\n"
    "      --sign-pass-file FILE  the password of the key or of the PKCS#12 file is\n"
    "                         the first line of FILE\n"
    "      --sign-timestamp URL  have the signature time-stamped by this server\n"
    "      --sign-name TEXT   the description Windows shows for the signed program\n"
    "      --sign-url URL     the link of that description\n";

// Followed by kSignHelp as well, so both create and sign describe the same signing options.
const char* const kSignUsage =
    "Usage: zekpack sign INSTALLER --sign-cert CERT [--sign-key KEY] [OPTIONS]\n"
    "\n"
    "Signs an installer with osslsigncode (found on PATH): the signature goes\n"
    "after the archive, and a signature the installer had is replaced. Only the\n"
    "first volume of a set is a program; the further volumes are data and refused.\n"
    "\n"
    "  -o, --output FILE      write the signed installer to FILE (default: replace\n"
    "                         INSTALLER, atomically)\n";

// Appended to the help of list, test and extract, after kPasswordHelp.
const char* const kVolumesHelp =
    "\n"
    "Given the first volume of a set, the further volumes are read in turn; a\n"
    "missing one is asked for on the terminal (an empty line cancels).\n";

const char* const kPasswordHelp =
    "      --password         ask for the password on the terminal (also asked when\n"
    "                         it is needed and a terminal is there)\n"
    "      --password-file FILE  the password is the first line of FILE\n";

// commandRead picks this text or the next two by the command's name.
const char* const kListUsage =
    "Usage: zekpack list [OPTIONS] ARCHIVE\n"
    "\n"
    "  -v, --verbose          all header fields and times of each entry\n"
    "      --json             one JSON document\n";

const char* const kTestUsage =
    "Usage: zekpack test [OPTIONS] ARCHIVE\n"
    "\n"
    "Decodes every entry and checks its CRC; writes nothing. Exits with 0 when\n"
    "everything is intact, and with the extraction's exit code otherwise. A\n"
    "signed installer's signature is verified by osslsigncode when it is on PATH;\n"
    "when it does not verify, the exit code is 10.\n"
    "\n"
    "  -v, --verbose          print each entry\n"
    "  -q, --quiet            no progress display (shown only on a terminal)\n"
    "      --sign-ca FILE     trust the certificates in FILE (PEM) when verifying\n"
    "                         the signature (default: the system's)\n";

const char* const kExtractUsage =
    "Usage: zekpack extract ARCHIVE -C DIR [OPTIONS]\n"
    "\n"
    "Unpacks below DIR (made when missing) with the installer's own path rules,\n"
    "times and attributes. Existing files are kept unless --overwrite is given.\n"
    "\n"
    "  -C, --directory DIR    the destination\n"
    "      --overwrite        replace existing files\n"
    "  -v, --verbose          print each entry\n"
    "  -q, --quiet            no progress display (shown only on a terminal)\n";

// A small long-option parser: --name VALUE, --name=VALUE, -x VALUE, -xVALUE.
class Args {
 public:
  // An empty shortName marks an option that has only a long form. apply receives the value, or an
  // empty string for an option without one.
  struct Option {
    std::string shortName, longName;
    bool takesValue;
    std::function<void(const std::string&)> apply;
  };

  explicit Args(std::string command) : command_(std::move(command)) {}
  // Options are searched in the order they were added, so of two with the same name the first
  // wins.
  void add(const std::string& shortName, const std::string& longName, bool takesValue,
           std::function<void(const std::string&)> apply) {
    options_.push_back({shortName, longName, takesValue, std::move(apply)});
  }

  // Returns the operands; throws ToolError(ToolUsage) on a bad option.
  std::vector<std::string> parse(const std::vector<std::string>& args, bool* help) {
    // Options are applied the moment they are met, in command-line order. A later option therefore
    // overrides an earlier one that sets the same field.
    std::vector<std::string> operands;
    bool onlyOperands = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // A word that does not start with '-', or is just "-", is an operand. After "--", every word
      // is.
      if (onlyOperands || a.size() < 2 || a[0] != '-') {
        operands.push_back(a);
        continue;
      }
      if (a == "--") {
        onlyOperands = true;
        continue;
      }
      // Help is only noted and parsing goes on: "list --help --bogus" still fails on the unknown
      // option before any help is shown.
      if (a == "-h" || a == "--help") {
        *help = true;
        continue;
      }
      std::string key = a, value;
      bool hasValue = false;
      // A long option splits at its first '=': "--level=3" gives key "--level" and value "3". A
      // short option longer than two characters takes the rest as its value: "-Cout" gives "-C"
      // and "out", and "-vq" gives "-v" with value "q", which is then refused as "takes no value".
      if (a.rfind("--", 0) == 0) {
        size_t eq = a.find('=');
        if (eq != std::string::npos) key = a.substr(0, eq), value = a.substr(eq + 1), hasValue = true;
      } else if (a.size() > 2) {
        key = a.substr(0, 2), value = a.substr(2), hasValue = true;
      }
      // "--password=..." goes to refuseCommandLinePassword before any lookup, so a password typed
      // this way is not treated as an ordinary option.
      if (key == "--password" && hasValue) refuseCommandLinePassword();
      const Option* option = find(key);
      if (option == nullptr) throw ToolError(ToolUsage, "unknown option '" + key + "' for " + command_ + hint());
      if (option->takesValue) {
        if (!hasValue) {
          // The next word is taken as the value even when it starts with '-': "-o -x" sets the
          // output to "-x".
          if (i + 1 >= args.size()) throw ToolError(ToolUsage, "option '" + key + "' needs a value" + hint());
          value = args[++i];
        }
      } else if (hasValue) {
        throw ToolError(ToolUsage, "option '" + key + "' takes no value" + hint());
      }
      // apply may throw ToolError(ToolUsage) for a value it refuses, which ends the parse.
      option->apply(value);
    }
    return operands;
  }

  std::string hint() const { return " (see zekpack " + command_ + " --help)"; }

 private:
  // A short name is compared only when the option has one.
  const Option* find(const std::string& key) const {
    for (const Option& o : options_)
      if ((!o.shortName.empty() && key == o.shortName) || key == o.longName) return &o;
    return nullptr;
  }
  std::string command_;
  std::vector<Option> options_;
};

// --password (asked on the terminal) and --password-file FILE. A value
// after --password= would be a password on the command line.
void addPasswordOptions(Args& p, PasswordSource& source) {
  // The lambdas keep references to source, so source has to live until parse is done, as it does
  // in both callers.
  p.add("", "--password", false, [&](const std::string&) { source.ask = true; });
  p.add("", "--password-file", true, [&](const std::string& v) { source.file = v; });
}

// Used by create and by sign, so both accept the same spellings. The references to o follow the
// same lifetime rule as the password options.
void addSignOptions(Args& p, SignOptions& o) {
  p.add("", "--sign-cert", true, [&](const std::string& v) { o.cert = v; });
  p.add("", "--sign-key", true, [&](const std::string& v) { o.key = v; });
  p.add("", "--sign-pass-file", true, [&](const std::string& v) { o.passFile = v; });
  p.add("", "--sign-timestamp", true, [&](const std::string& v) { o.timestamp = v; });
  p.add("", "--sign-name", true, [&](const std::string& v) { o.name = v; });
  p.add("", "--sign-url", true, [&](const std::string& v) { o.url = v; });
}

// Accepts decimal seconds from 0 to 253402300799. Empty text, trailing characters ("12a"),
// negative values and out-of-range values (errno) are refused. Leading spaces or a '+' pass, since
// strtoll allows them.
int64_t parseSeconds(const std::string& text, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || errno != 0 || v < 0 || v > 253402300799LL)
    throw ToolError(ToolUsage, what + " must be a number of seconds since 1970, not '" + text + "'");
  return v;
}

// --times LIST: words of modified, created, accessed and all, separated by
// commas. The modification time is always stored.
unsigned parseTimes(const std::string& text) {
  // Modified is set before any word is read, so "--times created" stores both.
  unsigned times = TimeModified;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    // An empty word, as in "created," or ",all", matches none of the names and is refused.
    std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (word == "modified") times |= TimeModified;
    else if (word == "created") times |= TimeCreated;
    else if (word == "accessed") times |= TimeAccessed;
    else if (word == "all") times |= TimeModified | TimeCreated | TimeAccessed;
    else
      throw ToolError(ToolUsage, "--times takes a list of modified, created, accessed or all, separated by commas; not '" +
                                     text + "'");
    if (comma == std::string::npos) return times;
    at = comma + 1;
  }
}

// --volume-size SIZE: bytes, or with a suffix k, M or G (units of 1024).
uint64_t parseVolumeSize(const std::string& text) {
  // The suffix is matched in either case and removed before the digits are read.
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k': case 'K': unit = 1ull << 10; break;
      case 'm': case 'M': unit = 1ull << 20; break;
      case 'g': case 'G': unit = 1ull << 30; break;
      default: break;
    }
    if (unit != 1) digits.pop_back();
  }
  char* end = nullptr;
  errno = 0;
  // Text that does not start with a digit gives 0 and leaves end null, so both checks below refuse
  // it. This keeps out the sign or spaces strtoull would accept: "-1" would otherwise wrap to a
  // huge value.
  unsigned long long n = digits.empty() || digits[0] < '0' || digits[0] > '9' ? 0 : std::strtoull(digits.c_str(), &end, 10);
  // A bound of 1 TiB keeps the arithmetic far from overflowing.
  if (n == 0 || end == nullptr || *end != 0 || errno != 0 || n > (1ull << 40) / unit)
    throw ToolError(ToolUsage, "--volume-size takes a number of bytes, optionally with k, M or G (such as 650M), not '" +
                                   text + "'");
  // The bound above keeps n * unit at most 1 TiB. "650M" gives 650 * 2^20 = 681574400 bytes, while
  // "2048G" is refused because 2^40 / 2^30 = 1024.
  return n * unit;
}

// Registers every create option, parses, checks the combinations and reads the password. It then
// runs runCreate and clears the password afterwards.
int commandCreate(const std::vector<std::string>& args) {
  CreateOptions o;
  Args p("create");
  p.add("-o", "--output", true, [&](const std::string& v) { o.output = v; });
  p.add("-C", "--directory", true, [&](const std::string& v) { o.directory = v; });
  p.add("", "--module", true, [&](const std::string& v) { o.module = v; });
  p.add("", "--no-module", false, [&](const std::string&) { o.noModule = true; });
  p.add("", "--script", true, [&](const std::string& v) { o.script = v; });
  p.add("", "--script-utf16", false, [&](const std::string&) { o.scriptUtf16 = true; });
  p.add("", "--translation", true, [&](const std::string& v) { o.translation = v; });
  // Only a single digit 1 to 5 is taken, so "03" is refused. --level and --store write the same
  // field, and the later of the two wins.
  p.add("", "--level", true, [&](const std::string& v) {
    if (v.size() != 1 || v[0] < '1' || v[0] > '5') throw ToolError(ToolUsage, "--level takes 1 to 5, not '" + v + "'");
    o.level = v[0] - '0';
  });
  p.add("", "--store", false, [&](const std::string&) { o.level = 0; });
  p.add("", "--solid", false, [&](const std::string&) { o.solid = true; });
  p.add("", "--solid-streams", true, [&](const std::string& v) {
    if (v.size() != 1 || v[0] < '1' || v[0] > '8')
      throw ToolError(ToolUsage, "--solid-streams takes 1 to 8, not '" + v + "'");
    o.solidStreams = v[0] - '0';
  });
  p.add("", "--no-filters", false, [&](const std::string&) { o.filters = false; });
  // --ppm and --no-ppm also write one field, so the last one given wins. The --store check below
  // sees only the final value.
  p.add("", "--ppm", false, [&](const std::string&) { o.ppm.use = zekw::PpmUse::Always; });
  p.add("", "--no-ppm", false, [&](const std::string&) { o.ppm.use = zekw::PpmUse::Never; });
  p.add("", "--ppm-order", true, [&](const std::string& v) {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != 0 || !zekw::isPpmOrder(static_cast<int>(n)) || n > 64)
      throw ToolError(ToolUsage, "--ppm-order takes 2 to 16, or 19 to 64 in steps of 3 (19, 22, ... 64), not '" + v + "'");
    o.ppm.order = static_cast<int>(n);
  });
  p.add("", "--ppm-memory", true, [&](const std::string& v) {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // The upper bound is zekw::MaxPpmMegabytes; the message states 256.
    if (v.empty() || *end != 0 || n < 1 || n > static_cast<long>(zekw::MaxPpmMegabytes))
      throw ToolError(ToolUsage, "--ppm-memory takes 1 to 256 (megabytes), not '" + v + "'");
    o.ppm.megabytes = static_cast<uint32_t>(n);
  });
  p.add("", "--name-form", true, [&](const std::string& v) {
    if (v == "utf8") o.nameForm = zekw::NameForm::Utf8;
    else if (v == "dual") o.nameForm = zekw::NameForm::Dual;
    else throw ToolError(ToolUsage, "--name-form takes 'utf8' or 'dual', not '" + v + "'");
  });
  // The entry is split from the file at the first '='; both must be non-empty. The empty stream
  // name is what marks this item as a security descriptor in o.ntfs: "app/a.exe=a.sd".
  p.add("", "--acl", true, [&](const std::string& v) {
    size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
      throw ToolError(ToolUsage, "--acl takes ENTRY=FILE (a security descriptor in self-relative form)");
    o.ntfs.push_back({v.substr(0, eq), "", v.substr(eq + 1)});
  });
  p.add("", "--stream", true, [&](const std::string& v) {
    size_t eq = v.find('=');
    // The entry ends at the last ':' before the first '='. "dir/f.txt:info=meta.bin" gives entry
    // "dir/f.txt", stream "info" and file "meta.bin". An entry may hold ':' itself: "a:b:s=f"
    // gives entry "a:b".
    size_t colon = eq == std::string::npos ? std::string::npos : v.rfind(':', eq);
    if (colon == std::string::npos || colon == 0 || colon + 1 == eq || eq + 1 == v.size())
      throw ToolError(ToolUsage, "--stream takes ENTRY:NAME=FILE");
    o.ntfs.push_back({v.substr(0, colon), v.substr(colon + 1, eq - colon - 1), v.substr(eq + 1)});
  });
  p.add("", "--ntfs", false, [&](const std::string&) { o.ntfsFromFiles = true; });
  p.add("", "--times", true, [&](const std::string& v) { o.times = parseTimes(v); });
  p.add("", "--timestamp", true, [&](const std::string& v) { o.pinnedTime = parseSeconds(v, "--timestamp"); });
  p.add("-v", "--verbose", false, [&](const std::string&) { o.verbose = true; });
  p.add("-q", "--quiet", false, [&](const std::string&) { o.quiet = true; });
  PasswordSource passwordSource;
  addPasswordOptions(p, passwordSource);
  p.add("", "--encrypt-headers", false, [&](const std::string&) { o.encryptHeaders = true; });
  p.add("", "--key-version", true, [&](const std::string& v) {
    if (v != "29" && v != "36") throw ToolError(ToolUsage, "--key-version takes 29 or 36, not '" + v + "'");
    // std::stoi cannot fail here: only "29" and "36" pass the check.
    o.cryptVersion = static_cast<uint8_t>(std::stoi(v));
  });
  p.add("", "--volume-size", true, [&](const std::string& v) { o.volumeSize = parseVolumeSize(v); });
  p.add("", "--numbered", false, [&](const std::string&) { o.numbered = true; });
  addSignOptions(p, o.sign);
  bool help = false;
  // The variable is read before the command line is parsed, so --timestamp, applied later,
  // overrides it. An invalid value in the variable stops the command even when --timestamp is
  // given.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0)
    o.pinnedTime = parseSeconds(epoch, "SOURCE_DATE_EPOCH");
  o.inputs = p.parse(args, &help);
  // Help is handled after the whole parse, so a bad option alongside --help is still reported.
  if (help) {
    writeOut(kCreateUsage);
    writeOut(kSignHelp);
    return ToolOk;
  }
  // The combinations are checked only after all options are in, so their order on the command line
  // does not matter.
  if (o.module && o.noModule) throw ToolError(ToolUsage, "--module and --no-module exclude each other");
  if (o.translation && o.noModule) throw ToolError(ToolUsage, "--translation needs the module: it translates the installer");
  if (o.sign.requested() && o.noModule)
    throw ToolError(ToolUsage, "--sign-cert needs the module: only an installer is a program that can be signed");
  if (o.level == 0 && o.ppm.use == zekw::PpmUse::Always) throw ToolError(ToolUsage, "--ppm and --store exclude each other");
  if (o.output.empty()) throw ToolError(ToolUsage, "create needs an output: -o FILE" + p.hint());
  if (o.inputs.empty()) throw ToolError(ToolUsage, "create needs files or folders to pack" + p.hint());
  // Encrypted headers need one of the two password sources; without them no password exists to
  // encrypt with.
  if (o.encryptHeaders && !passwordSource.ask && !passwordSource.file)
    throw ToolError(ToolUsage, "--encrypt-headers needs --password or --password-file FILE" + p.hint());
  o.password = readPassword(passwordSource, true);
  int code = runCreate(o);
  o.password.clear();
  return code;
}

// Each read command registers only its own options: --json with test, or -C with list, is an
// unknown option.
int commandRead(const std::string& command, const std::vector<std::string>& args) {
  ReadOptions o;
  // Any command other than list or test gets the extract text; run calls this only for list, test
  // and extract.
  const char* usage = command == "list" ? kListUsage : command == "test" ? kTestUsage : kExtractUsage;
  Args p(command);
  p.add("-v", "--verbose", false, [&](const std::string&) { o.verbose = true; });
  PasswordSource passwordSource;
  addPasswordOptions(p, passwordSource);
  if (command == "list") p.add("", "--json", false, [&](const std::string&) { o.json = true; });
  if (command != "list") p.add("-q", "--quiet", false, [&](const std::string&) { o.quiet = true; });
  if (command == "test") p.add("", "--sign-ca", true, [&](const std::string& v) { o.signatureCa = v; });
  if (command == "extract") {
    p.add("-C", "--directory", true, [&](const std::string& v) { o.directory = v; });
    p.add("", "--overwrite", false, [&](const std::string&) { o.overwrite = true; });
  }
  bool help = false;
  std::vector<std::string> operands = p.parse(args, &help);
  if (help) {
    writeOut(usage);
    writeOut(kPasswordHelp);
    writeOut(kVolumesHelp);
    return ToolOk;
  }
  // "--password PW ARCHIVE" leaves the password as an operand.
  if (operands.size() == 2 && passwordSource.ask) refuseCommandLinePassword();
  if (operands.size() != 1) throw ToolError(ToolUsage, command + " takes one archive" + p.hint());
  o.archive = operands[0];
  if (command == "extract" && o.directory.empty())
    throw ToolError(ToolUsage, "extract needs a destination: -C DIR" + p.hint());
  o.password = readPassword(passwordSource, false);
  // Without a password option, one is asked on the terminal when needed.
  o.askWhenNeeded = !passwordSource.ask && !passwordSource.file;
  int code = command == "list" ? runList(o) : command == "test" ? runTest(o) : runExtract(o);
  o.password.clear();
  return code;
}

// Parses the output and signing options, requires exactly one installer and a certificate, and
// hands over to runSign. An empty output is passed on when -o is not given.
int commandSign(const std::vector<std::string>& args) {
  SignOptions o;
  std::string output;
  Args p("sign");
  p.add("-o", "--output", true, [&](const std::string& v) { output = v; });
  addSignOptions(p, o);
  bool help = false;
  std::vector<std::string> operands = p.parse(args, &help);
  if (help) {
    writeOut(kSignUsage);
    writeOut(kSignHelp);
    return ToolOk;
  }
  if (operands.size() != 1) throw ToolError(ToolUsage, "sign takes one installer" + p.hint());
  if (!o.requested()) throw ToolError(ToolUsage, "sign needs a certificate: --sign-cert CERT" + p.hint());
  return runSign(o, operands[0], output);
}

// Dispatches on the first word. The remaining words go to the command's own parser.
int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    writeErr(kUsage);
    return ToolUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help" || command == "help") {
    // "help create" is run as "create --help"; words after the command's name are ignored. "help
    // bogus" ends in the unknown-command error.
    if (!rest.empty()) return run({rest[0], "--help"});
    writeOut(kUsage);
    return ToolOk;
  }
  if (command == "-V" || command == "--version") {
    // The version is joined into the literal at compile time; a build without ZEKPACK_VERSION
    // stops at the #error above.
    writeOut("zekpack " ZEKPACK_VERSION "\n");
    return ToolOk;
  }
  if (command == "create") return commandCreate(rest);
  if (command == "sign") return commandSign(rest);
  if (command == "list" || command == "test" || command == "extract") return commandRead(command, rest);
  throw ToolError(ToolUsage, "unknown command '" + command + "' (see zekpack --help)");
}

}  // namespace

int main(const std::vector<std::string>& args) {
  // Derived keys stay in the core's cache until the end of the command.
  struct KeyCacheWipe {
    // The destructor runs on every return from this function, including after a caught exception.
    // A process ended through ConsoleInteraction::endProcess wipes the cache there instead.
    ~KeyCacheWipe() { wipeKeyCache(); }
  } wipe;
  // ToolError ends with its own exit code. bad_alloc gets its own message. Any other standard
  // exception ends with ToolFailed and its text.
  try {
    return run(args);
  } catch (const ToolError& e) {
    writeErr("zekpack: " + std::string(e.what()) + "\n");
    return e.code;
  } catch (const std::bad_alloc&) {
    writeErr("zekpack: out of memory\n");
    return ToolFailed;
  } catch (const std::exception& e) {
    writeErr("zekpack: " + std::string(e.what()) + "\n");
    return ToolFailed;
  }
}

}  // namespace zekpack

#ifdef _WIN32
// argv[0] is skipped. Each argument is converted from the platform's 16-bit wchar_t to UTF-8, so
// the commands see the same encoding as on other systems.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string text;
    zekw::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(argv[i])), &text);
    args.push_back(text);
  }
  return zekpack::main(args);
}
#else
// The arguments are passed on as bytes, taken to be UTF-8, with argv[0] skipped.
int main(int argc, char** argv) { return zekpack::main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
