#include "extract/engine.h"

#include <cstring>

#include "app/sfxapp.h"
#include "archive/reader.h"
#include "extract/error.h"
#include "extract/output.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "ui/messages.h"
#include "ui/prompts.h"

namespace {

constexpr size_t StoredCopyBuffer = 0x10000;

bool isStored(const FileHeader& h) { return h.method == 0x30; }

}  // namespace

ExtractEngine::ExtractEngine() : decoder_(*this) { decoder_.init(); }

ExtractEngine::~ExtractEngine() { wipeSecret(password_, sizeof(password_)); }

void ExtractEngine::extractAll(ExtractOptions& options) {
  command = options.command[0];
  options.archiveList.rewind();
  while (options.nextArchiveName(archiveName_, archiveNameW_)) {
    char saved[MaxPasswordSize];
    std::memcpy(saved, options.password, sizeof(saved));
    processArchive(options);
    std::memcpy(options.password, saved, sizeof(saved));
    wipeSecret(saved, sizeof(saved));
  }
  if (filesProcessed == 0) errorReporter.setExitCode(ExitWarning);
}

void ExtractEngine::processArchive(ExtractOptions& options) {
  ArchiveReader reader(&options);
  if (!reader.openReporting(archiveName_, archiveNameW_)) {
    errorReporter.setExitCode(ExitOpen);
    return;
  }
  if (!reader.verifyArchive(true)) {
    if (extensionIs(archiveName_, "zek")) errorReporter.setExitCode(ExitWarning);
    return;
  }
  if (!reader.isOpen()) return;
  beginArchive(options, reader);
  while (processHeader(options, reader, reader.readBlock())) {
  }
  sourceArchive = nullptr;
  outputFile = nullptr;
}

void ExtractEngine::beginArchive(ExtractOptions& options, ArchiveReader& reader) {
  archiveLength = static_cast<uint64_t>(reader.length());
  if (options.password[0] != 0) copyBounded(password_, options.password, sizeof(password_));
  lastExtracted_ = false;
  splitAfter = false;
}

bool ExtractEngine::processHeader(ExtractOptions& options, ArchiveReader& reader, size_t headerSize) {
  if (headerSize == 0) return false;  // the end of the archive (volumes are not read yet)

  switch (reader.lastBlockType) {
    case FileBlock:
      break;
    case SubBlock:
      // Security and stream data for the last entry are not applied yet.
      reader.skipToNextBlock();
      return true;
    case EndArchiveBlock:
      return false;
    default:
      reader.skipToNextBlock();
      return true;
  }

  FileHeader& h = reader.fileHeader;
  lastExtracted_ = false;
  oemToAnsi(h.name, h.name);
  char archivedName[MaxPathSize];
  wchar16 archivedWide[MaxPathSize];
  copyBounded(archivedName, h.name, sizeof(archivedName));
  archivedWide[0] = 0;
  bool exact = false;
  bool selected = options.isSelected(h, &exact) != 0;
  if (h.flags & UnicodeName) {
    cleanArchivedPath(h.wideName, archivedWide);
    char converted[MaxPathSize];
    if (wideToAnsi(archivedWide, converted, sizeof(converted)) && nameIsValid(converted))
      copyBounded(archivedName, converted, sizeof(archivedName));
  }
  {
    char cleaned[MaxPathSize];
    cleanArchivedPath(archivedName, cleaned);
    copyBounded(archivedName, cleaned, sizeof(archivedName));
  }

  bool decoded = false;
  bool testRun = command == 'T';
  // A name that cleans away to nothing would address the destination itself.
  bool empty = archivedName[0] == 0 && archivedWide[0] == 0;
  if (!h.isLabel() && !empty) {
    if (h.flags & OldVersion) selected = false;
    h.mapAttributes();
    splitAfter = (h.flags & SplitAfter) != 0;
    stopped = false;
    reader.seek(static_cast<int64_t>(reader.blockEnd - h.packedSize64), SeekBegin);

    bool extract = false, solidPassThrough = false, testOnly = testRun;
    bool goOn = selected || reader.isSolid;
    if (!selected) solidPassThrough = true;
    if (goOn) {
      if (!reportFile(archivedName, solidPassThrough)) return false;
      if ((h.flags & EncryptedData) && password_[0] == 0) {
        if (!askPassword(1, archivedName, password_, sizeof(password_))) {
          reportError(archiveName_, getMessageText(MsgWrongPassword), archivedName);
          return false;
        }
      }
      copyBounded(outputName_, archivedName, sizeof(outputName_));
      if (h.flags & UnicodeName)
        copyBounded(outputNameWide_, archivedWide, MaxPathSize);
      else
        outputNameWide_[0] = 0;
      const wchar16* wide = outputNameWide_[0] != 0 ? outputNameWide_ : nullptr;
      extract = !solidPassThrough && (h.flags & SplitBefore) == 0;
      if ((h.flags & EncryptedData) && password_[0] == 0) {
        errorReporter.setExitCode(ExitWarning);
        extract = false;
      }
      if (h.unpackVersion != 29 && h.unpackVersion != 36 && !isStored(h)) {
        reportError(archiveName_, getMessageText(MsgUnknownMethod), archivedName);
        extract = false;
        errorReporter.setExitCode(ExitWarning);
      }
      // Device names are refused before anything is opened.
      if (extract && !testRun && (hasDeviceName(outputName_) || (wide != nullptr && hasDeviceName(wide))))
        errorReporter.reportWriteError(outputName_);

      DiskFile output;
      if (h.isDirectory()) {
        if (extract && !testRun) {
          ++filesProcessed;
          lastExtracted_ = extractFolder(reader);
        } else if (extract) {
          ++filesProcessed;
        }
      } else {
        if (extract && !testRun) {
          bool declined = false;
          if (!createOutputFile(&output, outputName_, outputNameWide_, h.dosTime, h.unpackedSize64, &declined)) {
            extract = false;
            if (!declined) {
              errorReporter.setExitCode(ExitCreate);
              errorReporter.reportCreateError(outputName_);
              if (!nameIsValid(outputName_)) {
                fixName(outputName_, true);
                createFolders(outputName_, nullptr, true);
                if (createOutputFile(&output, outputName_, nullptr, h.dosTime, h.unpackedSize64, &declined))
                  extract = true;
                else
                  errorReporter.reportCreateError(outputName_);
              }
            }
          }
        }
        if (!extract && reader.isSolid) solidPassThrough = testOnly = extract = true;
        if (extract) {
          if (!solidPassThrough) {
            if (!testOnly && output.isDevice()) errorReporter.reportWriteError(outputName_);
            ++filesProcessed;
          }
          packedRead = unpackedWritten = 0;
          unpackedCrc = packedDataCrc = 0xFFFFFFFFu;
          prepareDecryption((h.flags & EncryptedData) ? h.unpackVersion : 0, password_,
                            (h.flags & HasSalt) ? h.salt : nullptr, h.unpackVersion >= 36);
          packedLeft = h.packedSize64;
          attachFiles(&reader, testOnly ? nullptr : &output);
          if (testOnly) outputFile = nullptr;
          discardOutput = testOnly;
          noCrc = solidPassThrough;
          bool preallocated = false;
          if (!testOnly && !reader.damagedHeader && h.packedSize64 > h.unpackedSize64 / 2048 &&
              (h.unpackedSize64 < 100000000 || static_cast<uint64_t>(reader.length()) > h.packedSize64)) {
            output.preallocate(static_cast<int64_t>(h.unpackedSize64));
            preallocated = true;
          }
          if ((h.flags & SplitBefore) == 0) {
            if (isStored(h)) {
              copyStored(h.unpackedSize64);
            } else {
              decoder_.expectedSize = h.unpackedSize64;
              decoder_.decode(h.unpackVersion, (h.flags & SolidFile) != 0);
            }
          }
          decoded = true;
          if (reader.isOpen()) reader.skipToNextBlock();
          const FileHeader& current = reader.fileHeader;
          bool good = true;
          if (!solidPassThrough) {
            // A short output must not pass on a matching CRC alone.
            bool sizeKnown = current.unpackedSizeHigh != 0x7FFFFFFF || (current.flags & LargeSizes);
            good = ~unpackedCrc == current.fileCrc && (!sizeKnown || unpackedWritten == h.unpackedSize64);
            if (!good) {
              reportError(archiveName_,
                          getMessageText((h.flags & EncryptedData) ? MsgEncryptedCrcFailed : MsgCrcFailed),
                          archivedName);
              errorReporter.setExitCode(ExitCrc);
            }
          }
          if (!testOnly && good) {
            if (preallocated) output.truncate();
            const FileStamp* created = options.createdTimeMode ? &h.created : nullptr;
            const FileStamp* accessed = options.accessedTimeMode ? &h.accessed : nullptr;
            output.setTimes(options.modifiedTimeMode ? &h.modified : nullptr, created, accessed);
            output.close();
            output.setAttributes(h.attributes);
            lastExtracted_ = true;
          }
          outputFile = nullptr;
        }
      }
    }
  }
  if (stopped || !reader.isOpen()) return false;
  if (!decoded) reader.skipToNextBlock();
  return true;
}

bool ExtractEngine::extractFolder(ArchiveReader& reader) {
  FileHeader& h = reader.fileHeader;
  const wchar16* wide = outputNameWide_[0] != 0 ? outputNameWide_ : nullptr;
  int r = makeDirectory(outputName_, wide, h.attributes);
  bool existed = false;
  if (r != MakeDirOk) {
    existed = fileExists(outputName_, wide);
    if (existed && !isDirectoryAttr(readAttributes(outputName_, wide))) {
      bool declined = false;
      createOutputFile(nullptr, outputName_, outputNameWide_, h.dosTime, 0, &declined);
      existed = false;
    }
    createFolders(outputName_, wide, true);
    r = makeDirectory(outputName_, wide, h.attributes);
  }
  bool done = r == MakeDirOk;
  if (!done) {
    if (existed) {
      applyAttributes(outputName_, wide, h.attributes);
      done = true;
    } else {
      reportError(archiveName_, getMessageText(MsgCannotCreateFolder), outputName_);
      errorReporter.setExitCode(ExitCreate);
    }
  }
  if (done) setDirectoryTimes(outputName_, &h.modified, &h.created, &h.accessed);
  return done;
}

void ExtractEngine::copyStored(uint64_t size) {
  GrowArray<uint8_t> buffer(StoredCopyBuffer);
  for (;;) {
    int got = readPacked(buffer.data(), static_cast<int>(StoredCopyBuffer));
    if (got <= 0) break;
    uint64_t n = static_cast<uint64_t>(got) < size ? static_cast<uint64_t>(got) : size;
    writeUnpacked(buffer.data(), static_cast<size_t>(n));
    size -= n;
  }
}
