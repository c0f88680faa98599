// The archive comment (the installation script) and the data of named
// sub-blocks.
#pragma once
#include "platform/growarray.h"

class ArchiveReader;
class DiskFile;

// Reads the archive comment into text (its size is the text length, no
// terminator). A UTF-16 comment is converted to the ANSI code page. False
// when the archive has no comment, an old-style one, an empty one or one
// that fails its checks.
bool loadComment(ArchiveReader& reader, GrowArray<uint8_t>& text);

// Unpacks the data of the sub-block just read (reader.subHeader) into out,
// or into destination when out is null, draining its packed data (the file
// position ends after it). True on success; a sub-block without data
// succeeds with nothing written. Data whose size or CRC-32 does not match
// the header is refused (exit code 3) and out is emptied. password: the
// one to decrypt with (null: the reader's). reportName: when given, a
// failure is reported with it (the comment fails without a word).
bool loadBlockData(ArchiveReader& reader, GrowArray<uint8_t>* out, DiskFile* destination,
                   const char* password = nullptr, const char* reportName = nullptr);
