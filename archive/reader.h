// Opens a file, finds the archive in it and reads one block header at a
// time into the record of its type.
#pragma once
#include "archive/headers.h"
#include "crypt/cipher.h"
#include "platform/diskfile.h"

class ArchiveReader;

// The bytes of one header, decrypted when the headers are encrypted.
class HeaderBytes {
 public:
  HeaderBytes(ArchiveReader& reader, CipherState* cipher) : reader_(reader), cipher_(cipher) {}
  void read(size_t n);
  uint32_t take8();
  uint32_t take16();
  uint32_t take32();
  void takeBytes(void* destination, size_t n);
  uint32_t crcOfBytes(bool partial) const;
  size_t readBytes() const { return readBytes_; }
  size_t fileBytes() const { return fileBytes_; }

 private:
  bool has(size_t n) const { return readPos_ <= readBytes_ && readBytes_ - readPos_ >= n; }
  ArchiveReader& reader_;
  CipherState* cipher_;
  GrowArray<uint8_t> data_;
  size_t readBytes_ = 0;
  size_t readPos_ = 0;
  size_t fileBytes_ = 0;  // bytes taken from the file, padding included
};

class ArchiveReader : public DiskFile {
 public:
  // password: a buffer of MaxPasswordSize bytes with the password in force,
  // filled from the prompt when encrypted headers need one and it is empty;
  // null: the reader keeps one of its own.
  explicit ArchiveReader(char* password = nullptr);
  ~ArchiveReader() override;

  bool open(const char* name, const wchar16* wideName);
  bool verifyArchive(bool acceptDamaged);
  bool verifyArchiveOrStop(bool acceptDamaged);
  size_t readBlock();
  void skipToNextBlock() { seek(static_cast<int64_t>(blockEnd), SeekBegin); }
  size_t findBlock(uint32_t type);
  size_t findNamedBlock(const char* name);

  char* password() { return password_; }

  CipherState headerCipher;
  uint8_t blockSalt[SaltSize] = {};
  uint8_t marker[MarkerSize] = {};
  MainHeader mainHeader;
  FileHeader fileHeader;
  FileHeader subHeader;
  EndArchiveHeader endHeader;
  BlockHeader block;
  uint32_t lastBlockType = 0;
  uint64_t blockStart = 0;
  uint64_t blockEnd = 0;
  uint64_t archiveOffset = 0;
  // Where the archive's data ends in a signed installer: the start of the
  // certificate table after it (0: at the end of the file). What follows
  // is the signature, never a block.
  uint64_t dataEnd = 0;
  bool isVolume = false;
  bool isSolid = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  bool damagedHeader = false;
  uint16_t lastHeaderCrc = 0;

 private:
  bool findMarker();
  void findDataEnd();
  bool onlyPaddingBeforeDataEnd();
  size_t damaged(int exitCode);
  void readFileHeader(HeaderBytes& bytes, FileHeader& record, bool isSub);
  void decodeExtTime(HeaderBytes& bytes, FileHeader& record);
  bool reservedSpaceIsZero();

  char* password_;
  char ownPassword_[MaxPasswordSize] = {};
};
