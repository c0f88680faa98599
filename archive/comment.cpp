/*
 * Reads the archive comment and unpacks the data of named sub-blocks. loadComment seeks to the
 * first block after the main header, finds the "CMT" block and has loadBlockData unpack it into
 * memory, converting UTF-16 text afterwards. loadBlockData checks the sub-header's CRC, method and
 * version, sets up a DataChannel that feeds an LzDecoder or a plain copy, and then compares the
 * result's CRC-32 and size with the header.
 */
#include "archive/comment.h"

#include <cstring>

#include "archive/datachannel.h"
#include "archive/reader.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/messages.h"
#include "unpack/lzdecoder.h"

namespace {

constexpr uint32_t StoredCopyBuffer = 0x10000;
constexpr uint8_t StoredMethod = 0x30;
constexpr uint8_t LastMethod = 0x35;
constexpr uint8_t MaxUnpackVersion = 36;

// Copies size stored bytes and reads on to the end of the packed data.
void copyStored(DataChannel& channel, uint64_t size) {
  GrowArray<uint8_t> buffer(StoredCopyBuffer);
  for (;;) {
    int got = channel.readPacked(buffer.data(), static_cast<int>(StoredCopyBuffer));
    if (got <= 0) break;
    // Bytes past the expected size are read but not written. For example, with size 10 and got 16,
    // 10 are written, size becomes 0 and later reads write nothing.
    uint64_t n = static_cast<uint64_t>(got) < size ? static_cast<uint64_t>(got) : size;
    channel.writeUnpacked(buffer.data(), static_cast<size_t>(n));
    size -= n;
  }
}

// UTF-16LE bytes to ANSI text in place; a trailing odd byte is ignored and
// a zero unit ends the text.
void wideCommentToAnsi(GrowArray<uint8_t>& text) {
  size_t units = text.size() / 2;
  GrowArray<wchar16> wide(units + 1);
  bytesToWide(text.data(), wide.data(), units);
  wide[units] = 0;
  // Four output bytes are allowed per UTF-16 unit, so 5 units give a 21-byte buffer.
  size_t limit = 4 * units;
  text.resize(limit + 1);
  text[0] = 0;
  // wideToAnsi takes an int size, so the count is clamped to the int range.
  int size = limit + 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(limit + 1);
  if (units > 0) wideToAnsi(wide.data(), reinterpret_cast<char*>(text.data()), size);
  // Forcing a terminator keeps strlen inside the buffer even if the conversion filled it.
  text[limit] = 0;
  text.resize(std::strlen(reinterpret_cast<const char*>(text.data())));
}

}  // namespace

bool loadBlockData(ArchiveReader& reader, GrowArray<uint8_t>* out, DiskFile* destination, const char* password,
                   const char* reportName) {
  FileHeader& h = reader.subHeader;
  // Failures are reported only when reportName is given, which is how the comment fails silently.
  auto report = [&](int message) {
    if (reportName != nullptr) reportError(reader.name(), getMessageText(message), reportName);
  };
  // lastHeaderCrc is compared with the CRC stored in the header.
  if (reader.lastHeaderCrc != h.crc) {
    report(MsgBlockHeaderCorrupt);
    errorReporter.setExitCode(ExitCrc);
    return false;
  }
  // Older items have no cipher of their own: refused like an unknown method.
  if (h.unpackVersion > MaxUnpackVersion || h.method < StoredMethod || h.method > LastMethod ||
      ((h.flags & EncryptedData) && h.unpackVersion < MinEncryptedVersion)) {
    report(MsgBlockUnknownMethod);
    if (reportName != nullptr) errorReporter.setExitCode(ExitWarning);
    return false;
  }
  if (out != nullptr) out->resize(0);
  // A sub-block with no packed data that does not continue in the next volume succeeds with out
  // left empty.
  if (h.packedSize == 0 && (h.flags & SplitAfter) == 0) return true;

  DataChannel channel;
  LzDecoder decoder(channel, channel);
  if (h.method != StoredMethod) decoder.init();
  if (destination == nullptr && out != nullptr) {
    // out is sized to the header's unpacked size. The channel drops writes that do not fit but
    // still counts them, so the size check below catches them.
    out->resize(h.unpackedSize);
    channel.setMemoryTarget(out->data(), h.unpackedSize);
  }
  if (h.flags & EncryptedData) {
    if (password == nullptr) password = reader.password();
    if (password == nullptr || password[0] == 0) {
      if (out != nullptr) out->resize(0);
      report(MsgWrongPassword);
      if (reportName != nullptr) errorReporter.setExitCode(ExitWarning);
      return false;
    }
    // A salt is passed only when the header carries one.
    channel.prepareDecryption(h.unpackVersion, password, (h.flags & HasSalt) ? h.salt : nullptr,
                              h.unpackVersion >= 36);
  }
  channel.packedLeft = h.packedSize;
  channel.reportsProgress = false;
  channel.attachFiles(&reader, destination);
  // With splitAfter set, readPacked moves to the next volume when packedLeft reaches zero.
  channel.splitAfter = (h.flags & SplitAfter) != 0;
  channel.header = &h;

  decoder.expectedSize = h.unpackedSize;
  if (h.method == StoredMethod)
    copyStored(channel, h.unpackedSize);
  else
    decoder.decode(h.unpackVersion, false);

  // Short data must never pass: the rest of the array would be whatever
  // the memory held before.
  if (~channel.unpackedCrc != h.fileCrc || channel.unpackedWritten != h.unpackedSize) {
    // The CRC starts at all ones in the channel, so it is inverted before the compare.
    report(MsgBlockCrcFailed);
    errorReporter.setExitCode(ExitCrc);
    if (out != nullptr) out->resize(0);
    return false;
  }
  return true;
}

bool loadComment(ArchiveReader& reader, GrowArray<uint8_t>& text) {
  text.resize(0);
  if (!reader.hasComment || !reader.isOpen()) return false;
  PositionGuard guard(reader);
  if (reader.mainHeader.flags & OldComment) {
    // The old form is not decoded; the block is only read past.
    reader.seek(static_cast<int64_t>(reader.archiveOffset + 20), SeekBegin);
    reader.readBlock();
    return false;
  }
  // This uses the main header's stored size, which may exceed MainHeaderSize.
  reader.seek(static_cast<int64_t>(reader.archiveOffset + MarkerSize + reader.mainHeader.size), SeekBegin);
  if (reader.findNamedBlock("CMT") == 0) return false;
  if (!loadBlockData(reader, &text, nullptr)) {
    text.resize(0);
    return false;
  }
  // Attribute bit 1 marks the comment as UTF-16LE.
  if (reader.subHeader.attributes & 1) wideCommentToAnsi(text);
  return text.size() > 0;
}
