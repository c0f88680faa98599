/*
 * Turns a file header's raw name field into its narrow and wide names, then normalises them.
 * decodeName acts only when UnicodeName is set. If the field's zero-terminated length equals
 * nameSize, the field is UTF-8. Otherwise a narrow name, a zero and a packed wide form follow.
 * UnicodeName is cleared when no wide name results. normaliseName, run after it, sets directory
 * flags and attributes and turns every '/' into '\'.
 */
#include <cstring>

#include "archive/headers.h"
#include "platform/text.h"

void decodeName(FileHeader& header, const uint8_t* field, size_t bytesRead) {
  if ((header.flags & UnicodeName) == 0) {
    header.wideName[0] = 0;
    return;
  }
  size_t plain = std::strlen(reinterpret_cast<const char*>(field));
  if (plain == header.nameSize) {
    decodeUtf8(reinterpret_cast<const char*>(field), header.wideName, MaxPathSize - 1);
    wideToAnsi(header.wideName, header.name, MaxPathSize);
    ansiToOem(header.name, header.name);
  } else {
    // The encoded form after the zero; bytes past what was read count as 0.
    // It ends with the name bytes that were read, whatever the size says.
    const uint8_t* encoded = field + plain + 1;
    size_t available = bytesRead > plain + 1 ? bytesRead - plain - 1 : 0;
    size_t encodedSize = header.nameSize - plain - 1;
    if (encodedSize > available) encodedSize = available;
    auto in = [&](size_t i) -> uint8_t { return i < available ? encoded[i] : 0; };
    auto fieldByte = [&](size_t k) -> uint8_t { return k < bytesRead ? field[k] : 0; };
    uint8_t high = in(0);
    size_t pos = 1, out = 0;
    unsigned flagByte = 0, flagBits = 0;
    wchar16* w = header.wideName;
    while (pos < encodedSize && out < MaxPathSize) {
      if (flagBits == 0) {
        flagByte = in(pos++);
        flagBits = 8;
      }
      // The flag byte is used from its top, two bits per character step. Value 0 takes one byte.
      // Value 1 puts a byte under the shared high byte. Value 2 takes a little-endian pair. Value
      // 3 copies a run from the narrow name's bytes at the same output position.
      switch (flagByte >> 6) {
        case 0:
          w[out++] = in(pos++);
          break;
        case 1:
          w[out++] = static_cast<wchar16>(high * 256 + in(pos++));
          break;
        case 2:
          w[out++] = static_cast<wchar16>(in(pos) + in(pos + 1) * 256);
          pos += 2;
          break;
        default: {
          uint8_t n = in(pos++);
          if (n & 0x80) {
            uint8_t c = in(pos++);
            // Example: n = 0x81, c = 2, high = 4. This gives three characters, each 4*256 plus the
            // narrow byte at that position plus 2, wrapped within one byte.
            for (unsigned k = (n & 0x7F) + 2; k > 0 && out < MaxPathSize; --k, ++out)
              w[out] = static_cast<wchar16>(high * 256 + static_cast<uint8_t>(fieldByte(out) + c));
          } else {
            for (unsigned k = n + 2u; k > 0 && out < MaxPathSize; --k, ++out) w[out] = fieldByte(out);
          }
          break;
        }
      }
      flagByte = (flagByte << 2) & 0xFF;
      flagBits -= 2;
    }
    if (out >= MaxPathSize) out = MaxPathSize - 1;
    w[out] = 0;
  }
  if (header.wideName[0] == 0) header.flags = static_cast<uint16_t>(header.flags & ~UnicodeName);
}

void normaliseName(FileHeader& header) {
  if (header.unpackVersion < 20 && (header.attributes & 0x10) != 0)
    header.flags = static_cast<uint16_t>(header.flags | DirectoryMask);
  if (header.hostOs >= 6) header.attributes = header.isDirectory() ? 0x10 : 0x20;
  for (char* p = header.name; *p != 0; p = charNext(p))
    if (*p == '/') *p = '\\';
  for (wchar16* p = header.wideName; *p != 0; ++p)
    if (*p == '/') *p = '\\';
}
