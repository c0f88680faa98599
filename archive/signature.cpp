#include "archive/signature.h"

namespace {

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

bool certificateTable(const uint8_t* head, size_t headSize, uint64_t fileLength, CertificateTable* out) {
  if (headSize < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  uint64_t pe = le32(head + 0x3C);
  // The signature "PE\0\0", the file header (20 bytes), the optional
  // header's magic; PE32 has 96 bytes before its data directories, PE32+ 112.
  if (pe + 24 + 2 > headSize) return false;
  const uint8_t* p = head + pe;
  if (p[0] != 'P' || p[1] != 'E' || p[2] != 0 || p[3] != 0) return false;
  uint32_t magic = le16(p + 24);
  uint64_t directories = pe + 24 + (magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0);
  if (directories == pe + 24) return false;
  uint64_t count = le32(head + directories - 4);  // NumberOfRvaAndSizes
  // The certificate table is data directory 4, of 8 bytes each.
  if (count < 5 || directories + 5 * 8 > headSize) return false;
  uint64_t offset = le32(head + directories + 4 * 8);
  uint32_t size = le32(head + directories + 4 * 8 + 4);
  if (offset == 0 || size == 0 || offset + size > fileLength) return false;
  out->offset = offset;
  out->size = size;
  return true;
}
