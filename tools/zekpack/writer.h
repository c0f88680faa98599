// Writes archive blocks byte by byte. Every field can be set, and header
// CRCs are computed unless a test overrides them on purpose.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct MainSpec {
  uint16_t flags = 0;
  uint16_t avPositionHigh = 0;
  uint32_t avPosition = 0;
  uint8_t encryptVersion = 0;    // written when flags has 0x0200
  Bytes oldComment;              // embedded old-style comment (flag 0x0002)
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
  uint32_t type = 0x74;  // 0x74 file, 0x7A sub-block
  uint16_t flags = 0;
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint8_t hostOs = 2;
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
  std::optional<uint16_t> crc;   // overrides
  std::optional<uint16_t> size;
  std::optional<uint16_t> nameSize;
};

struct EndSpec {
  uint16_t flags = 0;
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
  std::optional<uint16_t> crc;
};

Bytes mainHeaderBytes(const MainSpec& spec);
Bytes fileHeaderBytes(const FileSpec& spec);  // sets LargeSizes when needed
Bytes endHeaderBytes(const EndSpec& spec);
// A block of any type: common part, body, optional long-block data size.
Bytes rawBlock(uint8_t type, uint16_t flags, const Bytes& body, std::optional<uint32_t> dataSize = {});

// Dual-form name encoding: the OEM name, a zero, then the encoded units.
Bytes encodeDualName(const std::string& oemName, const std::u16string& wide);

// The standard archive writer used by zekpack and the tests.
class ArchiveBuilder {
 public:
  Bytes out;
  explicit ArchiveBuilder(const MainSpec& main = {}) {
    out = markerBytes();
    putBytes(out, mainHeaderBytes(main));
  }
  void add(const Bytes& block) { putBytes(out, block); }
  void file(const FileSpec& spec, const Bytes& data) {
    putBytes(out, fileHeaderBytes(spec));
    putBytes(out, data);
  }
  void end(const EndSpec& spec = {}) { putBytes(out, endHeaderBytes(spec)); }
};

// A stored file entry for the given name (UTF-8) and data.
FileSpec storedFile(const std::string& utf8Name, const Bytes& data, uint32_t dosTime = 0x5A8C6000);

}  // namespace zekw
