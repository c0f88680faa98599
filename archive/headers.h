// In-memory records of the archive's block headers.
#pragma once
#include "archive/format.h"
#include "platform/growarray.h"
#include "platform/timestamp.h"

struct BlockHeader {
  uint16_t crc = 0;
  uint32_t type = 0;
  uint16_t flags = 0;
  uint16_t size = 0;
};

// type and size start with the main block's values.
struct MainHeader : BlockHeader {
  MainHeader() {
    type = MainBlock;
    size = MainHeaderSize;
  }
  uint16_t avPositionHigh = 0;
  uint32_t avPosition = 0;
  uint8_t encryptVersion = 0;
};

struct FileHeader : BlockHeader {
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t packedSizeHigh = 0;
  uint32_t unpackedSizeHigh = 0;
  // The name buffers have a fixed MaxPathSize length.
  char name[MaxPathSize] = {};
  wchar16 wideName[MaxPathSize] = {};
  GrowArray<uint8_t> blockData;
  uint8_t salt[SaltSize] = {};
  FileStamp modified, created, accessed, archived;
  uint64_t packedSize64 = 0;
  uint64_t unpackedSize64 = 0;

  // An entry is a directory only when all bits of DirectoryMask are set, as with flags 0x00E0.
  bool isDirectory() const { return (flags & DirectoryMask) == DirectoryMask; }
  // Attribute bit 0x08 is tested only for hostOs values up to 2.
  bool isLabel() const { return hostOs <= 2 && (attributes & 0x08) != 0; }
  void mapAttributes() {
    // For hostOs above 2, the stored attributes are replaced with 0x10 for a directory and 0x20
    // otherwise, so flags must already be read.
    if (hostOs > 2) attributes = isDirectory() ? 0x10 : 0x20;
  }
};

struct EndArchiveHeader : BlockHeader {
  uint32_t archiveDataCrc = 0;
  uint16_t volumeNumber = 0;
};

// Name forms, extended times and attributes of a file header.
void decodeName(FileHeader& header, const uint8_t* field, size_t bytesRead);
void normaliseName(FileHeader& header);
