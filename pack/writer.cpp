/*
 * Builds the byte images of archive headers and blocks, and converts names and time stamps into
 * the forms those headers carry. Every header starts with a seven-byte common part from common():
 * CRC, type, flags, size. The body is appended after it, and finish() then writes the size and CRC
 * back into the front. Spec helpers such as storedFile fill a FileSpec, which fileHeaderBytes
 * turns into bytes. Names pass through encodeName, which leaves ASCII as it is and sends other
 * names to UTF-8 or to the dual OEM-plus-ops form.
 */
#include "pack/writer.h"

#include <map>

#include "platform/crc32.h"

namespace zekw {

// Multi-byte values are written least significant byte first, so put32(out, 0x11223344) appends 44
// 33 22 11.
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

// The CRC skips the first two bytes, because they are the CRC field itself; only the low 16 bits
// of the CRC-32 are kept.
uint16_t headerCrc(const Bytes& header) {
  return static_cast<uint16_t>(crc32Of(header.data() + 2, header.size() - 2));
}

namespace {

// Fills in size and CRC of a header whose common part is at the start.
void finish(Bytes& h, std::optional<uint16_t> size, std::optional<uint16_t> crc, size_t crcEnd = 0) {
  // A given size or crc is written as it stands, even when it does not match the bytes. crcEnd
  // limits the CRC to the header's fixed part, and zero or a value past the end means the whole
  // header.
  uint16_t s = size ? *size : static_cast<uint16_t>(h.size());
  h[5] = static_cast<uint8_t>(s);
  h[6] = static_cast<uint8_t>(s >> 8);
  uint16_t c;
  if (crc) {
    c = *crc;
  } else {
    size_t end = crcEnd != 0 && crcEnd <= h.size() ? crcEnd : h.size();
    c = static_cast<uint16_t>(crc32Of(h.data() + 2, end - 2));
  }
  h[0] = static_cast<uint8_t>(c);
  h[1] = static_cast<uint8_t>(c >> 8);
}

// Layout: bytes 0-1 CRC, byte 2 type, bytes 3-4 flags, bytes 5-6 size. The zero CRC and size are
// placeholders that finish() overwrites.
Bytes common(uint8_t type, uint16_t flags) {
  Bytes h;
  put16(h, 0);
  put8(h, type);
  put16(h, flags);
  put16(h, 0);
  return h;
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

Bytes mainHeaderBytes(const MainSpec& layout) {
  Bytes h = common(MainType, layout.flags);
  put16(h, layout.avPositionHigh);
  put32(h, layout.avPosition);
  size_t crcEnd = 0;
  // Only one of these two fields is written; the comment flag wins when both are set.
  if (layout.flags & 0x0002) {
    crcEnd = h.size();  // a reader reads only 6 bytes after the common part
    putBytes(h, layout.oldComment);
  } else if (layout.flags & 0x0200) {
    put8(h, layout.encryptVersion);
  }
  putBytes(h, layout.extra);
  finish(h, layout.size, layout.crc, crcEnd);
  return h;
}

Bytes fileHeaderBytes(const FileSpec& layout) {
  uint16_t flags = layout.flags;
  // The high halves go after the attributes, so a header without the flag keeps its fixed layout.
  bool large = layout.forceLargeSizes || layout.packedSize > 0xFFFFFFFFu || layout.unpackedSize > 0xFFFFFFFFu;
  if (large) flags |= FlagLargeSizes;
  Bytes h = common(static_cast<uint8_t>(layout.type), flags);
  put32(h, static_cast<uint32_t>(layout.packedSize));
  put32(h, static_cast<uint32_t>(layout.unpackedSize));
  put8(h, layout.hostOs);
  put32(h, layout.fileCrc);
  put32(h, layout.dosTime);
  put8(h, layout.unpackVersion);
  put8(h, layout.method);
  put16(h, layout.nameSize ? *layout.nameSize : static_cast<uint16_t>(layout.name.size()));
  put32(h, layout.attributes);
  if (flags & FlagLargeSizes) {
    put32(h, static_cast<uint32_t>(layout.packedSize >> 32));
    put32(h, static_cast<uint32_t>(layout.unpackedSize >> 32));
  }
  putBytes(h, layout.name);
  putBytes(h, layout.subData);
  if (flags & FlagSalt) {
    // The salt is zero-padded or cut to exactly 8 bytes.
    Bytes salt = layout.salt;
    salt.resize(8, 0);
    putBytes(h, salt);
  }
  if (flags & FlagExtTime) {
    uint32_t mode = 0;
    for (int i = 0; i < 4; ++i) {
      const ExtStamp& e = layout.ext[i];
      if (!e.present) continue;
      // Each present stamp gets a nibble: 0x8 present, 0x4 odd second, and the low two bits the
      // count of fraction bytes. The first stamp takes the top nibble, so a first stamp alone with
      // an odd second and one fraction byte gives 0xD000.
      uint32_t m = 0x8 | (e.extraSecond ? 0x4 : 0) | static_cast<uint32_t>(e.fractionBytes & 3);
      mode |= m << (4 * (3 - i));
    }
    put16(h, mode);
    for (int i = 0; i < 4; ++i) {
      const ExtStamp& e = layout.ext[i];
      if (!e.present) continue;
      // The first stamp has no DOS time of its own, since it reuses the header's dosTime.
      if (i > 0) put32(h, e.dosTime);
      int count = e.fractionBytes & 3;
      // Writes the top count bytes of the 24-bit fraction, low byte first. For fraction 0x123400
      // and count 2, the shifts are 8 and then 16, giving 0x34 then 0x12.
      for (int j = 0; j < count; ++j) put8(h, e.fraction >> (8 * (j + 3 - count)));
    }
  }
  putBytes(h, layout.extra);
  finish(h, layout.size, layout.crc, layout.crcEnd ? *layout.crcEnd : 0);
  return h;
}

Bytes endHeaderBytes(const EndSpec& layout) {
  Bytes h = common(EndType, layout.flags);
  if (layout.flags & 0x0002) put32(h, layout.dataCrc);
  if (layout.flags & 0x0008) put16(h, layout.volumeNumber);
  putBytes(h, layout.extra);
  finish(h, layout.size, layout.crc);
  return h;
}

Bytes rawBlock(uint8_t type, uint16_t flags, const Bytes& body, std::optional<uint32_t> dataSize) {
  Bytes h = common(type, flags);
  if (dataSize) put32(h, *dataSize);
  putBytes(h, body);
  // The size covers the header only: longBlock appends data after finish(), outside both the size
  // and the CRC.
  finish(h, {}, {});
  return h;
}

Bytes longBlock(uint8_t type, uint16_t flags, const Bytes& body, const Bytes& data) {
  Bytes h = rawBlock(type, static_cast<uint16_t>(flags | FlagLongBlock), body, static_cast<uint32_t>(data.size()));
  putBytes(h, data);
  return h;
}

Bytes oldCommentBlock(const Bytes& text, uint8_t unpackVersion, uint8_t method) {
  Bytes h = common(OldCommentType, 0);
  put16(h, static_cast<uint32_t>(text.size()));
  put8(h, unpackVersion);
  put8(h, method);
  // The text's own check is the low half of its CRC-32. The header CRC stops before the text, but
  // the size written by finish() includes it.
  put16(h, crc32Of(text.data(), text.size()) & 0xFFFF);
  size_t crcEnd = h.size();
  putBytes(h, text);
  finish(h, {}, {}, crcEnd);
  return h;
}

// ---- names ----

bool utf8ToUtf16(const std::string& in, std::u16string* out) {
  out->clear();
  const auto* s = reinterpret_cast<const uint8_t*>(in.data());
  size_t n = in.size();
  for (size_t i = 0; i < n;) {
    uint32_t b = s[i], cp;
    size_t len;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F, len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, len = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is rejected. Lead bytes 0xC0, 0xC1 and 0xF5 and
    // above fail in the branch before this.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0x3D above 0xD800 and 0x200
    // above 0xDC00, that is D83D DE00.
    if (cp >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

bool utf16ToUtf8(const std::u16string& in, std::string* out) {
  // On false, out holds what was converted before the bad unit.
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp < 0xDC00) {
      // A high surrogate must be followed by a low one, and a low surrogate on its own is rejected
      // below.
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] >= 0xE000) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      return false;
    }
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

std::string dualOemName(const std::u16string& wide) {
  // One byte per unit keeps the OEM bytes at the positions of their units,
  // so ASCII runs after a surrogate pair still copy with opcode 3.
  std::string out;
  // A surrogate pair becomes two underscores.
  for (char16_t u : wide) out += u < 0x80 ? static_cast<char>(u) : '_';
  return out;
}

// After the OEM name, a zero and the shared high byte come groups of up to four ops. Each group is
// preceded by a flag byte holding two bits per op, first op in the top bits. Slots past the end
// count as op 0 and add no bytes.
Bytes encodeDualOps(const std::string& oemName, uint8_t high, const std::vector<DualOp>& ops) {
  Bytes out(oemName.begin(), oemName.end());
  out.push_back(0);
  out.push_back(high);
  for (size_t i = 0; i < ops.size(); i += 4) {
    size_t flagAt = out.size();
    out.push_back(0);
    uint8_t flagByte = 0;
    for (size_t slot = 0; slot < 4; ++slot) {
      int op = 0;
      if (i + slot < ops.size()) {
        const DualOp& d = ops[i + slot];
        op = d.op & 3;
        out.push_back(d.a);
        // Opcode 2 carries the high byte. Opcode 3 carries a second byte only when its count has
        // bit 7 set, which encodeDualName never produces, because it limits the count to 127.
        if (op == 2 || (op == 3 && (d.a & 0x80))) out.push_back(d.b);
      }
      flagByte = static_cast<uint8_t>((flagByte << 2) | op);
    }
    out[flagAt] = flagByte;
  }
  return out;
}

Bytes encodeDualName(const std::string& oemName, const std::u16string& wide) {
  // The high byte shared by most units above 0xFF (the lowest on a tie).
  std::map<uint8_t, size_t> highCount;
  for (char16_t u : wide)
    if (u > 0xFF) ++highCount[static_cast<uint8_t>(u >> 8)];
  uint8_t high = 0;
  size_t best = 0;
  // The map iterates keys in ascending order and the test is strict, so the lowest high byte wins
  // a tie. With no unit above 0xFF, high stays 0.
  for (auto [h, n] : highCount)
    if (n > best) high = h, best = n;

  std::vector<DualOp> ops;
  size_t i = 0;
  while (i < wide.size()) {
    // Units equal to the OEM bytes at the same positions: opcode 3, 2..129 units.
    size_t run = 0;
    // Only the positions where both strings still have units can match. ASCII units equal their
    // OEM bytes, so runs of ASCII turn into copies.
    while (i + run < wide.size() && i + run < oemName.size() && run < 129 &&
           wide[i + run] == static_cast<uint8_t>(oemName[i + run]))
      ++run;
    char16_t u = wide[i];
    // A single matching unit is cheaper as opcode 0 than as a copy.
    if (run >= 2) {
      ops.push_back({3, static_cast<uint8_t>(run - 2)});
      i += run;
    } else if (u <= 0xFF) {
      ops.push_back({0, static_cast<uint8_t>(u)});
      ++i;
    } else if ((u >> 8) == high) {
      ops.push_back({1, static_cast<uint8_t>(u)});
      ++i;
    } else {
      ops.push_back({2, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
      ++i;
    }
  }
  return encodeDualOps(oemName, high, ops);
}

EncodedName encodeName(const std::string& utf8Name, NameForm form) {
  EncodedName result;
  // ASCII names are stored as they are, without the Unicode mark.
  if (isAscii(utf8Name)) {
    result.field.assign(utf8Name.begin(), utf8Name.end());
    return result;
  }
  result.unicode = true;
  if (form == NameForm::Dual) {
    std::u16string wide;
    utf8ToUtf16(utf8Name, &wide);
    result.field = encodeDualName(dualOemName(wide), wide);
  } else {
    result.field.assign(utf8Name.begin(), utf8Name.end());
  }
  return result;
}

// ---- times ----

uint32_t dosTimeOf(const FileStamp& stamp) {
  if (!stamp.isSet()) return 0;
  FileStamp even = stamp;
  // DOS time counts seconds in pairs; extStampOf keeps the odd second separately.
  even.second &= ~1;
  return even.packDosTime();
}

ExtStamp extStampOf(const FileStamp& stamp) {
  ExtStamp e;
  if (!stamp.isSet()) return e;
  e.present = true;
  e.dosTime = dosTimeOf(stamp);
  e.extraSecond = (stamp.second & 1) != 0;
  e.fraction = static_cast<uint32_t>(stamp.fraction) & 0xFFFFFF;
  // Counts the fraction bytes needed from the top. 0x120000 needs 1 byte, 0x123400 needs 2,
  // 0x123456 needs 3, and zero needs none.
  e.fractionBytes = e.fraction == 0 ? 0 : (e.fraction & 0xFFFF) == 0 ? 1 : (e.fraction & 0xFF) == 0 ? 2 : 3;
  return e;
}

// ---- sub-blocks ----

FileSpec subBlockSpec(const std::string& name, const Bytes& data, uint32_t subFlags) {
  FileSpec layout;
  layout.type = SubType;
  // Sub-block data is stored as it is, so both sizes are the data length and the CRC covers the
  // data.
  layout.packedSize = layout.unpackedSize = data.size();
  layout.fileCrc = crc32Of(data.data(), data.size());
  layout.dosTime = 0;
  layout.unpackVersion = 29;
  layout.method = 0x30;
  layout.name.assign(name.begin(), name.end());
  layout.attributes = subFlags;
  return layout;
}

// The attribute flag 1 marks comment text in UTF-16.
FileSpec commentSpec(const Bytes& text, bool utf16) { return subBlockSpec("CMT", text, utf16 ? 1 : 0); }

FileSpec storedFile(const std::string& utf8Name, const Bytes& data, uint32_t dosTime) {
  FileSpec layout;
  layout.packedSize = layout.unpackedSize = data.size();
  layout.fileCrc = crc32Of(data.data(), data.size());
  layout.dosTime = dosTime;
  layout.unpackVersion = 20;
  EncodedName name = encodeName(utf8Name, NameForm::Utf8);
  layout.name = name.field;
  // Only non-ASCII names are marked as Unicode, since encodeName returns ASCII unchanged.
  if (name.unicode) layout.flags |= FlagUnicodeName;
  return layout;
}

}  // namespace zekw
