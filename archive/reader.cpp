/*
 * Reads archive block headers through DiskFile, decrypting them when the archive encrypts its
 * headers. HeaderBytes gathers one header's bytes and hands them out as little-endian fields,
 * yielding zeros once they run out. readBlock fills it and parses the block into mainHeader,
 * fileHeader, subHeader or endHeader. It also sets blockStart and blockEnd, which skipToNextBlock
 * seeks to. verifyArchive must run first: it finds the marker, the data end before any signature
 * and the main header, then scans the sub blocks after it. findBlock and findNamedBlock loop
 * readBlock and skipToNextBlock.
 */
#include "archive/reader.h"

#include <cstring>

#include "archive/signature.h"
#include "platform/crc32.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/hooks.h"
#include "run/messages.h"
#include "run/prompts.h"

// ---- HeaderBytes ----

void HeaderBytes::read(size_t n) {
  // Without a cipher the bytes go straight in. The zero fill keeps the tail of a short read at 0,
  // and readBytes_ counts only what arrived.
  if (cipher_ == nullptr) {
    if (n == 0) return;
    size_t at = data_.size();
    data_.grow(n);
    std::memset(data_.data() + at, 0, n);
    int got = reader_.read(data_.data() + at, static_cast<int>(n));
    if (got > 0) {
      readBytes_ += static_cast<size_t>(got);
      fileBytes_ += static_cast<size_t>(got);
    }
    return;
  }
  // Encrypted headers come in 16-byte blocks, so only the part of n not yet decrypted is read,
  // rounded up to 16. Example: with 9 bytes pending and n = 20, 11 are missing, so 16 are read.
  // readBytes_ grows by 20, and 5 stay pending for the next call.
  size_t pending = data_.size() - readBytes_;
  if (n > pending) {
    size_t shortfall = (n - pending + 15) & ~static_cast<size_t>(15);
    size_t at = data_.size();
    data_.grow(shortfall);
    std::memset(data_.data() + at, 0, shortfall);
    int got = reader_.read(data_.data() + at, static_cast<int>(shortfall));
    if (got > 0) {
      fileBytes_ += static_cast<size_t>(got);
      cipher_->decryptBlocks(data_.data() + at, shortfall);
      // When the read fails, readBytes_ stays put, so the take calls treat those bytes as absent.
      readBytes_ += n;
    }
  } else {
    readBytes_ += n;
  }
}

// Each take returns 0, and leaves readPos_ unchanged, when fewer bytes remain than it needs.
uint32_t HeaderBytes::take8() {
  if (!has(1)) return 0;
  return data_[readPos_++];
}

uint32_t HeaderBytes::take16() {
  if (!has(2)) return 0;
  uint32_t v = data_[readPos_] | (data_[readPos_ + 1] << 8);
  readPos_ += 2;
  return v;
}

uint32_t HeaderBytes::take32() {
  if (!has(4)) return 0;
  const uint8_t* p = data_.data() + readPos_;
  readPos_ += 4;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void HeaderBytes::takeBytes(void* destination, size_t n) {
  if (n == 0) return;
  if (!has(n)) {
    std::memset(destination, 0, n);
    return;
  }
  std::memcpy(destination, data_.data() + readPos_, n);
  readPos_ += n;
}

// Covers the header after its first two bytes, its own CRC field. partial stops at the bytes taken
// so far; readBlock uses it for headers flagged OldFileComment. The result is the raw running CRC,
// which readBlock inverts and cuts to 16 bits; three bytes or fewer give the initial value.
uint32_t HeaderBytes::crcOfBytes(bool partial) const {
  if (readBytes_ <= 2) return 0xFFFFFFFFu;
  size_t end = partial ? readPos_ : readBytes_;
  if (end > readBytes_) end = readBytes_;
  if (end <= 2) return 0xFFFFFFFFu;
  return crc32Update(0xFFFFFFFFu, data_.data() + 2, end - 2);
}

// ---- ArchiveReader ----

ArchiveReader::ArchiveReader(char* password) : password_(password != nullptr ? password : ownPassword_) {}

ArchiveReader::~ArchiveReader() {
  wipeSecret(ownPassword_, sizeof(ownPassword_));
  close();
}

bool ArchiveReader::open(const char* name, const wchar16* wideName) {
  if (!openReporting(name, wideName)) return false;
  // verifyArchive(false) refuses a damaged main header; on any failure the file is closed again.
  if (verifyArchive(false)) return true;
  reportError(name, getMessageText(MsgUnknownFormat));
  close();
  return false;
}

bool ArchiveReader::verifyArchiveOrStop(bool acceptDamaged) {
  if (verifyArchive(acceptDamaged)) return true;
  reportError(this->name(), getMessageText(MsgUnknownFormat));
  errorReporter.exit(ExitFatal);
}

bool ArchiveReader::findMarker() {
  uint8_t expected[MarkerSize];
  buildMarker(expected);
  // A plain archive matches the bytes read at its start. Otherwise up to MarkerSearchBuffer-16
  // bytes are searched, from just past those bytes, and the marker is read again at the found
  // offset. This leaves the file positioned right after the marker.
  if (std::memcmp(marker, expected, MarkerSize) == 0) return true;
  GrowArray<uint8_t> buffer(MarkerSearchBuffer);
  int64_t start = tell();
  int got = read(buffer.data(), MarkerSearchBuffer - 16);
  bool found = false;
  for (int i = 0; got >= MarkerSize && i <= got - MarkerSize; ++i) {
    if (buffer[i] == expected[0] && std::memcmp(buffer.data() + i, expected, MarkerSize) == 0) {
      archiveOffset = static_cast<uint64_t>(start + i);
      found = true;
      break;
    }
  }
  if (!found) return false;
  seek(static_cast<int64_t>(archiveOffset), SeekBegin);
  return read(marker, MarkerSize) == MarkerSize;
}

void ArchiveReader::findDataEnd() {
  // Cleared first, so a file without a usable table leaves readBlock with no limit.
  dataEnd = 0;
  PositionGuard guard(*this);
  GrowArray<uint8_t> head(CertificateHeadSize);
  if (!seek(0, SeekBegin)) return;
  int got = read(head.data(), static_cast<int>(CertificateHeadSize));
  CertificateTable table;
  // A table before the archive belongs to a module signed on its own, with
  // the archive appended later: the archive then runs to the file's end.
  if (got > 0 && certificateTable(head.data(), static_cast<size_t>(got), static_cast<uint64_t>(length()), &table) &&
      table.offset > archiveOffset)
    dataEnd = table.offset;
}

bool ArchiveReader::verifyArchive(bool acceptDamaged) {
  encryptedHeaders = false;
  // The first MarkerSize bytes are the marker candidate that findMarker checks or searches on
  // from.
  if (read(marker, MarkerSize) != MarkerSize) return false;
  archiveOffset = 0;
  if (!findMarker()) return false;
  findDataEnd();
  // This first block is the main header; readBlock leaves its computed CRC in lastHeaderCrc for
  // the comparison below.
  if (readBlock() == 0) return false;
  skipToNextBlock();
  if (mainHeader.crc != lastHeaderCrc) {
    reportError(name(), getMessageText(MsgArchiveHeaderCorrupt));
    if (!acceptDamaged) return false;
    errorReporter.setExitCode(ExitWarning);  // read on, but the run is not a clean one
  }
  isVolume = (mainHeader.flags & Volume) != 0;
  isSolid = (mainHeader.flags & Solid) != 0;
  hasComment = (mainHeader.flags & OldComment) != 0;
  encryptedHeaders = (mainHeader.flags & EncryptedHeaders) != 0;
  // An encryption version above 36 is refused with a warning exit code, not a fatal one.
  if (mainHeader.encryptVersion > 36) {
    errorReporter.setExitCode(ExitWarning);
    return false;
  }
  {
    PositionGuard guard(*this);
    // Sub blocks right after the main header are scanned for one named CMT. blockStart and
    // blockEnd are restored afterwards so they still describe the main header.
    uint64_t savedStart = blockStart, savedEnd = blockEnd;
    while (readBlock() != 0 && lastBlockType == SubBlock) {
      if (std::strcmp(subHeader.name, "CMT") == 0) hasComment = true;
      skipToNextBlock();
    }
    blockStart = savedStart;
    blockEnd = savedEnd;
  }
  return true;
}

// Returns 0, which every caller of readBlock takes as no further block.
size_t ArchiveReader::damaged(int exitCode) {
  reportError(name(), getMessageText(MsgHeaderCorrupt), "???");
  damagedHeader = true;
  errorReporter.setExitCode(exitCode);
  return 0;
}

// mode holds four 4-bit fields, from the top: modified, created, accessed, archived. In each
// field, bit 3 marks the time present, bit 2 adds one second, and bits 0-1 count fraction bytes,
// which fill the fraction from its high byte down. The modified time keeps the fixed header's DOS
// time; the others read their own first. Example: m = 0xB gives fraction = b0 | b1<<8 | b2<<16.
void ArchiveReader::decodeExtTime(HeaderBytes& bytes, FileHeader& record) {
  uint32_t mode = bytes.take16();
  FileStamp* stamps[4] = {&record.modified, &record.created, &record.accessed, &record.archived};
  for (int i = 0; i < 4; ++i) {
    uint32_t m = (mode >> (4 * (3 - i))) & 0xF;
    if ((m & 0x8) == 0) continue;
    FileStamp& stamp = *stamps[i];
    if (i > 0) stamp.unpackDosTime(bytes.take32());
    if (m & 0x4) ++stamp.second;
    uint32_t fraction = 0;
    int count = static_cast<int>(m & 0x3);
    for (int j = 0; j < count; ++j) fraction |= bytes.take8() << (8 * (j + 3 - count));
    stamp.fraction = static_cast<int>(fraction);
  }
}

void ArchiveReader::readFileHeader(HeaderBytes& bytes, FileHeader& record, bool isSub) {
  static_cast<BlockHeader&>(record) = block;
  // The fixed fields are read in their on-disk order; any read past the header's bytes gives 0.
  record.packedSize = bytes.take32();
  record.unpackedSize = bytes.take32();
  record.hostOs = static_cast<uint8_t>(bytes.take8());
  record.fileCrc = bytes.take32();
  record.dosTime = bytes.take32();
  record.unpackVersion = static_cast<uint8_t>(bytes.take8());
  record.method = static_cast<uint8_t>(bytes.take8());
  record.nameSize = static_cast<uint16_t>(bytes.take16());
  record.attributes = bytes.take32();
  if (record.flags & LargeSizes) {
    record.packedSizeHigh = bytes.take32();
    record.unpackedSizeHigh = bytes.take32();
  } else {
    record.packedSizeHigh = record.unpackedSizeHigh = 0;
    // Without LargeSizes, an unpacked size of 0xFFFFFFFF is stored as 0x7FFFFFFF00000000.
    if (record.unpackedSize == 0xFFFFFFFFu) {
      record.unpackedSize = 0;
      record.unpackedSizeHigh = 0x7FFFFFFF;
    }
  }
  record.packedSize64 = (static_cast<uint64_t>(record.packedSizeHigh) << 32) | record.packedSize;
  record.unpackedSize64 = (static_cast<uint64_t>(record.unpackedSizeHigh) << 32) | record.unpackedSize;

  // At most MaxNameField bytes are taken, and the field is kept zero-terminated for decodeName's
  // strlen. The narrow name is cut to MaxPathSize-1.
  uint8_t field[MaxNameField + 1];
  size_t fieldSize = record.nameSize < MaxNameField ? record.nameSize : MaxNameField;
  bytes.takeBytes(field, fieldSize);
  field[fieldSize] = 0;
  size_t copy = fieldSize < MaxPathSize - 1 ? fieldSize : MaxPathSize - 1;
  std::memcpy(record.name, field, copy);
  record.name[copy] = 0;

  if (isSub) {
    // In a sub block, what the header holds beyond the fixed part, the name and any salt is its
    // data; a remainder of zero or less leaves none.
    int dataSize = static_cast<int>(record.size) - static_cast<int>(record.nameSize) - FileHeaderFixedSize;
    if (record.flags & HasSalt) dataSize -= SaltSize;
    if (dataSize > 0) {
      record.blockData.resize(static_cast<size_t>(dataSize));
      bytes.takeBytes(record.blockData.data(), static_cast<size_t>(dataSize));
    } else {
      record.blockData.resize(0);
    }
    record.wideName[0] = 0;
  } else {
    decodeName(record, field, fieldSize);
    normaliseName(record);
  }
  if (record.flags & HasSalt) bytes.takeBytes(record.salt, SaltSize);
  record.modified.unpackDosTime(record.dosTime);
  record.created.reset();
  record.accessed.reset();
  record.archived.reset();
  if (record.flags & ExtTime) decodeExtTime(bytes, record);
}

size_t ArchiveReader::readBlock() {
  blockStart = static_cast<uint64_t>(tell());
  if (dataEnd != 0 && (blockStart >= dataEnd || onlyPaddingBeforeDataEnd())) {
    // The signature follows: the archive ends here, or it lost its end
    // block, or the last block claimed more than there is.
    if (blockStart > dataEnd || blockEnd > dataEnd) {
      reportError(name(), getMessageText(MsgUnexpectedEnd));
      errorReporter.setExitCode(ExitWarning);
    }
    return 0;
  }
  // Only blocks at least EncryptedHeadersFrom bytes past the archive start are decrypted. Each
  // such block begins with a salt of its own, from which the key is set.
  bool decrypt = encryptedHeaders && blockStart >= archiveOffset + EncryptedHeadersFrom;
  if (decrypt) {
    if (read(blockSalt, SaltSize) != SaltSize) return 0;
    char* password = password_;
    // An empty password is asked for; a refusal closes the file and ends the run.
    if (password[0] == 0) {
      if (!askPassword(2, name(), password, MaxPasswordSize)) {
        close();
        errorReporter.exit(ExitUserBreak);
      }
    }
    headerCipher.setKey(password, blockSalt, mainHeader.encryptVersion >= 36, false);
  }
  HeaderBytes bytes(*this, decrypt ? &headerCipher : nullptr);

  bytes.read(BlockHeaderSize);
  // Nothing read means the end of the file. This is reported only when the previous block claimed
  // to reach past it.
  if (bytes.readBytes() == 0) {
    int64_t fileLength = length();
    if (fileLength >= 0 && (blockStart > static_cast<uint64_t>(fileLength) ||
                            blockEnd > static_cast<uint64_t>(fileLength))) {
      reportError(name(), getMessageText(MsgUnexpectedEnd));
      errorReporter.setExitCode(ExitWarning);
    }
    return 0;
  }
  block.crc = static_cast<uint16_t>(bytes.take16());
  block.type = bytes.take8();
  block.flags = static_cast<uint16_t>(bytes.take16());
  block.size = static_cast<uint16_t>(bytes.take16());
  // A size smaller than the common fields cannot be a header.
  if (block.size < BlockHeaderSize) return damaged(ExitCrc);

  // Old comment blocks, and main headers flagged OldComment, are read only 6 bytes past the common
  // fields. The rest is passed over through blockEnd.
  if (block.type == OldCommentBlock || (block.type == MainBlock && (block.flags & OldComment)))
    bytes.read(6);
  else
    bytes.read(block.size - BlockHeaderSize);

  // addChecked sums into blockEnd and reports overflow. File and sub blocks add their packed data,
  // and unknown LongBlock blocks add a 32-bit size. Example: a block at 100 with size 40 and 1000
  // packed bytes gives blockEnd 1140.
  bool overflow = !addChecked(blockStart, block.size, &blockEnd);
  bool entryCrcFailed = false;
  switch (block.type) {
    case MainBlock:
      static_cast<BlockHeader&>(mainHeader) = block;
      mainHeader.avPositionHigh = static_cast<uint16_t>(bytes.take16());
      mainHeader.avPosition = bytes.take32();
      mainHeader.encryptVersion = (block.flags & HasEncryptVersion) ? static_cast<uint8_t>(bytes.take8()) : 0;
      break;
    case FileBlock:
    case SubBlock: {
      bool isSub = block.type == SubBlock;
      FileHeader& record = isSub ? subHeader : fileHeader;
      readFileHeader(bytes, record, isSub);
      overflow = overflow || !addChecked(blockEnd, record.packedSize64, &blockEnd);
      uint32_t crc = bytes.crcOfBytes((record.flags & OldFileComment) != 0);
      // Reported after the decryption check below: when that fails, a wrong
      // password explains both.
      entryCrcFailed = static_cast<uint16_t>(~crc) != record.crc;
      break;
    }
    case EndArchiveBlock:
      static_cast<BlockHeader&>(endHeader) = block;
      endHeader.archiveDataCrc = (block.flags & HasDataCrc) ? bytes.take32() : 0;
      endHeader.volumeNumber = (block.flags & HasVolumeNumber) ? static_cast<uint16_t>(bytes.take16()) : 0;
      break;
    default:
      if (block.flags & LongBlock) overflow = overflow || !addChecked(blockEnd, bytes.take32(), &blockEnd);
      break;
  }
  // verifyArchive compares this value with the main header's stored CRC.
  lastHeaderCrc = static_cast<uint16_t>(~bytes.crcOfBytes(false));
  lastBlockType = block.type;

  if (decrypt) {
    // In the file, an encrypted header takes whole 16-byte blocks plus its salt. Both are added so
    // that skipToNextBlock lands on the next block. Example: 23 header bytes in 32 read give 9
    // bytes of padding.
    uint64_t padding = bytes.fileBytes() > bytes.readBytes() ? bytes.fileBytes() - bytes.readBytes() : 0;
    overflow = overflow || !addChecked(blockEnd, padding + SaltSize, &blockEnd);
    if (block.crc != lastHeaderCrc) {
      // An end block with ReservedSpace is still accepted on a CRC mismatch when the 7 bytes
      // before the current position are all zero.
      bool reserved = block.type == EndArchiveBlock && (block.flags & ReservedSpace) && reservedSpaceIsZero();
      if (!reserved) {
        reportError(name(), getMessageText(MsgEncryptedCrcFailed), name());
        close();
        damagedHeader = true;
        errorReporter.setExitCode(ExitCrc);
        return 0;
      }
    }
  }
  if (entryCrcFailed) {
    FileHeader& record = block.type == SubBlock ? subHeader : fileHeader;
    if (block.type == SubBlock) {
      size_t len = std::strlen(record.name);
      copyBounded(record.name + len, "- ???", sizeof(record.name) - len);
    }
    damagedHeader = true;
    errorReporter.setExitCode(ExitWarning);
    reportError(name(), getMessageText(MsgHeaderCorrupt), oemToAnsiTemp(record.name));
  }
  if (overflow || blockEnd <= blockStart) return damaged(ExitCrc);
  // Header bytes read, without the padding of encryption.
  return bytes.readBytes();
}

bool ArchiveReader::onlyPaddingBeforeDataEnd() {
  // The table starts at a multiple of 8, after up to 7 zero bytes; no
  // block fits there, and a block never has type zero.
  if (blockStart >= dataEnd || dataEnd - blockStart >= 8) return false;
  PositionGuard guard(*this);
  uint8_t bytes[8] = {};
  int size = static_cast<int>(dataEnd - blockStart);
  if (read(bytes, size) != size) return false;
  for (int i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Reads back the 7 bytes before the current position; a failed seek counts as not zero.
bool ArchiveReader::reservedSpaceIsZero() {
  PositionGuard guard(*this);
  if (!seek(-7, SeekCurrent)) return false;
  for (int i = 0; i < 7; ++i)
    if (readByte() != 0) return false;
  return true;
}

// Returns the size of the first block of the given type from the current position. It returns 0 at
// a read failure or at an end block, unless the end block is the type asked for. Every 128 blocks
// the interaction polls messages.
size_t ArchiveReader::findBlock(uint32_t type) {
  for (unsigned count = 1;; ++count) {
    size_t size = readBlock();
    if (size == 0) return 0;
    if (lastBlockType == type) return size;
    if (lastBlockType == EndArchiveBlock) return 0;
    if (count % 128 == 0) interaction().pollMessages();
    skipToNextBlock();
  }
}

// Matches only sub blocks by name, and stops at the first end block or read failure.
size_t ArchiveReader::findNamedBlock(const char* blockName) {
  for (;;) {
    size_t size = readBlock();
    if (size == 0 || lastBlockType == EndArchiveBlock) return 0;
    if (lastBlockType == SubBlock && std::strcmp(subHeader.name, blockName) == 0) return size;
    skipToNextBlock();
  }
}
