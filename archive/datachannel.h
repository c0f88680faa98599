// Between an archive entry and whoever unpacks it: packed bytes come in
// from the archive (decrypted when needed), unpacked bytes go out to a file,
// to memory or nowhere, with their CRC-32.
#pragma once
#include "crypt/cipher.h"
#include "platform/types.h"
#include "unpack/bytestreams.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

class DataChannel : public ByteSource, public ByteSink {
 public:
  DataChannel() { reset(); }
  ~DataChannel() override = default;

  void reset();
  void attachFiles(ArchiveReader* source, DiskFile* destination);
  void setMemoryTarget(uint8_t* address, uint32_t size);
  void prepareDecryption(int version, const char* password, const uint8_t* salt, bool versionFlag);
  // Reads up to count packed bytes; -1 on a read error or a failed volume switch.
  int readPacked(uint8_t* buffer, int count) override;
  void writeUnpacked(const uint8_t* address, size_t count) override;

  bool memoryTarget;
  uint8_t* memoryOut;
  uint32_t memoryOutLeft;
  const uint8_t* lastWriteAddress;
  size_t lastWriteSize;
  uint64_t packedLeft;
  bool reportsProgress;
  bool discardOutput;
  bool noCrc;
  ArchiveReader* sourceArchive;
  DiskFile* outputFile;
  FileHeader* header;
  CipherState cipher;
  char command;
  bool splitAfter;
  bool stopped;
  uint64_t archiveLength;
  uint64_t packedRead;
  uint64_t unpackedWritten;
  uint32_t unpackedCrc;
  uint32_t packedDataCrc;
  int decryptionVersion;
};
