/*
 * Carries one entry's bytes between the archive and a decoder. readPacked reads at most packedLeft
 * bytes, keeps a CRC of packed data for split entries, switches volumes when the data goes on, and
 * decrypts. writeUnpacked sends output to memory, a file or nowhere, and counts it and its CRC-32.
 * Callers set packedLeft, splitAfter and header after reset and before the first read.
 */
#include "archive/datachannel.h"

#include <cstring>

#include "archive/reader.h"
#include "archive/volumes.h"
#include "platform/crc32.h"
#include "run/hooks.h"
#include "run/messages.h"

void DataChannel::reset() {
  memoryTarget = false;
  memoryOut = nullptr;
  memoryOutLeft = 0;
  lastWriteAddress = nullptr;
  lastWriteSize = 0;
  packedLeft = 0;
  reportsProgress = true;
  discardOutput = false;
  noCrc = false;
  sourceArchive = nullptr;
  outputFile = nullptr;
  header = nullptr;
  command = 0;
  splitAfter = false;
  stopped = false;
  archiveLength = 0;
  packedRead = 0;
  unpackedWritten = 0;
  // Both CRCs start at all ones, and the reader inverts the final value.
  unpackedCrc = 0xFFFFFFFFu;
  packedDataCrc = 0xFFFFFFFFu;
  decryptionVersion = 0;
}

void DataChannel::attachFiles(ArchiveReader* source, DiskFile* destination) {
  // A null argument keeps the earlier attachment.
  if (source != nullptr) sourceArchive = source;
  if (destination != nullptr) outputFile = destination;
}

// Once set, memory output takes precedence over any attached file.
void DataChannel::setMemoryTarget(uint8_t* address, uint32_t size) {
  memoryTarget = true;
  memoryOut = address;
  memoryOutLeft = size;
}

void DataChannel::prepareDecryption(int version, const char* password, const uint8_t* salt, bool versionFlag) {
  // A null or empty password turns decryption off.
  decryptionVersion = password != nullptr && *password != 0 ? version : 0;
  // There is no cipher for older items: the key of a previous item must
  // not be used for one.
  if (decryptionVersion != 0 && version < 29) cipher.wipe();
  if (decryptionVersion != 0) cipher.setKey(password, salt, versionFlag, version < 29);
}

int DataChannel::readPacked(uint8_t* buffer, int count) {
  int total = 0;
  bool failed = false;
  uint8_t* at = buffer;
  while (count > 0) {
    // At packedLeft zero, step is zero and nothing is read, so the call returns 0 unless a volume
    // switch follows.
    int step = static_cast<uint64_t>(count) < packedLeft ? count : static_cast<int>(packedLeft);
    if (sourceArchive == nullptr || !sourceArchive->isOpen()) return -1;
    int got = step > 0 ? sourceArchive->read(at, step) : 0;
    if (got < 0) {
      failed = true;
      break;
    }
    // Without an explicit header, the reader's current file header decides whether packedDataCrc
    // is kept.
    const FileHeader& h = header != nullptr ? *header : sourceArchive->fileHeader;
    if (h.flags & SplitAfter) packedDataCrc = crc32Update(packedDataCrc, at, static_cast<size_t>(got));
    packedRead += static_cast<uint64_t>(got);
    total += got;
    at += got;
    count -= got;
    packedLeft -= static_cast<uint64_t>(got);
    if (packedLeft == 0 && splitAfter) {
      // The entry's data goes on in the next volume.
      if (!switchToNextVolume(*sourceArchive, this, command)) {
        stopped = true;
        return -1;
      }
      // After a successful switch, reading goes on to fill the rest of the buffer from the next
      // volume.
      if (count > 0) continue;
    }
    break;
  }
  if (sourceArchive != nullptr && reportsProgress)
    updateProgress(archiveLength, sourceArchive->blockStart + packedRead);
  if (failed) return -1;
  // Decryption works on 16-byte blocks, so 20 bytes read decrypt 32, and buffer must hold the
  // rounded count.
  if (decryptionVersion != 0 && total > 0) cipher.decryptBlocks(buffer, (static_cast<size_t>(total) + 15) & ~15u);
  interaction().pollMessages();
  return total;
}

void DataChannel::writeUnpacked(const uint8_t* address, size_t count) {
  lastWriteAddress = address;
  lastWriteSize = count;
  if (memoryTarget) {
    // If the data does not fit, nothing is copied, but unpackedWritten still grows so the size
    // check fails.
    if (count <= memoryOutLeft) {
      std::memcpy(memoryOut, address, count);
      memoryOut += count;
      memoryOutLeft -= static_cast<uint32_t>(count);
    }
  } else if (!discardOutput && outputFile != nullptr) {
    outputFile->write(address, static_cast<uint32_t>(count));
  }
  unpackedWritten += count;
  // When noCrc is set, unpackedCrc stays at its start value.
  if (!noCrc) unpackedCrc = crc32Update(unpackedCrc, address, count);
  interaction().pollMessages();
}
