// Writes archive blocks byte by byte. Every field can be set, and header
// CRCs are computed unless a test overrides them on purpose.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/timestamp.h"

namespace zekw {

using Bytes = std::vector<uint8_t>;

void put8(Bytes& out, uint32_t v);
void put16(Bytes& out, uint32_t v);
void put32(Bytes& out, uint32_t v);
void putBytes(Bytes& out, const Bytes& data);
void putBytes(Bytes& out, const std::string& data);

// The 7-byte marker.
Bytes markerBytes();

// Low 16 bits of the CRC-32 of bytes [2, end) of a header.
uint16_t headerCrc(const Bytes& header);

// Block types and the flags the writer sets itself.
enum : uint8_t { MainType = 0x73, FileType = 0x74, OldCommentType = 0x75, SubType = 0x7A, EndType = 0x7B };
enum : uint16_t {
  FlagLargeSizes = 0x0100,
  FlagUnicodeName = 0x0200,
  FlagSalt = 0x0400,
  FlagExtTime = 0x1000,
  FlagDirectory = 0x00E0,
  FlagLongBlock = 0x8000,
};
// Host systems: 0..2 keep DOS/Windows attributes, 3 and above do not.
enum : uint8_t { HostDos = 0, HostOs2 = 1, HostWindows = 2, HostUnix = 3 };

struct MainSpec {
  uint16_t flags = 0;
  uint16_t avPositionHigh = 0;
  uint32_t avPosition = 0;
  uint8_t encryptVersion = 0;    // written when flags has 0x0200
  Bytes oldComment;              // embedded old-style comment block (flag 0x0002)
  Bytes extra;                   // appended (covered by the CRC unless OldComment)
  std::optional<uint16_t> crc;   // override
  std::optional<uint16_t> size;  // override
};

// Extended time of one stamp: which of the four, the DOS time (not for the
// modification time), the extra second and fraction bytes.
struct ExtStamp {
  bool present = false;
  uint32_t dosTime = 0;
  bool extraSecond = false;
  uint32_t fraction = 0;  // 24 bits of 100 ns units
  int fractionBytes = 0;  // 0..3
};

struct FileSpec {
  uint32_t type = FileType;  // 0x74 file, 0x7A sub-block
  uint16_t flags = 0;
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint8_t hostOs = HostWindows;
  uint32_t fileCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 29;
  uint8_t method = 0x30;
  Bytes name;                    // the name field as stored
  uint32_t attributes = 0x20;
  Bytes subData;                 // sub-block data after the name
  Bytes salt;                    // 8 bytes when flag 0x0400
  ExtStamp ext[4];               // modified, created, accessed, archived (flag 0x1000)
  Bytes extra;                   // appended to the header (old file comment, padding)
  bool forceLargeSizes = false;  // write the high size words even for small sizes
  std::optional<uint16_t> crc;   // overrides
  std::optional<uint16_t> size;
  std::optional<uint16_t> nameSize;
  std::optional<uint16_t> crcEnd;  // CRC over [2, crcEnd) only (old file comment)
};

struct EndSpec {
  uint16_t flags = 0;
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
  Bytes extra;
  std::optional<uint16_t> crc;
  std::optional<uint16_t> size;
};

Bytes mainHeaderBytes(const MainSpec& layout);
// Sets LargeSizes when a size needs more than 32 bits (or forceLargeSizes).
Bytes fileHeaderBytes(const FileSpec& layout);
Bytes endHeaderBytes(const EndSpec& layout);
// A block of any type: common part, optional long-block data size, body.
// The caller chooses the flags (0x8000 is not added for dataSize).
Bytes rawBlock(uint8_t type, uint16_t flags, const Bytes& body, std::optional<uint32_t> dataSize = {});
// A block of an unknown type carrying data: flag 0x8000, the size, the data.
Bytes longBlock(uint8_t type, uint16_t flags, const Bytes& body, const Bytes& data);
// An old-style comment block: unpacked size (16), version, method, the
// comment's own CRC (16) and the text. Its header CRC covers the 13 bytes
// that a reader reads.
Bytes oldCommentBlock(const Bytes& text, uint8_t unpackVersion = 15, uint8_t method = 0x30);

// ---- names ----

// How an entry name is stored.
enum class NameForm {
  Plain,  // OEM bytes only (no UnicodeName flag)
  Utf8,   // UnicodeName, UTF-8 bytes with no zero inside
  Dual,   // UnicodeName, OEM name, a zero, the encoded UTF-16 form
};

struct EncodedName {
  Bytes field;
  bool unicode = false;  // UnicodeName must be set
};

// The name field for a UTF-8 path with "\" separators. An all-ASCII name is
// always plain; other names take `form` (Utf8 or Dual; Plain means Utf8).
EncodedName encodeName(const std::string& utf8Name, NameForm form);

// Dual-form name encoding: the OEM name, a zero, then the encoded units. The
// encoder chooses the opcodes: runs equal to the OEM bytes (opcode 3),
// single bytes (0), units under the most common high byte (1), others (2).
Bytes encodeDualName(const std::string& oemName, const std::u16string& wide);

// One opcode of the encoded form, written exactly as given: op 0 and 1 take
// a, op 2 takes a (low) and b (high), op 3 takes a (the count byte n) and,
// when n has bit 7 set, b (the added byte c).
struct DualOp {
  int op;
  uint8_t a = 0;
  uint8_t b = 0;
};
Bytes encodeDualOps(const std::string& oemName, uint8_t high, const std::vector<DualOp>& ops);

// The OEM name the writer puts in front of a dual form: ASCII kept, every
// other UTF-16 unit becomes "_".
std::string dualOemName(const std::u16string& wide);

// UTF-8 <-> UTF-16. False on malformed input (bad sequences, surrogates
// encoded in UTF-8, unpaired surrogates).
bool utf8ToUtf16(const std::string& in, std::u16string* out);
bool utf16ToUtf8(const std::u16string& in, std::string* out);

// ---- times ----

// DOS date-time of a calendar stamp (even seconds; 0 for an unset stamp).
uint32_t dosTimeOf(const FileStamp& stamp);
// The extended-time entry that gives back `stamp` to 100 ns: DOS time, the
// odd second and the fraction in the fewest bytes.
ExtStamp extStampOf(const FileStamp& stamp);

// ---- sub-blocks ----

// A stored sub-block of type `name` (such as "CMT") whose data follows the
// header as packed data; `subFlags` go to the attributes field.
FileSpec subBlockSpec(const std::string& name, const Bytes& data, uint32_t subFlags = 0);
// The archive comment: ANSI bytes, or UTF-16LE text with bit 0 set.
FileSpec commentSpec(const Bytes& text, bool utf16);

// The standard archive writer used by the tests.
class ArchiveBuilder {
 public:
  Bytes out;
  explicit ArchiveBuilder(const MainSpec& main = {}) {
    out = markerBytes();
    putBytes(out, mainHeaderBytes(main));
  }
  void add(const Bytes& block) { putBytes(out, block); }
  void file(const FileSpec& layout, const Bytes& data) {
    putBytes(out, fileHeaderBytes(layout));
    putBytes(out, data);
  }
  void comment(const Bytes& text, bool utf16 = false) { file(commentSpec(text, utf16), text); }
  void end(const EndSpec& layout = {}) { putBytes(out, endHeaderBytes(layout)); }
};

// A stored file entry for the given name (UTF-8) and data.
FileSpec storedFile(const std::string& utf8Name, const Bytes& data, uint32_t dosTime = 0x5A8C6000);

}  // namespace zekw
