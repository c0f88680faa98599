// Turns an archive into files and folders below the current folder.
#pragma once
#include "archive/datachannel.h"
#include "extract/options.h"
#include "unpack/lzdecoder.h"

class ArchiveReader;
class DiskFile;

class ExtractEngine : public DataChannel {
 public:
  ExtractEngine();
  ~ExtractEngine() override;

  // Every archive of the options' list. The command letter decides:
  // "X" extracts with full paths, "T" decodes and checks without writing.
  void extractAll(ExtractOptions& options);

  int filesProcessed = 0;

 private:
  // The entry in hand: its name as written, and what is done with it.
  struct Entry {
    char name[MaxPathSize];
    wchar16 wide[MaxPathSize];
    bool selected = false;
    bool extract = false;           // its data is decoded (and written unless testOnly)
    bool solidPassThrough = false;  // decoded only to keep a solid stream whole
    bool testOnly = false;          // decoded and checked, not written
    bool replaced = false;          // the output replaces a file that was there
  };
  enum EntryStep { EntrySkip, EntryGo, EntryStop };

  void processArchive(ExtractOptions& options);
  void beginArchive(ExtractOptions& options, ArchiveReader& reader);
  bool processHeader(ExtractOptions& options, ArchiveReader& reader, size_t headerSize);
  bool selectEntry(ExtractOptions& options, ArchiveReader& reader, Entry& entry);
  EntryStep prepareEntry(ArchiveReader& reader, Entry& entry);
  void openOutput(ArchiveReader& reader, Entry& entry, DiskFile& output);
  bool decodeEntry(ArchiveReader& reader, const Entry& entry, DiskFile& output);
  void finishEntry(ExtractOptions& options, ArchiveReader& reader, const Entry& entry, DiskFile& output,
                   bool preallocated);
  bool extractFolder(ArchiveReader& reader);
  void copyStored(uint64_t size);

  LzDecoder decoder_;
  char password_[MaxPasswordSize] = {};
  bool lastExtracted_ = false;
  char archiveName_[MaxPathSize] = {};
  wchar16 archiveNameW_[MaxPathSize] = {};
  char outputName_[MaxPathSize] = {};
  wchar16 outputNameWide_[MaxPathSize] = {};
};
