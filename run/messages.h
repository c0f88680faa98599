// Message texts of the string table and the run's log output.
#pragma once
#include <cstdarg>

#include "platform/types.h"

enum MessageId : int {
  MsgSelectDestination = 100,
  MsgExtracting = 101,
  MsgSkipping = 102,
  MsgUnexpectedEnd = 103,
  MsgHeaderCorrupt = 104,
  MsgCommentHeaderCorrupt = 105,
  MsgCommentCorrupt = 106,
  MsgNotEnoughMemory = 107,
  MsgUnknownMethod = 108,
  MsgCannotOpen = 109,
  MsgCannotCreate = 110,
  MsgCannotCreateFolder = 111,
  MsgEncryptedCrcFailed = 112,
  MsgCrcFailed = 113,
  MsgPackedCrcFailed = 114,
  MsgWrongPassword = 115,
  MsgWriteError = 116,
  MsgReadError = 117,
  MsgFileCloseError = 118,
  MsgVolumeAbsent = 119,
  MsgUnknownFormat = 120,
  MsgExtractingFrom = 121,
  MsgNextVolume = 123,
  MsgArchiveHeaderCorrupt = 124,
  MsgClose = 125,
  MsgError = 126,
  MsgErrorsEncountered = 127,
  MsgBytes = 128,
  MsgModifiedOn = 129,
  MsgFolderNotAccessible = 130,
  MsgFilesNotCreated = 131,
  MsgFilesCorrupt = 132,
  MsgAllFiles = 133,
  MsgBlockHeaderCorrupt = 1135,
  MsgBlockUnknownMethod = 1136,
  MsgBlockCrcFailed = 1137,
  MsgSecurityRefused = 1138,
  MsgBadStreamName = 1139,
};

// The string-table text (one of 8 rotating buffers); empty when missing.
const char* getMessageText(int id);

// Formats with the system's formatter; always terminated.
void formatText(char* out, int size, const char* format, ...);

void logInfo(const char* format, ...);
void logText(const char* text);
void logError(const char* format, ...);  // null format: only counts a failure
void reportError(const char* archiveName, const char* format, ...);
bool reportFile(const char* name, bool skipped);
void updateProgress(uint64_t total, uint64_t done);
