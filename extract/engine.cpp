#include "extract/engine.h"

#include <cstring>

#include "archive/reader.h"
#include "archive/volumes.h"
#include "extract/ntfs.h"
#include "extract/output.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/messages.h"
#include "run/prompts.h"
#include "run/runrecord.h"

namespace {

constexpr size_t StoredCopyBuffer = 0x10000;
constexpr uint64_t PreallocateFrom = 1 << 20;

bool isStored(const FileHeader& h) { return h.method == 0x30; }

}  // namespace

ExtractEngine::ExtractEngine() : decoder_(*this, *this) { decoder_.init(); }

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
  // No file is a warning, unless the user cancelled (a cancelled password
  // question before the first file must still end as a user break).
  if (filesProcessed == 0 && runRecord.runState == 0) errorReporter.setExitCode(ExitWarning);
}

void ExtractEngine::processArchive(ExtractOptions& options) {
  ArchiveReader reader(options.password);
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

// One entry: decide what to do (select), ask and open (prepare, open the
// output), decode through the channel, then verify and finish.
bool ExtractEngine::processHeader(ExtractOptions& options, ArchiveReader& reader, size_t headerSize) {
  if (headerSize == 0) {
    // The end of the file; a volume without an end block may still have
    // left an entry to be continued in the next one.
    if (!splitAfter) return false;
    if (!switchToNextVolume(reader, nullptr, command)) {
      errorReporter.setExitCode(ExitWarning);
      return false;
    }
    if (reader.lastBlockType == 0) return false;
    archiveLength = static_cast<uint64_t>(reader.length());
  }

  switch (reader.lastBlockType) {
    case FileBlock:
      break;
    case SubBlock:
      // Security and streams belong to the entry before, when its output
      // is complete.
      if (lastExtracted_)
        applySubBlock(options, reader, outputName_, outputNameWide_[0] != 0 ? outputNameWide_ : nullptr, password_);
      reader.skipToNextBlock();
      return true;
    case EndArchiveBlock:
      if ((reader.endHeader.flags & NextVolume) == 0) return false;
      if (!switchToNextVolume(reader, nullptr, command)) {
        errorReporter.setExitCode(ExitWarning);
        return false;
      }
      archiveLength = static_cast<uint64_t>(reader.length());
      // The walk reads the new volume's first block itself.
      reader.seek(static_cast<int64_t>(reader.blockStart), SeekBegin);
      return true;
    default:
      reader.skipToNextBlock();
      return true;
  }

  Entry entry;
  bool decoded = false;
  if (selectEntry(options, reader, entry)) {
    switch (prepareEntry(reader, entry)) {
      case EntryStop:
        return false;
      case EntrySkip:
        break;
      case EntryGo:
        if (reader.fileHeader.isDirectory()) {
          if (entry.extract && !entry.testOnly) {
            ++filesProcessed;
            lastExtracted_ = extractFolder(reader);
          } else if (entry.extract) {
            ++filesProcessed;
          }
          break;
        }
        DiskFile output;
        openOutput(reader, entry, output);
        if (entry.extract) {
          bool preallocated = decodeEntry(reader, entry, output);
          decoded = true;
          finishEntry(options, reader, entry, output, preallocated);
        }
        break;
    }
  }
  if (stopped || !reader.isOpen()) return false;
  if (!decoded) reader.skipToNextBlock();
  return true;
}

// The entry's name as it will be written, cleaned so that nothing leaves
// the destination, and whether the masks select it. False when there is
// nothing to extract (a label, or a name that cleans away to nothing and
// would address the destination itself).
bool ExtractEngine::selectEntry(ExtractOptions& options, ArchiveReader& reader, Entry& entry) {
  FileHeader& h = reader.fileHeader;
  lastExtracted_ = false;
  oemToAnsi(h.name, h.name);
  copyBounded(entry.name, h.name, sizeof(entry.name));
  entry.wide[0] = 0;
  bool exact = false;
  entry.selected = options.isSelected(h, &exact) != 0;
  if (h.flags & UnicodeName) {
    // The Unicode form is the name written, so it is also the name shown
    // (with "?" where the code page has no character), never the other
    // form of a dual name.
    cleanArchivedPath(h.wideName, entry.wide);
    char converted[MaxPathSize];
    if (entry.wide[0] != 0 && wideToAnsi(entry.wide, converted, sizeof(converted)))
      copyBounded(entry.name, converted, sizeof(entry.name));
  }
  {
    char cleaned[MaxPathSize];
    cleanArchivedPath(entry.name, cleaned);
    copyBounded(entry.name, cleaned, sizeof(entry.name));
  }
  if (h.isLabel()) return false;
  if (entry.name[0] == 0 && entry.wide[0] == 0) {
    // A name that cleans to nothing cannot be written, and says so. Its
    // data is still decoded in a solid archive, where the entries after it
    // need it in the window.
    errorReporter.setExitCode(ExitCreate);
    errorReporter.reportCreateError(h.name);
    copyBounded(entry.name, h.name, sizeof(entry.name));
    entry.selected = false;
    return reader.isSolid;
  }
  // The program's own work names are never written, in whatever form the
  // archive spells them.
  if ((h.flags & OldVersion) || hasReservedComponent(entry.name)) entry.selected = false;
  return true;
}

// Positions the archive at the entry's data, reports the entry, asks for a
// password when it needs one, and decides whether its data is extracted.
ExtractEngine::EntryStep ExtractEngine::prepareEntry(ArchiveReader& reader, Entry& entry) {
  FileHeader& h = reader.fileHeader;
  h.mapAttributes();
  splitAfter = (h.flags & SplitAfter) != 0;
  stopped = false;
  reader.seek(static_cast<int64_t>(reader.blockEnd - h.packedSize64), SeekBegin);

  entry.testOnly = command == 'T';
  entry.solidPassThrough = !entry.selected;
  if (!entry.selected && !reader.isSolid) return EntrySkip;

  if (!reportFile(entry.name, entry.solidPassThrough)) return EntryStop;
  if ((h.flags & EncryptedData) && password_[0] == 0) {
    if (!askPassword(1, entry.name, password_, sizeof(password_))) {
      reportError(archiveName_, getMessageText(MsgWrongPassword), entry.name);
      return EntryStop;
    }
  }
  copyBounded(outputName_, entry.name, sizeof(outputName_));
  if (h.flags & UnicodeName)
    copyBounded(outputNameWide_, entry.wide, MaxPathSize);
  else
    outputNameWide_[0] = 0;
  const wchar16* wide = outputNameWide_[0] != 0 ? outputNameWide_ : nullptr;
  entry.extract = !entry.solidPassThrough && (h.flags & SplitBefore) == 0;
  if ((h.flags & EncryptedData) && password_[0] == 0) {
    errorReporter.setExitCode(ExitWarning);
    entry.extract = false;
  }
  // An encrypted entry older than the cipher would be decrypted with
  // whatever key came before: it is refused like an unknown method.
  bool oldCipher = (h.flags & EncryptedData) && h.unpackVersion < MinEncryptedVersion;
  if ((h.unpackVersion != 29 && h.unpackVersion != 36 && !isStored(h)) || oldCipher) {
    reportError(archiveName_, getMessageText(MsgUnknownMethod), entry.name);
    entry.extract = false;
    errorReporter.setExitCode(ExitWarning);
  }
  // Device names are refused before anything is opened.
  if (entry.extract && command != 'T' &&
      (hasDeviceName(outputName_) || (wide != nullptr && hasDeviceName(wide))))
    errorReporter.reportWriteError(outputName_);
  return EntryGo;
}

// Creates the output file (asking about an existing one, falling back to a
// fixed name). An entry that cannot be written is still decoded in a solid
// archive, so that the entries after it can be.
void ExtractEngine::openOutput(ArchiveReader& reader, Entry& entry, DiskFile& output) {
  const FileHeader& h = reader.fileHeader;
  if (entry.extract && !entry.testOnly) {
    bool declined = false;
    // The archive being read is never an output: replacing it would cut
    // off the entries after this one.
    if (!createOutputFile(&output, outputName_, outputNameWide_, h.dosTime, h.unpackedSize64, &declined, &reader,
                          &entry.replaced)) {
      entry.extract = false;
      if (!declined) {
        errorReporter.setExitCode(ExitCreate);
        errorReporter.reportCreateError(outputName_);
        if (!nameIsValid(outputName_)) {
          fixName(outputName_, true);
          createFolders(outputName_, nullptr, true);
          if (createOutputFile(&output, outputName_, nullptr, h.dosTime, h.unpackedSize64, &declined))
            entry.extract = true;
          else
            errorReporter.reportCreateError(outputName_);
        }
      }
    }
  }
  if (!entry.extract && reader.isSolid) entry.solidPassThrough = entry.testOnly = entry.extract = true;
  if (entry.extract && !entry.solidPassThrough) {
    if (!entry.testOnly && output.isDevice()) errorReporter.reportWriteError(outputName_);
    ++filesProcessed;
  }
}

// Pumps the entry's packed data through the channel into the output; true
// when the output was preallocated (and must be cut to its real length).
bool ExtractEngine::decodeEntry(ArchiveReader& reader, const Entry& entry, DiskFile& output) {
  const FileHeader& h = reader.fileHeader;
  packedRead = unpackedWritten = 0;
  unpackedCrc = packedDataCrc = 0xFFFFFFFFu;
  prepareDecryption((h.flags & EncryptedData) ? h.unpackVersion : 0, password_,
                    (h.flags & HasSalt) ? h.salt : nullptr, h.unpackVersion >= 36);
  packedLeft = h.packedSize64;
  attachFiles(&reader, entry.testOnly ? nullptr : &output);
  if (entry.testOnly) outputFile = nullptr;
  discardOutput = entry.testOnly;
  noCrc = entry.solidPassThrough;
  bool preallocated = false;
  // Room is reserved for files large enough to fragment; for a small
  // file it would be two more calls that change nothing.
  if (!entry.testOnly && !reader.damagedHeader && h.unpackedSize64 >= PreallocateFrom &&
      h.packedSize64 > h.unpackedSize64 / 2048 &&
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
  return preallocated;
}

// Checks the CRC and the size; a good file gets its times and attributes
// and is kept by closing it, a bad one is deleted with its object.
void ExtractEngine::finishEntry(ExtractOptions& options, ArchiveReader& reader, const Entry& entry,
                                DiskFile& output, bool preallocated) {
  if (reader.isOpen()) reader.skipToNextBlock();
  // The header of the entry's last part, when it continued in other volumes.
  const FileHeader& h = reader.fileHeader;
  bool good = true;
  if (stopped) {
    // The next volume is absent: the part that was written is not kept.
    errorReporter.setExitCode(ExitWarning);
    good = false;
  } else if (!entry.solidPassThrough) {
    // A short output must not pass on a matching CRC alone.
    bool sizeKnown = h.unpackedSizeHigh != 0x7FFFFFFF || (h.flags & LargeSizes);
    good = ~unpackedCrc == h.fileCrc && (!sizeKnown || unpackedWritten == h.unpackedSize64);
    if (!good) {
      reportError(archiveName_, getMessageText((h.flags & EncryptedData) ? MsgEncryptedCrcFailed : MsgCrcFailed),
                  entry.name);
      errorReporter.setExitCode(ExitCrc);
    }
  }
  if (!entry.testOnly && good) {
    if (preallocated) output.truncate();
    const FileStamp* created = options.createdTimeMode ? &h.created : nullptr;
    const FileStamp* accessed = options.accessedTimeMode ? &h.accessed : nullptr;
    output.setTimes(options.modifiedTimeMode ? &h.modified : nullptr, created, accessed);
    output.close();
    // A file made new carries the archive attribute and nothing else
    // already.
    if (entry.replaced || h.attributes != AttrArchive) output.setAttributes(h.attributes);
    lastExtracted_ = true;
  }
  outputFile = nullptr;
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
  if (done) setDirectoryTimes(outputName_, wide, &h.modified, &h.created, &h.accessed);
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
