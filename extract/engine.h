// Turns an archive into files and folders below the current folder.
#pragma once
#include "archive/datachannel.h"
#include "extract/options.h"
#include "unpack/lzdecoder.h"

class ArchiveReader;

class ExtractEngine : public DataChannel {
 public:
  ExtractEngine();
  ~ExtractEngine() override;

  // Every archive of the options' list. The command letter decides:
  // "X" extracts with full paths, "T" decodes and checks without writing.
  void extractAll(ExtractOptions& options);

  int filesProcessed = 0;

 private:
  void processArchive(ExtractOptions& options);
  void beginArchive(ExtractOptions& options, ArchiveReader& reader);
  bool processHeader(ExtractOptions& options, ArchiveReader& reader, size_t headerSize);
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
