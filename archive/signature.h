// The certificate table of a signed Windows program: Authenticode puts the
// signature at the end of the file, after the module and the archive, and
// the program's optional header records where it starts.
#pragma once
#include "platform/types.h"

// Bytes a caller reads from the file's start for certificateTable(): the
// DOS header, the PE header and the optional header's data directories.
constexpr size_t CertificateHeadSize = 4096;

struct CertificateTable {
  uint64_t offset = 0;  // file offset of the table: where the signed data ends
  uint32_t size = 0;
};

// Finds the table from the first bytes of a file (head, up to
// CertificateHeadSize) and the file's length. A table counts only when it
// lies wholly inside the file; anything else (no program, no table, an
// entry pointing elsewhere) gives false.
bool certificateTable(const uint8_t* head, size_t headSize, uint64_t fileLength, CertificateTable* out);
