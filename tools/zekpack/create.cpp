#include "tools/zekpack/create.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "archive/format.h"
#include "archive/volumes.h"
#include "extract/ntfs.h"
#include "pack/encrypt.h"
#include "pack/lzcompress.h"
#include "pack/ppmstream.h"
#include "platform/crc32.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "run/translate.h"
#include "tools/zekpack/sysfs.h"
#include "tools/zekpack/tool.h"
#include "tools/zekpack/translation.h"

#ifndef ZEK_MODULE_FROM_BIN
#define ZEK_MODULE_FROM_BIN "../share/zekpack"
#endif

namespace zekpack {

namespace {

using zekw::Bytes;

// Longest name (UTF-16 units) that a reader keeps whole, and the longest
// that plain Windows calls take.
constexpr size_t kMaxNameUnits = 1022;
constexpr size_t kWindowsPathUnits = 259;
// The archive must start within the part of the file that a reader searches.
constexpr uint64_t kMaxModuleSize = 0x80000 - 16;
// Entries this large get the high size words from the start, so that the
// header keeps its length when it is rewritten after packing.
constexpr uint64_t kLargeFrom = 0xFFFF0000u;
constexpr uint8_t kStoredVersion = 20;

std::string inQuotes(const std::string& s) { return "'" + printable(s) + "'"; }
std::string inQuotes(const fs::path& p) { return inQuotes(displayPath(p)); }

// ---- collecting ----

struct Entry {
  std::string name;  // UTF-8, "/" between components
  fs::path source;
  fs::path canonical;
  FileFacts facts;
};

// Folders come after everything inside them, so that their times and
// attributes (a read-only folder) are set once their contents exist;
// siblings are in byte order of their names.
bool postOrderLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  for (;;) {
    size_t ea = a.find('/', i), eb = b.find('/', j);
    if (ea == std::string::npos) ea = a.size();
    if (eb == std::string::npos) eb = b.size();
    int c = a.compare(i, ea - i, b, j, eb - j);
    if (c != 0) return c < 0;
    bool aEnd = ea == a.size(), bEnd = eb == b.size();
    if (aEnd) return false;  // a equals b or contains it: b first
    if (bEnd) return true;   // b contains a: a first
    i = ea + 1;
    j = eb + 1;
  }
}

// The type of a file for grouping: its extension, lower case ("" without).
std::string typeOf(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// In one solid stream, files of a type follow each other (matches reach
// between like files, text makes long PPM stretches): files by type, in
// tree order within a type, then the folders in tree order, still each
// after everything inside it.
void groupByType(std::vector<Entry>& entries) {
  auto folders = std::stable_partition(entries.begin(), entries.end(),
                                       [](const Entry& e) { return e.facts.kind != FileFacts::Folder; });
  std::stable_sort(entries.begin(), folders,
                   [](const Entry& a, const Entry& b) { return typeOf(a.name) < typeOf(b.name); });
}

// A large solid set is packed as independent solid streams, one per core's
// share, that run side by side; each begins with an entry that does not
// continue the one before. The number follows from the data alone, so the
// same inputs give the same archive on every machine.
constexpr uint64_t kBytesForTwoStreams = 64ull << 20;
constexpr uint64_t kMostBytesInMemory = 1ull << 30;  // a later stream's output waits in memory

int solidStreamsFor(const CreateOptions& options, uint64_t totalBytes) {
  if (!options.solid || options.level == 0) return 1;
  if (options.solidStreams != 0) return options.solidStreams;
  return totalBytes >= kBytesForTwoStreams && totalBytes <= kMostBytesInMemory ? 2 : 1;
}

// The index of the first entry of each stream after the first: file
// boundaries where the bytes before reach 1/streams, 2/streams ... of all.
std::vector<size_t> solidStreamStarts(const std::vector<Entry>& entries, int streams, uint64_t totalBytes) {
  std::vector<size_t> starts;
  uint64_t before = 0;
  for (size_t i = 0; i < entries.size() && static_cast<int>(starts.size()) + 1 < streams; ++i) {
    if (entries[i].facts.kind != FileFacts::File) continue;
    const uint64_t share = totalBytes * (starts.size() + 1) / static_cast<uint64_t>(streams);
    if (before > 0 && before >= share) starts.push_back(i);
    before += entries[i].facts.size;
  }
  return starts;
}

bool isInside(const fs::path& inner, const fs::path& outer) {
  fs::path rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

class Collector {
 public:
  Collector(const CreateOptions& options, fs::path output) : options_(options), output_(std::move(output)) {}

  void addInput(const std::string& arg) {
    fs::path given = pathFromUtf8(arg);
    fs::path source = given.is_absolute() || options_.directory.empty() ? given : pathFromUtf8(options_.directory) / given;
    FileFacts facts = statPath(source);
    if (facts.kind == FileFacts::Missing) throw ToolError(ToolFailed, "cannot find " + inQuotes(arg) + ": " + facts.error);
    if (facts.kind == FileFacts::Other) {
      std::string why = facts.error.empty() ? "not a regular file or folder" : facts.error;
      throw ToolError(ToolFailed, "cannot read " + inQuotes(arg) + ": " + why);
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(source, ec);
    if (ec) throw ToolError(ToolFailed, "cannot read " + inQuotes(arg) + ": " + ec.message());
    if (facts.kind == FileFacts::Folder && isInside(output_, canonical))
      throw ToolError(ToolFailed, "the output " + inQuotes(output_) + " lies inside the input folder " + inQuotes(arg) +
                                      "; write it somewhere else");

    std::string name = storedName(given, canonical);
    if (name.empty() && facts.kind != FileFacts::Folder)
      throw ToolError(ToolFailed, "cannot store " + inQuotes(arg) + " under an empty name");
    walk(source, canonical, name, facts);
  }

  std::vector<Entry> sorted() const {
    std::vector<Entry> out;
    for (const auto& [name, entry] : entries_) out.push_back(entry);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return postOrderLess(a.name, b.name); });
    return out;
  }

 private:
  // The name an input argument is stored under: its path as given, made
  // relative; a path that leaves the current folder (absolute, or with
  // "..") is stored under its last component; "." stores the contents.
  std::string storedName(const fs::path& given, const fs::path& canonical) {
    fs::path normal = given.lexically_normal();
    bool outside = normal.has_root_path();
    std::string name;
    for (const fs::path& part : normal.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        outside = true;
        break;
      }
      std::string text;
      if (!pathToUtf8(part, &text)) throw ToolError(ToolFailed, "the name " + inQuotes(part) + " is not valid UTF-8");
      name += (name.empty() ? "" : "/") + text;
    }
    if (outside) {
      if (!pathToUtf8(canonical.filename(), &name))
        throw ToolError(ToolFailed, "the name " + inQuotes(canonical.filename()) + " is not valid UTF-8");
    }
    return name;
  }

  void walk(const fs::path& source, const fs::path& canonical, const std::string& name, const FileFacts& facts) {
    if (canonical == output_) throw ToolError(ToolFailed, "the output " + inQuotes(output_) + " is also an input");
    if (facts.kind == FileFacts::Folder) {
      if (std::find(chain_.begin(), chain_.end(), canonical) != chain_.end())
        throw ToolError(ToolFailed, "the folder " + inQuotes(source) + " leads back into itself through a link");
      chain_.push_back(canonical);
      std::error_code ec;
      fs::directory_iterator it(source, ec), end;
      if (ec) throw ToolError(ToolFailed, "cannot read the folder " + inQuotes(source) + ": " + ec.message());
      std::vector<fs::path> children;
      for (; it != end; it.increment(ec)) children.push_back(it->path());
      if (ec) throw ToolError(ToolFailed, "cannot read the folder " + inQuotes(source) + ": " + ec.message());
      for (const fs::path& child : children) {
        std::string part;
        if (!pathToUtf8(child.filename(), &part))
          throw ToolError(ToolFailed, "the name " + inQuotes(child) + " is not valid UTF-8");
        FileFacts childFacts = statPath(child);
        if (childFacts.kind == FileFacts::Missing)
          throw ToolError(ToolFailed, "cannot read " + inQuotes(child) + ": " + childFacts.error + " (a broken link?)");
        if (childFacts.kind == FileFacts::Other) {
          if (!childFacts.error.empty() && childFacts.error != "not a regular file or folder")
            throw ToolError(ToolFailed, "cannot read " + inQuotes(child) + ": " + childFacts.error);
          warn("skipping " + inQuotes(child) + ": not a regular file or folder");
          continue;
        }
        fs::path childCanonical = fs::canonical(child, ec);
        if (ec) throw ToolError(ToolFailed, "cannot read " + inQuotes(child) + ": " + ec.message());
        walk(child, childCanonical, name.empty() ? part : name + "/" + part, childFacts);
      }
      chain_.pop_back();
      if (name.empty()) return;
    }
    add(Entry{name, source, canonical, facts});
  }

  void add(Entry entry) {
    auto found = entries_.find(entry.name);
    if (found != entries_.end()) {
      if (found->second.canonical == entry.canonical) return;
      throw ToolError(ToolFailed, "two inputs would be stored as " + inQuotes(entry.name) + ": " +
                                      inQuotes(found->second.source) + " and " + inQuotes(entry.source));
    }
    checkName(entry);
    entries_.emplace(entry.name, std::move(entry));
  }

  void checkName(const Entry& entry) {
    const std::string& name = entry.name;
    std::u16string wide;
    zekw::utf8ToUtf16(name, &wide);
    if (wide.size() > kMaxNameUnits)
      throw ToolError(ToolFailed, "the name " + inQuotes(name) + " is too long for the archive format (" +
                                      std::to_string(wide.size()) + " UTF-16 units, at most " +
                                      std::to_string(kMaxNameUnits) + ")");
    if (name.find('\\') != std::string::npos)
      throw ToolError(ToolFailed, "the name " + inQuotes(name) + " holds a backslash, which Windows reads as a folder separator");
    if (wide.size() > kWindowsPathUnits)
      warn("the name " + inQuotes(name) + " is longer than " + std::to_string(kWindowsPathUnits) +
           " characters; some Windows programs cannot open it");
    size_t start = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    std::string last = name.substr(start);
    bool bad = false;
    for (unsigned char c : last)
      if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) bad = true;
    if (bad || last.back() == ' ' || last.back() == '.')
      warn("the name " + inQuotes(name) + " is not allowed on Windows; the installer will change it there");
    std::string folded = foldCase(name);
    auto [it, fresh] = folded_.emplace(folded, name);
    if (!fresh && it->second != name)
      warn(inQuotes(name) + " and " + inQuotes(it->second) + " differ only in case; on Windows one replaces the other");
  }

  static std::string foldCase(const std::string& s) {
    std::u16string wide;
    zekw::utf8ToUtf16(s, &wide);
    for (char16_t& u : wide) {
      if (u >= 'A' && u <= 'Z') u = static_cast<char16_t>(u + 32);
      else if (u >= 0xC0 && u <= 0xDE && u != 0xD7) u = static_cast<char16_t>(u + 32);
    }
    std::string out;
    zekw::utf16ToUtf8(wide, &out);
    return out;
  }

  const CreateOptions& options_;
  fs::path output_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::string> folded_;
  std::vector<fs::path> chain_;
};

// ---- times ----

class TimeConverter {
 public:
  FileStamp stamp(FileTime utc) {
    FileStamp s;
    s.fromFileTime(utc);
    if (!s.isSet()) return s;
    if (s.year < 1980) {
      clampedEarly_ = true;
      s = FileStamp{};
      s.year = 1980, s.month = 1, s.day = 1;
    } else if (s.year > 2107) {
      clampedLate_ = true;
      s = FileStamp{};
      s.year = 2107, s.month = 12, s.day = 31, s.hour = 23, s.minute = 59, s.second = 59, s.fraction = 9999999;
    }
    return s;
  }
  void report() const {
    if (clampedEarly_) warn("times before 1980 are stored as 1980-01-01 00:00:00");
    if (clampedLate_) warn("times after 2107 are stored as 2107-12-31 23:59:59");
  }

 private:
  bool clampedEarly_ = false, clampedLate_ = false;
};

// ---- output ----

// The file name of the volume after `name`, derived as the installer
// derives it from its own narrow (ANSI) name; the characters that name
// cannot hold are kept from the full name, as the installer's wide name keeps
// them.
fs::path nextVolumeName(const fs::path& name, bool numbered) {
  std::string utf8;
  std::u16string wide;
  char narrow[MaxPathSize], next[MaxPathSize];
  if (!pathToUtf8(name, &utf8) || !zekw::utf8ToUtf16(utf8, &wide) || wide.size() >= MaxPathSize ||
      !wideToAnsi(wide.c_str(), narrow, MaxPathSize))
    throw ToolError(ToolFailed, "cannot name the volume after " + inQuotes(name));
  copyBounded(next, narrow, MaxPathSize);
  if (!advanceVolumeName(next, !numbered))
    throw ToolError(ToolFailed, "no name for the volume after " + inQuotes(name) + ": give a larger --volume-size" +
                                    (numbered ? "" : " or --numbered"));
  wchar16 nextWide[MaxPathSize];
  nextWideVolumeName(narrow, wide.c_str(), next, nextWide);
  if (nextWide[0] == 0 && !ansiToWide(next, nextWide, MaxPathSize))
    throw ToolError(ToolFailed, "cannot name the volume after " + inQuotes(name));
  std::string text;
  zekw::utf16ToUtf8(std::u16string(nextWide), &text);
  return pathFromUtf8(text);
}

// How the archive is cut into volumes: none (size 0), or files of at most
// size bytes, named on from the output in the extension or number scheme.
struct VolumePlan {
  uint64_t size = 0;
  bool numbered = false;
  Bytes head;          // marker and main header that begin every further volume
  // The end block of volume n (from 0), announcing the next when more is
  // set; every end block of a set has the same size.
  std::function<Bytes(uint16_t n, bool more)> end;
  size_t endSize = 0;
};

// The archive being written, under temporary names until it is complete.
// With volumes, entry data that reaches a volume's end goes on in the next
// one: each part gets a header of its own (rewritten once the entry is
// done), the volume ends with a block that announces the next.
class Output {
 public:
  Output(const fs::path& final, VolumePlan plan) : plan_(std::move(plan)) { openVolume(final); }
  ~Output() {
    if (committed_) return;
    file_.close();
    std::error_code ec;
    for (const Volume& v : volumes_) fs::remove(v.temp, ec);
  }
  void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
  void write(const void* data, size_t size) {
    file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    check();
    volumes_.back().size += size;
  }
  // Entry data, encrypted when an encryptor is given; returns the bytes
  // written (padding included after finishData).
  uint64_t writeData(const void* data, size_t size, zekw::CbcEncryptor* encryptor) {
    if (encryptor == nullptr) {
      writePacked(static_cast<const uint8_t*>(data), size);
      return size;
    }
    Bytes sealed;
    encryptor->update(static_cast<const uint8_t*>(data), size, sealed);
    writePacked(sealed.data(), sealed.size());
    return sealed.size();
  }
  uint64_t finishData(zekw::CbcEncryptor* encryptor) {
    if (encryptor == nullptr) return 0;
    Bytes sealed;
    encryptor->finish(sealed);
    writePacked(sealed.data(), sealed.size());
    return sealed.size();
  }
  // A header without data (a folder), kept whole in one volume.
  void writeBlock(const Bytes& header) {
    makeRoom(header.size());
    write(header);
  }
  // The header of an entry whose data follows; what it says is settled by
  // endEntry. A script (splittable false) must fit in the first volume.
  void beginEntry(const Bytes& placeholder, bool hasData, bool splittable = true) {
    splittable_ = splittable;
    makeRoom(placeholder.size() + (hasData ? 1 : 0));
    placeholder_ = placeholder;
    parts_.clear();
    startPart();
  }
  // Writes the headers of the entry's parts: the last says what the whole
  // entry's header says, the others carry the CRC of their own packed data.
  template <typename MakeHeader>
  void endEntry(const zekw::FileSpec& layout, MakeHeader makeHeader) {
    for (size_t i = 0; i < parts_.size(); ++i) {
      zekw::FileSpec part = layout;
      part.packedSize = parts_[i].size;
      if (i > 0) part.flags |= SplitBefore;
      if (i + 1 < parts_.size()) {
        part.flags |= SplitAfter;
        part.fileCrc = ~parts_[i].crc;
      }
      Bytes header = makeHeader(part);
      if (header.size() != placeholder_.size())
        throw ToolError(ToolFailed, "the packed data of an entry is too large for its header");
      rewrite(parts_[i].volume, parts_[i].headerAt, header);
    }
    parts_.clear();
    splittable_ = true;
  }
  size_t volumeCount() const { return volumes_.size(); }
  uint64_t totalSize() const {
    uint64_t total = 0;
    for (const Volume& v : volumes_) total += v.size;
    return total;
  }
  // The end block, then every volume takes its final name. sign, when
  // given, signs the first volume under its temporary name before that.
  void finish(const Bytes& end, const std::function<void(const fs::path&)>& sign) {
    write(end);
    closeCurrent();
    if (sign) sign(volumes_.front().temp);
    for (const Volume& v : volumes_) {
      std::error_code ec;
      fs::rename(v.temp, v.final, ec);
      if (ec) throw ToolError(ToolFailed, "cannot rename " + inQuotes(v.temp) + " to " + inQuotes(v.final) + ": " + ec.message());
    }
    committed_ = true;
    if (plan_.size != 0) {
      // A file under the next volume's name is not read (the last volume
      // announces none), but it looks like part of the set.
      try {
        fs::path last = volumes_.back().final;
        fs::path after = last.parent_path() / nextVolumeName(last.filename(), plan_.numbered);
        if (statPath(after).kind != FileFacts::Missing)
          warn(inQuotes(after) + " is left from an earlier set; it is not part of this one");
      } catch (const ToolError&) {
        // No name follows the last volume's: nothing can be mistaken for one.
      }
    }
  }

 private:
  struct Volume {
    fs::path final, temp;
    uint64_t size = 0;
  };
  struct Part {
    size_t volume;
    uint64_t headerAt;
    uint64_t size = 0;
    uint32_t crc = 0xFFFFFFFFu;
  };

  void check() {
    if (!file_) throw ToolError(ToolFailed, "cannot write the output " + inQuotes(volumes_.back().temp) + ": " + errorText(errno));
  }
  void openVolume(const fs::path& final) {
    fs::path temp = final;
    temp += ".partial";
    volumes_.push_back(Volume{final, temp});
    file_.open(temp, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!file_) throw ToolError(ToolFailed, "cannot create the output " + inQuotes(temp) + ": " + errorText(errno));
  }
  void closeCurrent() {
    file_.flush();
    check();
    file_.close();
    if (file_.fail()) throw ToolError(ToolFailed, "cannot write " + inQuotes(volumes_.back().temp) + ": " + errorText(errno));
  }
  // Bytes that still fit in the current volume before its end block.
  uint64_t room() const {
    uint64_t used = volumes_.back().size + plan_.endSize;
    return used < plan_.size ? plan_.size - used : 0;
  }
  void makeRoom(uint64_t need) {
    if (plan_.size == 0 || room() >= need) return;
    nextVolume();
    if (room() < need) throw ToolError(ToolUsage, "--volume-size is too small to hold a header and its data");
  }
  void nextVolume() {
    if (!splittable_)
      throw ToolError(ToolFailed, "the script does not fit in the first volume; give a larger --volume-size");
    if (volumes_.size() > 0xFFFF) throw ToolError(ToolFailed, "too many volumes; give a larger --volume-size");
    write(plan_.end(static_cast<uint16_t>(volumes_.size() - 1), true));
    closeCurrent();
    fs::path final = volumes_.back().final;
    openVolume(final.parent_path() / nextVolumeName(final.filename(), plan_.numbered));
    write(plan_.head);
  }
  void startPart() {
    parts_.push_back(Part{volumes_.size() - 1, volumes_.back().size});
    write(placeholder_);
  }
  void writePacked(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (plan_.size != 0 && room() == 0) {
        nextVolume();
        startPart();
        if (room() == 0) throw ToolError(ToolUsage, "--volume-size is too small to hold a header and its data");
      }
      size_t take = plan_.size == 0 || room() >= size ? size : static_cast<size_t>(room());
      write(data, take);
      parts_.back().size += take;
      parts_.back().crc = crc32Update(parts_.back().crc, data, take);
      data += take;
      size -= take;
    }
  }
  void rewrite(size_t volume, uint64_t at, const Bytes& bytes) {
    if (volume + 1 == volumes_.size()) {
      file_.seekp(static_cast<std::streamoff>(at));
      file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      file_.seekp(0, std::ios::end);
      check();
      return;
    }
    std::fstream earlier(volumes_[volume].temp, std::ios::binary | std::ios::in | std::ios::out);
    earlier.seekp(static_cast<std::streamoff>(at));
    earlier.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    earlier.close();
    if (earlier.fail())
      throw ToolError(ToolFailed, "cannot write " + inQuotes(volumes_[volume].temp) + ": " + errorText(errno));
  }

  VolumePlan plan_;
  std::vector<Volume> volumes_;
  std::fstream file_;
  std::vector<Part> parts_;
  Bytes placeholder_;
  bool splittable_ = true;
  bool committed_ = false;
};

// ---- packing: the one place where an entry's data becomes packed data ----

struct Packed {
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint32_t crc = 0;
  uint8_t method = 0x30;
  uint8_t unpackVersion = kStoredVersion;
};

// Compresses the whole entry at level (kept only when it is smaller, unless
// the entry continues a solid stream), or stores it at level 0.
Packed packData(std::istream& in, Output& out, uint64_t sizeHint, const std::string& name,
                ProgressLine& progress, uint64_t& doneBytes, uint64_t totalBytes, int level,
                zekw::MixedStream* solid, bool filters, const zekw::PpmSettings& ppm,
                zekw::CbcEncryptor* encryptor);

// Stores: the data is copied as it is (method "0"). sizeHint is the
// size the entry had when it was listed; the result tells what was read.
Packed storeData(std::istream& in, Output& out, uint64_t sizeHint, const std::string& name,
                 ProgressLine& progress, uint64_t& doneBytes, uint64_t totalBytes, zekw::CbcEncryptor* encryptor) {
  Packed result;
  std::vector<char> buffer(1 << 20);
  uint32_t crc = 0xFFFFFFFFu;
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    crc = crc32Update(crc, buffer.data(), got);
    result.packedSize += out.writeData(buffer.data(), got, encryptor);
    result.unpackedSize += got;
    doneBytes += got;
    progress.show(doneBytes, totalBytes, name);
  }
  if (in.bad()) throw ToolError(ToolFailed, "cannot read " + inQuotes(name) + ": " + errorText(errno));
  (void)sizeHint;
  result.packedSize += out.finishData(encryptor);
  result.crc = ~crc;
  return result;
}

Bytes readAll(std::istream& in, const std::string& name) {
  Bytes data;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    data.insert(data.end(), buffer.data(), buffer.data() + got);
  }
  if (in.bad()) throw ToolError(ToolFailed, "cannot read " + inQuotes(name) + ": " + errorText(errno));
  return data;
}

// The bytes of the files among entries [first, end).
uint64_t fileBytes(const std::vector<Entry>& entries, size_t first, size_t end) {
  uint64_t bytes = 0;
  for (size_t i = first; i < end; ++i) bytes += entries[i].facts.kind == FileFacts::File ? entries[i].facts.size : 0;
  return bytes;
}

// An entry of a later solid stream, packed ahead by that stream's thread.
struct Prepacked {
  uint64_t unpackedSize = 0;
  uint32_t crc = 0;
  Bytes packed;
};

// Packs the files of entries [first, end) as one solid stream of its own,
// on a thread of its own; the results are taken in order once the writer
// gets there. A failure is kept and raised on the writer's side.
class SolidStreamWorker {
 public:
  SolidStreamWorker(const std::vector<Entry>& entries, size_t first, size_t end, const CreateOptions& options) {
    const uint64_t bytes = fileBytes(entries, first, end);
    thread_ = std::thread([this, &entries, first, end, &options, bytes] {
      try {
        zekw::MixedStream stream(options.level, options.ppm, bytes);
        for (size_t i = first; i < end; ++i) {
          const Entry& e = entries[i];
          if (e.facts.kind != FileFacts::File) continue;
          std::ifstream in(e.source, std::ios::binary);
          if (!in) throw ToolError(ToolFailed, "cannot open " + inQuotes(e.source) + ": " + errorText(errno));
          Prepacked p;
          Bytes data = readAll(in, e.name);
          p.unpackedSize = data.size();
          p.crc = crc32Of(data.data(), data.size());
          p.packed = stream.compress(data, options.filters);
          results_.push_back(std::move(p));
        }
      } catch (...) {
        error_ = std::current_exception();
      }
    });
  }
  ~SolidStreamWorker() {
    if (thread_.joinable()) thread_.join();
  }
  SolidStreamWorker(const SolidStreamWorker&) = delete;
  SolidStreamWorker& operator=(const SolidStreamWorker&) = delete;

  // The next file's result, waiting for the stream to be packed.
  Prepacked take() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
    return std::move(results_.at(next_++));
  }

 private:
  std::thread thread_;
  std::vector<Prepacked> results_;
  std::exception_ptr error_;
  size_t next_ = 0;
};

Packed writePacked(Output& out, const Bytes& data, const Bytes& packed, bool solid, int level,
                   zekw::CbcEncryptor* encryptor, Packed result);

Packed packData(std::istream& in, Output& out, uint64_t sizeHint, const std::string& name,
                ProgressLine& progress, uint64_t& doneBytes, uint64_t totalBytes, int level,
                zekw::MixedStream* solid, bool filters, const zekw::PpmSettings& ppm,
                zekw::CbcEncryptor* encryptor) {
  if (level == 0) return storeData(in, out, sizeHint, name, progress, doneBytes, totalBytes, encryptor);
  Packed result;
  Bytes data = readAll(in, name);
  result.unpackedSize = data.size();
  result.crc = crc32Of(data.data(), data.size());
  // The compressor takes the entry whole: its bytes count as done once packed.
  progress.show(doneBytes, totalBytes, name);
  Bytes packed = zekw::compressMixed(data, level, ppm, solid, filters);
  doneBytes += data.size();
  progress.show(doneBytes, totalBytes, name);
  return writePacked(out, data, packed, solid != nullptr, level, encryptor, result);
}

// Writes an entry's packed bytes, or (outside a solid stream) its own bytes
// when packing did not make them smaller.
Packed writePacked(Output& out, const Bytes& data, const Bytes& packed, bool solid, int level,
                   zekw::CbcEncryptor* encryptor, Packed result) {
  if (!solid && packed.size() >= data.size()) {
    result.packedSize = out.writeData(data.data(), data.size(), encryptor);
    result.packedSize += out.finishData(encryptor);
    return result;
  }
  result.packedSize = out.writeData(packed.data(), packed.size(), encryptor);
  result.packedSize += out.finishData(encryptor);
  result.method = zekw::methodOfLevel(level);
  result.unpackVersion = zekw::LzUnpackVersion;
  return result;
}

// ---- script ----

Bytes readWholeFile(const fs::path& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(ToolFailed, "cannot open the " + what + " " + inQuotes(path) + ": " + errorText(errno));
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError(ToolFailed, "cannot read the " + what + " " + inQuotes(path) + ": " + errorText(errno));
  return data;
}

// The comment bytes: the file as it is (ANSI), or its text as UTF-16LE.
// For UTF-16 the file may be UTF-8 (with or without a byte-order mark) or
// UTF-16 with a byte-order mark.
Bytes scriptBytes(const std::string& file, bool utf16) {
  fs::path path = pathFromUtf8(file);
  if (statPath(path).kind == FileFacts::Folder) throw ToolError(ToolFailed, "the script " + inQuotes(file) + " is a folder");
  Bytes data = readWholeFile(path, "script");
  bool utf8Bom = data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  if (!utf16) {
    std::string text(data.begin(), data.end());
    std::u16string check;
    bool ascii = std::all_of(data.begin(), data.end(), [](uint8_t c) { return c < 0x80; });
    if (utf8Bom || (!ascii && zekw::utf8ToUtf16(text, &check)))
      warn("the script " + inQuotes(file) + " looks like UTF-8; it is stored byte for byte as ANSI text, "
           "give --script-utf16 to keep its characters");
    return data;
  }
  std::u16string wide;
  if (data.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
    bool big = data[0] == 0xFE;
    if (data.size() % 2 != 0) throw ToolError(ToolFailed, "the script " + inQuotes(file) + " is not whole UTF-16 text");
    for (size_t i = 2; i + 1 < data.size(); i += 2)
      wide.push_back(static_cast<char16_t>(big ? data[i] << 8 | data[i + 1] : data[i + 1] << 8 | data[i]));
  } else {
    std::string text(data.begin() + (utf8Bom ? 3 : 0), data.end());
    if (!zekw::utf8ToUtf16(text, &wide)) throw ToolError(ToolFailed, "the script " + inQuotes(file) + " is not valid UTF-8");
  }
  if (wide.find(u'\0') != std::u16string::npos)
    throw ToolError(ToolFailed, "the script " + inQuotes(file) + " holds a zero character, where a reader stops");
  Bytes out;
  for (char16_t u : wide) zekw::put16(out, u);
  return out;
}

// ---- module ----

Bytes moduleBytes(const std::string& file) {
  fs::path path = pathFromUtf8(file);
  FileFacts facts = statPath(path);
  if (facts.kind == FileFacts::Missing) throw ToolError(ToolFailed, "cannot find the module " + inQuotes(file) + ": " + facts.error);
  if (facts.kind != FileFacts::File) throw ToolError(ToolFailed, "the module " + inQuotes(file) + " is not a file");
  if (facts.size > kMaxModuleSize)
    throw ToolError(ToolFailed, "the module " + inQuotes(file) + " is too large (" + std::to_string(facts.size) +
                                    " bytes): the archive must start within the first " + std::to_string(kMaxModuleSize) +
                                    " bytes of the installer");
  Bytes data = readWholeFile(path, "module");
  if (!data.empty() && data.size() < 7) throw ToolError(ToolFailed, "the module " + inQuotes(file) + " is too small");
  Bytes marker = zekw::markerBytes();
  if (std::search(data.begin(), data.end(), marker.begin(), marker.end()) != data.end())
    throw ToolError(ToolFailed, "the module " + inQuotes(file) + " already holds an archive; give the bare module");
  if (data.size() < 2 || data[0] != 'M' || data[1] != 'Z')
    warn("the module " + inQuotes(file) + " does not look like a Windows program");
  return data;
}

// The message block of --translation FILE, checked against the module's
// string table and dialogs.
Bytes translationBlock(const std::string& file, const Bytes& module) {
  fs::path path = pathFromUtf8(file);
  if (statPath(path).kind == FileFacts::Folder) throw ToolError(ToolFailed, "the translation " + inQuotes(file) + " is a folder");
  Bytes source = readWholeFile(path, "translation");
  KnownTexts known = stringTableTexts();
  if (!addModuleDialogs(module, &known))
    warn("the module's dialogs could not be read; dialog entries of " + inQuotes(file) + " are not checked");
  Translation t = buildTranslation(std::string(source.begin(), source.end()), known);
  for (const std::string& w : t.warnings) warn("translation " + inQuotes(file) + ", " + w);
  if (!t.error.empty()) throw ToolError(ToolFailed, "translation " + inQuotes(file) + ", " + t.error);
  uint8_t marker[MessageBlockMarkerSize];
  buildMessageBlockMarker(marker);
  if (std::search(module.begin(), module.end(), marker, marker + sizeof(marker)) != module.end())
    throw ToolError(ToolFailed, "the module already holds a translation; give the bare module");
  if (module.size() + t.block.size() > kMaxModuleSize)
    throw ToolError(ToolFailed, "the module and its translation are too large: the archive must start within the first " +
                                    std::to_string(kMaxModuleSize) + " bytes of the installer");
  return std::move(t.block);
}

std::string humanSize(uint64_t n) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " bytes";
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) v /= 1024, ++u;
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", v, units[u]);
  return text;
}

// One salt for the headers and one for the data of an archive: a reader
// derives each key once (2^18 hash rounds) and takes every further item's
// key from its cache. ZEKPACK_TEST_SALT (16 hex digits) pins them for
// tests; releases never set it.
Bytes newSalt() {
  const char* pinned = std::getenv("ZEKPACK_TEST_SALT");
  if (pinned == nullptr || *pinned == 0) {
    try {
      return zekw::randomBytes(SaltSize);
    } catch (const std::exception& e) {
      throw ToolError(ToolFailed, e.what());
    }
  }
  std::string text = pinned;
  Bytes salt;
  for (size_t i = 0; i + 1 < text.size() && text.size() == 2 * SaltSize; i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end != 0) break;
    salt.push_back(static_cast<uint8_t>(v));
  }
  if (salt.size() != SaltSize) throw ToolError(ToolUsage, "ZEKPACK_TEST_SALT must be 16 hexadecimal digits");
  return salt;
}

// How the archive is encrypted, if at all.
struct Sealing {
  zekw::SecretString password;  // ANSI; empty: nothing is encrypted
  bool headers = false;
  bool keepInput = true;
  uint8_t version = zekw::CryptVersionNew;
  Bytes headerSalt, dataSalt;

  bool on() const { return !password.empty(); }
  Bytes header(const Bytes& plain) const {
    return headers ? zekw::encryptHeader(plain, password.c_str(), headerSalt, keepInput) : plain;
  }
  std::unique_ptr<zekw::CbcEncryptor> dataEncryptor() const {
    return on() ? std::make_unique<zekw::CbcEncryptor>(password.c_str(), dataSalt, keepInput) : nullptr;
  }
  // An encrypted item: the flag, the salt, and the unpack version that
  // selects the derivation.
  void mark(zekw::FileSpec& layout) const {
    layout.flags |= static_cast<uint16_t>(EncryptedData) | static_cast<uint16_t>(zekw::FlagSalt);
    layout.salt = dataSalt;
  }
};

// NTFS data read before anything is written, and whether an entry took it.
struct NtfsItem {
  std::string entry, stream;
  Bytes data;
  bool used = false;
};

std::vector<NtfsItem> readNtfsData(const CreateOptions& options, const std::vector<Entry>& entries) {
  std::vector<NtfsItem> items;
  if (options.ntfsFromFiles && !hasOwnNtfsData())
    warn("--ntfs: this system keeps no NTFS security or streams to read (zekpack.exe on Windows does)");
  for (const Entry& e : options.ntfsFromFiles && hasOwnNtfsData() ? entries : std::vector<Entry>{}) {
    std::string error;
    OwnNtfsData own = readOwnNtfsData(e.source, &error);
    if (!error.empty()) warn(error);
    if (!own.security.empty() && securityDescriptorIsValid(own.security.data(), own.security.size()))
      items.push_back({e.name, "", Bytes(own.security.begin(), own.security.end()), false});
    for (auto& [stream, content] : own.streams) {
      std::u16string name;
      if (!zekw::utf8ToUtf16(":" + stream, &name) ||
          !streamNameIsValid(reinterpret_cast<const wchar16*>(name.data()), name.size())) {
        warn("skipped the stream " + inQuotes(stream) + " of " + e.name + ": its name cannot be stored");
        continue;
      }
      items.push_back({e.name, stream, Bytes(content.begin(), content.end()), false});
    }
  }
  for (const CreateOptions::NtfsData& d : options.ntfs) {
    NtfsItem item;
    item.entry = d.entry;
    std::replace(item.entry.begin(), item.entry.end(), '\\', '/');
    while (item.entry.size() > 1 && item.entry.back() == '/') item.entry.pop_back();
    item.stream = d.stream;
    std::ifstream in(pathFromUtf8(d.file), std::ios::binary);
    if (!in) throw ToolError(ToolFailed, "cannot open " + inQuotes(d.file) + ": " + errorText(errno));
    item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (d.stream.empty()) {
      if (!securityDescriptorIsValid(item.data.data(), item.data.size()))
        throw ToolError(ToolUsage, inQuotes(d.file) + " is not a security descriptor in self-relative form");
    } else {
      std::u16string name;
      if (!zekw::utf8ToUtf16(":" + d.stream, &name) ||
          !streamNameIsValid(reinterpret_cast<const wchar16*>(name.data()), name.size()))
        throw ToolError(ToolUsage, "the stream name " + inQuotes(d.stream) +
                                       " is not valid (no separators, control characters or further colons)");
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The sub-blocks of one entry: stored, encrypted with the entry data.
void writeNtfsData(Output& out, const Sealing& seal, std::vector<NtfsItem>& items, const std::string& entry) {
  for (NtfsItem& item : items) {
    if (item.entry != entry) continue;
    item.used = true;
    zekw::FileSpec layout = zekw::subBlockSpec(item.stream.empty() ? "ACL" : "STM", item.data);
    if (!item.stream.empty()) {
      std::u16string name;
      zekw::utf8ToUtf16(":" + item.stream, &name);
      for (char16_t unit : name) {
        layout.subData.push_back(static_cast<uint8_t>(unit));
        layout.subData.push_back(static_cast<uint8_t>(unit >> 8));
      }
    }
    Bytes packed = item.data;
    if (seal.on() && !item.data.empty()) {
      seal.mark(layout);
      layout.unpackVersion = seal.version;
      packed = zekw::encryptData(item.data, seal.password.c_str(), seal.dataSalt, seal.keepInput);
      layout.packedSize = packed.size();
    }
    // Header and data stay together in one volume.
    Bytes block = seal.header(zekw::fileHeaderBytes(layout));
    block.insert(block.end(), packed.begin(), packed.end());
    out.writeBlock(block);
  }
}

}  // namespace

std::string defaultModule() {
  fs::path self = selfPath();
  if (self.empty()) return {};
  // Next to zekpack (a build folder, or zekpack.exe beside the module), then
  // where an install puts it (bin/ -> share/zekpack/).
  for (const fs::path& c : {self.parent_path() / "zeksfx.exe",
                            (self.parent_path() / pathFromUtf8(ZEK_MODULE_FROM_BIN) / "zeksfx.exe").lexically_normal()}) {
    std::string text;
    if (statPath(c).kind == FileFacts::File && pathToUtf8(c, &text)) return text;
  }
  return {};
}

int runCreate(const CreateOptions& options) {
  if (options.output.empty()) throw ToolError(ToolUsage, "create needs an output: -o FILE");
  if (options.inputs.empty()) throw ToolError(ToolUsage, "create needs files or folders to pack");
  if (options.scriptUtf16 && !options.script) throw ToolError(ToolUsage, "--script-utf16 needs --script FILE");
  if (options.numbered && options.volumeSize == 0) throw ToolError(ToolUsage, "--numbered needs --volume-size SIZE");
  checkSignOptions(options.sign);

  fs::path outputPath = pathFromUtf8(options.output);
  std::error_code ec;
  fs::path outputFull = fs::weakly_canonical(fs::absolute(outputPath, ec), ec);
  if (ec) throw ToolError(ToolFailed, "cannot use the output " + inQuotes(options.output) + ": " + ec.message());
  if (statPath(outputPath).kind == FileFacts::Folder)
    throw ToolError(ToolFailed, "the output " + inQuotes(options.output) + " is a folder");
  if (options.numbered) {
    // The installer counts the number in its own name on.
    std::string fileName;
    std::u16string wide;
    char narrow[MaxPathSize];
    if (!pathToUtf8(outputPath.filename(), &fileName) || !zekw::utf8ToUtf16(fileName, &wide) ||
        wide.size() >= MaxPathSize || !wideToAnsi(wide.c_str(), narrow, MaxPathSize) ||
        volumeNumberPosition(narrow) < 0)
      throw ToolError(ToolUsage, "--numbered needs a volume number in the output's name, such as setup.part1.exe");
  }
  if (options.solidStreams != 0 && !options.solid)
    throw ToolError(ToolUsage, "--solid-streams needs --solid");
  if (!options.directory.empty() && statPath(pathFromUtf8(options.directory)).kind != FileFacts::Folder)
    throw ToolError(ToolFailed, "cannot use " + inQuotes(options.directory) + " as the folder to pack from: not a folder");

  // What goes in, read before anything is written.
  Collector collector(options, outputFull);
  for (const std::string& input : options.inputs) collector.addInput(input);
  std::vector<Entry> entries = collector.sorted();
  if (options.solid && options.level > 0) groupByType(entries);

  std::string module;
  if (options.module) {
    module = *options.module;
  } else if (!options.noModule) {
    module = defaultModule();
    if (module.empty())
      warn("no module found next to zekpack; writing a plain archive (give --module FILE or --no-module)");
  }
  if (options.sign.requested() && module.empty())
    throw ToolError(ToolUsage, "--sign-cert needs the module: only an installer is a program that can be signed");
  Bytes moduleData = module.empty() ? Bytes{} : moduleBytes(module);
  std::vector<NtfsItem> ntfs = readNtfsData(options, entries);
  if (options.translation && moduleData.empty())
    throw ToolError(ToolUsage, "--translation needs the module: it translates the installer");
  Bytes messages = options.translation ? translationBlock(*options.translation, moduleData) : Bytes{};
  std::optional<Bytes> script;
  if (options.script) script = scriptBytes(*options.script, options.scriptUtf16);

  uint64_t totalBytes = 0;
  for (const Entry& e : entries) totalBytes += e.facts.kind == FileFacts::File ? e.facts.size : 0;

  if (options.encryptHeaders && options.password.empty())
    throw ToolError(ToolUsage, "--encrypt-headers needs a password (--password or --password-file FILE)");
  if (options.cryptVersion != zekw::CryptVersionNew && options.cryptVersion != zekw::CryptVersionOld)
    throw ToolError(ToolUsage, "the key derivation version is 29 or 36");
  Sealing seal;
  seal.password = options.password;
  seal.headers = options.encryptHeaders;
  seal.version = options.cryptVersion;
  seal.keepInput = options.cryptVersion >= zekw::CryptVersionNew;
  if (seal.on()) {
    seal.dataSalt = newSalt();
    seal.headerSalt = newSalt();
  }

  zekw::MainSpec mainSpec;
  if (options.solid && options.level > 0) mainSpec.flags |= Solid;
  if (seal.headers) {
    mainSpec.flags |= EncryptedHeaders | HasEncryptVersion;
    mainSpec.encryptVersion = seal.version;
  }
  VolumePlan plan;
  if (options.volumeSize != 0) {
    mainSpec.flags |= Volume;
    if (options.numbered) mainSpec.flags |= NewNumbering;
    plan.size = options.volumeSize;
    plan.numbered = options.numbered;
    plan.head = zekw::markerBytes();
    zekw::putBytes(plan.head, zekw::mainHeaderBytes(mainSpec));
    // Each end block carries its volume's number: a reader refuses a
    // volume of the set that is not the next one.
    plan.end = [&seal](uint16_t n, bool more) {
      zekw::EndSpec end;
      end.flags = static_cast<uint16_t>(HasVolumeNumber | (more ? NextVolume : 0));
      end.volumeNumber = n;
      return seal.header(zekw::endHeaderBytes(end));
    };
    plan.endSize = plan.end(0, true).size();
    // Room for the module, the archive's start and end, and a first entry.
    uint64_t least = moduleData.size() + messages.size() + plan.head.size() + plan.endSize + 1024;
    if (options.volumeSize < least)
      throw ToolError(ToolUsage, "--volume-size must be at least " + std::to_string(least) + " bytes" +
                                     (moduleData.empty() ? "" : " (the first volume holds the module)"));
  }

  ProgressLine progress(!options.quiet && stderrIsTerminal());
  TimeConverter times;
  Output out(outputPath, plan);
  out.write(moduleData);
  out.write(messages);
  out.write(zekw::markerBytes());
  out.write(zekw::mainHeaderBytes(mainSpec));
  // The first solid stream is packed here as the entries are written; the
  // later ones by threads of their own meanwhile.
  const int streams = solidStreamsFor(options, totalBytes);
  const std::vector<size_t> streamStarts = solidStreamStarts(entries, streams, totalBytes);
  std::unique_ptr<zekw::MixedStream> solidState;
  if (options.solid && options.level > 0) {
    const uint64_t firstBytes = fileBytes(entries, 0, streamStarts.empty() ? entries.size() : streamStarts[0]);
    solidState = std::make_unique<zekw::MixedStream>(options.level, options.ppm, firstBytes);
  }
  std::vector<std::unique_ptr<SolidStreamWorker>> workers;
  for (size_t s = 0; s < streamStarts.size(); ++s)
    workers.push_back(std::make_unique<SolidStreamWorker>(
        entries, streamStarts[s], s + 1 < streamStarts.size() ? streamStarts[s + 1] : entries.size(), options));
  bool solidStarted = false;
  size_t stream = 0;  // the solid stream of the entry at hand

  uint64_t doneBytes = 0;
  if (script) {
    std::string text(script->begin(), script->end());
    std::istringstream in(text);
    zekw::FileSpec layout = zekw::commentSpec(*script, options.scriptUtf16);
    // The script is encrypted only with the headers: an installer must
    // read it before anyone is asked for a password.
    if (seal.headers) seal.mark(layout);
    out.beginEntry(seal.header(zekw::fileHeaderBytes(layout)), !script->empty(), false);
    uint64_t ignored = 0;
    ProgressLine quiet(false);
    // The comment is compressed when that makes it smaller.
    std::unique_ptr<zekw::CbcEncryptor> encryptor = seal.headers ? seal.dataEncryptor() : nullptr;
    Packed packed = packData(in, out, script->size(), "script", quiet, ignored, 0, zekw::MaxLevel, nullptr, false,
                             zekw::PpmSettings{zekw::PpmUse::Never}, encryptor.get());
    layout.packedSize = packed.packedSize;
    layout.unpackedSize = packed.unpackedSize;
    layout.fileCrc = packed.crc;
    layout.method = packed.method;
    layout.unpackVersion = seal.headers ? seal.version : packed.unpackVersion;
    out.endEntry(layout, [&](const zekw::FileSpec& part) { return seal.header(zekw::fileHeaderBytes(part)); });
  }

  std::optional<FileTime> pinned;
  if (options.pinnedTime) pinned = static_cast<FileTime>(*options.pinnedTime * 10000000 + 116444736000000000LL);
  size_t files = 0, folders = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    const Entry& e = entries[index];
    if (stream < streamStarts.size() && index == streamStarts[stream]) {
      ++stream;
      solidStarted = false;
    }
    bool folder = e.facts.kind == FileFacts::Folder;
    std::string stored = e.name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    zekw::EncodedName name = zekw::encodeName(stored, options.nameForm);

    zekw::FileSpec layout;
    layout.type = zekw::FileType;
    layout.hostOs = zekw::HostWindows;
    layout.name = name.field;
    if (name.unicode) layout.flags |= zekw::FlagUnicodeName;
    if (folder) layout.flags |= zekw::FlagDirectory;
    layout.attributes = e.facts.attributes;
    layout.method = 0x30;
    layout.unpackVersion = kStoredVersion;

    // Times: the modification time always, creation and access times when
    // asked for and the system has them; a pinned time replaces each.
    const std::optional<FileTime> read[3] = {e.facts.modified, e.facts.created, e.facts.accessed};
    for (int i = 0; i < 3; ++i) {
      std::optional<FileTime> t = pinned ? pinned : read[i];
      if ((options.times & (1u << i)) != 0 && t) layout.ext[i] = zekw::extStampOf(times.stamp(*t));
    }
    if (!layout.ext[0].present) {  // a reader always takes a modification time
      FileStamp earliest;
      earliest.year = 1980, earliest.month = 1, earliest.day = 1;
      layout.ext[0] = zekw::extStampOf(earliest);
    }
    layout.dosTime = layout.ext[0].dosTime;
    layout.flags |= zekw::FlagExtTime;

    if (options.verbose) {
      progress.clear();
      writeOut(printable(e.name) + (folder ? "/" : "") + "\n");
    }
    if (folder) {
      ++folders;
      out.writeBlock(seal.header(zekw::fileHeaderBytes(layout)));
      writeNtfsData(out, seal, ntfs, e.name);
      continue;
    }
    // An empty file has no data to hide, and none that could tell a wrong
    // password (its CRC matches any): it is stored plain.
    bool sealed = seal.on() && e.facts.size > 0;
    if (sealed) seal.mark(layout);

    ++files;
    layout.forceLargeSizes = e.facts.size >= kLargeFrom;
    layout.packedSize = layout.unpackedSize = e.facts.size;
    out.beginEntry(seal.header(zekw::fileHeaderBytes(layout)), e.facts.size > 0);
    // Every file after the first of a solid stream continues it.
    if (solidState && solidStarted) layout.flags |= SolidFile;
    Packed packed;
    if (stream > 0) {
      Prepacked ahead = workers[stream - 1]->take();
      Packed known;
      known.unpackedSize = ahead.unpackedSize;
      known.crc = ahead.crc;
      doneBytes += ahead.unpackedSize;
      progress.show(doneBytes, totalBytes, e.name);
      packed = writePacked(out, {}, ahead.packed, true, options.level,
                           sealed ? seal.dataEncryptor().get() : nullptr, known);
    } else {
      // A later stream's thread has read its files itself.
      std::ifstream in(e.source, std::ios::binary);
      if (!in) throw ToolError(ToolFailed, "cannot open " + inQuotes(e.source) + ": " + errorText(errno));
      packed = packData(in, out, e.facts.size, e.name, progress, doneBytes, totalBytes, options.level,
                        solidState.get(), options.filters, options.ppm,
                        sealed ? seal.dataEncryptor().get() : nullptr);
    }
    solidStarted = solidState != nullptr;
    if (packed.unpackedSize != e.facts.size)
      throw ToolError(ToolFailed, inQuotes(e.source) + " changed while it was being packed");
    layout.packedSize = packed.packedSize;
    layout.unpackedSize = packed.unpackedSize;
    layout.fileCrc = packed.crc;
    layout.method = packed.method;
    // Both unpack versions decode alike; for an encrypted entry the version
    // also selects the key derivation.
    layout.unpackVersion = sealed ? seal.version : packed.unpackVersion;
    out.endEntry(layout, [&](const zekw::FileSpec& part) { return seal.header(zekw::fileHeaderBytes(part)); });
    writeNtfsData(out, seal, ntfs, e.name);
  }
  for (const NtfsItem& item : ntfs)
    if (!item.used) throw ToolError(ToolUsage, "no entry " + inQuotes(item.entry) + " for its NTFS data");
  std::function<void(const fs::path&)> sign;
  if (options.sign.requested()) sign = [&](const fs::path& file) { signInPlace(options.sign, file, options.output); };
  out.finish(plan.size != 0 ? plan.end(static_cast<uint16_t>(out.volumeCount() - 1), false)
                            : seal.header(zekw::endHeaderBytes({})),
             sign);
  uint64_t total = out.totalSize();
  progress.clear();
  times.report();
  if (stdoutIsTerminal() && !options.quiet)
    writeOut("zekpack: wrote " + options.output + " (" + (moduleData.empty() ? "archive" : "installer") + ", " +
             std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(folders) +
             (folders == 1 ? " folder, " : " folders, ") + humanSize(total) + (seal.on() ? ", encrypted" : "") +
             (options.sign.requested() ? ", signed" : "") +
             (out.volumeCount() > 1 ? ", " + std::to_string(out.volumeCount()) + " volumes" : "") + ")\n");
  return ToolOk;
}

}  // namespace zekpack
