/*
 * Builds archive blocks as little-endian byte vectors. Each header starts with a 7-byte common
 * part from common(): CRC at offset 0, type at 2, flags at 3 and size at 5. The type-specific
 * builders append their fields after it, and finish() must run last to patch the size and CRC. The
 * spec flags decide which optional fields are written, and the optional overrides let a header
 * carry a size, CRC or name length that disagrees with its bytes.
 */
#include "tools/zekpack/writer.h"

#include "platform/crc32.h"

namespace zekw {

// Little-endian with truncation: put32(0x11223344) appends 44 33 22 11, and put8 keeps only the
// low byte of v.
void put8(Bytes& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void put16(Bytes& out, uint32_t v) {
  put8(out, v);
  put8(out, v >> 8);
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v);
  put16(out, v >> 16);
}
void putBytes(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }
void putBytes(Bytes& out, const std::string& data) { out.insert(out.end(), data.begin(), data.end()); }

Bytes markerBytes() { return Bytes{'Z', 'e', 'k', '!', 0x1A, 0x07, 0x00}; }

uint16_t headerCrc(const Bytes& header) {
  // The two CRC bytes themselves are left out, so the header must hold at least 2 bytes.
  return static_cast<uint16_t>(crc32Of(header.data() + 2, header.size() - 2));
}

namespace {

// Fills in size and CRC of a header whose common part is at the start.
void finish(Bytes& h, std::optional<uint16_t> size, std::optional<uint16_t> crc, size_t crcEnd = 0) {
  // Without an override, the size is the whole header length cut to 16 bits.
  uint16_t s = size ? *size : static_cast<uint16_t>(h.size());
  h[5] = static_cast<uint8_t>(s);
  h[6] = static_cast<uint8_t>(s >> 8);
  uint16_t c;
  if (crc) {
    c = *crc;
  } else {
    // A crcEnd of 0 means the whole header; any other value limits the CRC to bytes [2, crcEnd).
    size_t end = crcEnd != 0 ? crcEnd : h.size();
    c = static_cast<uint16_t>(crc32Of(h.data() + 2, end - 2));
  }
  h[0] = static_cast<uint8_t>(c);
  h[1] = static_cast<uint8_t>(c >> 8);
}

Bytes common(uint8_t type, uint16_t flags) {
  Bytes h;
  put16(h, 0);
  put8(h, type);
  put16(h, flags);
  put16(h, 0);
  return h;
}

}  // namespace

Bytes mainHeaderBytes(const MainSpec& spec) {
  Bytes h = common(0x73, spec.flags);
  put16(h, spec.avPositionHigh);
  put32(h, spec.avPosition);
  size_t crcEnd = 0;
  // With 0x0002 the comment is written but stays out of the CRC, which covers only bytes [2, 13).
  // The 0x0200 encryption byte is then not written even if that flag is set.
  if (spec.flags & 0x0002) {
    crcEnd = h.size();  // the reader reads only 6 bytes after the common part
    putBytes(h, spec.oldComment);
  } else if (spec.flags & 0x0200) {
    put8(h, spec.encryptVersion);
  }
  finish(h, spec.size, spec.crc, crcEnd);
  return h;
}

Bytes fileHeaderBytes(const FileSpec& spec) {
  uint16_t flags = spec.flags;
  // A size above 32 bits forces 0x0100 whatever spec.flags says, and the high halves then follow
  // the attributes.
  bool large = spec.packedSize > 0xFFFFFFFFu || spec.unpackedSize > 0xFFFFFFFFu;
  if (large) flags |= 0x0100;
  Bytes h = common(static_cast<uint8_t>(spec.type), flags);
  put32(h, static_cast<uint32_t>(spec.packedSize));
  put32(h, static_cast<uint32_t>(spec.unpackedSize));
  put8(h, spec.hostOs);
  put32(h, spec.fileCrc);
  put32(h, spec.dosTime);
  put8(h, spec.unpackVersion);
  put8(h, spec.method);
  put16(h, spec.nameSize ? *spec.nameSize : static_cast<uint16_t>(spec.name.size()));
  put32(h, spec.attributes);
  if (flags & 0x0100) {
    put32(h, static_cast<uint32_t>(spec.packedSize >> 32));
    put32(h, static_cast<uint32_t>(spec.unpackedSize >> 32));
  }
  putBytes(h, spec.name);
  putBytes(h, spec.subData);
  if (flags & 0x0400) {
    // A short salt is zero-padded and a long one is cut, so exactly 8 bytes are written.
    Bytes salt = spec.salt;
    salt.resize(8, 0);
    putBytes(h, salt);
  }
  if (flags & 0x1000) {
    uint32_t mode = 0;
    for (int i = 0; i < 4; ++i) {
      const ExtStamp& e = spec.ext[i];
      if (!e.present) continue;
      // Each stamp gets one nibble: 8 for present, 4 for the extra second, and the fraction byte
      // count in the low 2 bits. Stamp 0 takes the top nibble, so a modified stamp with an extra
      // second and 2 fraction bytes gives 0xE000.
      uint32_t m = 0x8 | (e.extraSecond ? 0x4 : 0) | static_cast<uint32_t>(e.fractionBytes & 3);
      mode |= m << (4 * (3 - i));
    }
    put16(h, mode);
    for (int i = 0; i < 4; ++i) {
      const ExtStamp& e = spec.ext[i];
      if (!e.present) continue;
      // The modification stamp uses the header's own dosTime, so only the other three write one.
      if (i > 0) put32(h, e.dosTime);
      int count = e.fractionBytes & 3;
      // The top count bytes of the 24-bit fraction are written low to high. For count 2 the shifts
      // are 8 and 16, so byte 0 is dropped.
      for (int j = 0; j < count; ++j) put8(h, e.fraction >> (8 * (j + 3 - count)));
    }
  }
  putBytes(h, spec.extra);
  finish(h, spec.size, spec.crc);
  return h;
}

Bytes endHeaderBytes(const EndSpec& spec) {
  Bytes h = common(0x7B, spec.flags);
  if (spec.flags & 0x0002) put32(h, spec.dataCrc);
  if (spec.flags & 0x0008) put16(h, spec.volumeNumber);
  // Here only the CRC can be overridden; the size is always the real length.
  finish(h, {}, spec.crc);
  return h;
}

Bytes rawBlock(uint8_t type, uint16_t flags, const Bytes& body, std::optional<uint32_t> dataSize) {
  Bytes h = common(type, flags);
  // The data size sits straight after the common part, before the body.
  if (dataSize) put32(h, *dataSize);
  putBytes(h, body);
  finish(h, {}, {});
  return h;
}

Bytes encodeDualName(const std::string& oemName, const std::u16string& wide) {
  Bytes out(oemName.begin(), oemName.end());
  out.push_back(0);
  // Pick the most common high byte among non-ASCII units.
  uint8_t high = 0;
  // Uses the high byte of the first unit above 0xFF, or 0 when there is none.
  for (char16_t u : wide)
    if (u > 0xFF) {
      high = static_cast<uint8_t>(u >> 8);
      break;
    }
  out.push_back(high);
  size_t i = 0;
  while (i < wide.size()) {
    size_t flagAt = out.size();
    out.push_back(0);
    uint8_t flagByte = 0;
    // Each flag byte holds four 2-bit opcodes, the first in the top bits, and slots past the end
    // pad with opcode 0. So "ab" matching the OEM name gives flag 0xC0 followed by the byte 0.
    for (int slot = 0; slot < 4; ++slot) {
      uint32_t op;
      if (i >= wide.size()) {
        op = 0;
        flagByte = static_cast<uint8_t>(flagByte << 2);
        continue;
      }
      // Run of units equal to the OEM bytes at the same positions: opcode 3.
      size_t run = 0;
      // The run is capped at 129 so that run-2 fits in one byte.
      while (i + run < wide.size() && i + run < oemName.size() &&
             wide[i + run] == static_cast<uint8_t>(oemName[i + run]) && run < 129)
        ++run;
      char16_t u = wide[i];
      // A single matching unit falls through to the per-unit cases.
      if (run >= 2) {
        op = 3;
        out.push_back(static_cast<uint8_t>(run - 2));
        i += run;
      } else if (u <= 0xFF) {
        op = 0;
        out.push_back(static_cast<uint8_t>(u));
        ++i;
      } else if ((u >> 8) == high) {
        op = 1;
        out.push_back(static_cast<uint8_t>(u));
        ++i;
      } else {
        op = 2;
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
        ++i;
      }
      flagByte = static_cast<uint8_t>((flagByte << 2) | op);
    }
    out[flagAt] = flagByte;
  }
  return out;
}

FileSpec storedFile(const std::string& utf8Name, const Bytes& data, uint32_t dosTime) {
  FileSpec spec;
  // Both sizes are the data length; the method stays the FileSpec default.
  spec.packedSize = spec.unpackedSize = data.size();
  spec.fileCrc = crc32Of(data.data(), data.size());
  spec.dosTime = dosTime;
  spec.unpackVersion = 20;
  spec.name.assign(utf8Name.begin(), utf8Name.end());
  bool ascii = true;
  for (unsigned char c : utf8Name)
    if (c >= 0x80) ascii = false;
  // Any byte of 0x80 or above in the raw UTF-8 name sets 0x0200.
  if (!ascii) spec.flags |= 0x0200;
  return spec;
}

}  // namespace zekw
