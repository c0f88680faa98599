#include "archive/volumes.h"

#include <cstring>

#include "archive/datachannel.h"
#include "archive/reader.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/hooks.h"
#include "run/messages.h"
#include "run/prompts.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The dot of the name part's extension, or null.
char* extensionDot(char* name) { return const_cast<char*>(findExtension(name)); }

// Counts the volume number ending at last up by one; a carry past the first
// digit of the run puts a "1" in front of it. False when there is no room.
bool countNumber(char* name, size_t last, size_t start) {
  size_t i = last;
  for (;;) {
    if (name[i] != '9') {
      ++name[i];
      return true;
    }
    name[i] = '0';
    if (i > start && isDigit(name[i - 1])) {
      --i;
      continue;
    }
    size_t length = std::strlen(name);
    if (length + 1 >= MaxPathSize) return false;
    std::memmove(name + i + 1, name + i, length - i + 1);
    name[i] = '1';
    return true;
  }
}

// zek -> z00, z00 -> z01, z99 -> false: the extension's first character
// stays, the next two count in decimal and carry into it.
bool countExtension(char* name, char* dot) {
  char* first = dot + 1;
  char* second = charNext(first);
  if (!isDigit(second[0]) || !isDigit(second[1])) {
    if (static_cast<size_t>(second - name) + 3 > MaxPathSize) return false;
    second[0] = second[1] = '0';
    second[2] = 0;
    return true;
  }
  for (char* c = second + 1;; --c) {
    if (c == first) {
      char next = *c == '9' ? 'A' : static_cast<char>(*c + 1);
      if (second != first + 1 || !isAlphanumeric(*c) || !isAlphanumeric(next)) return false;
      *c = next;
      return true;
    }
    if (*c != '9') {
      ++*c;
      return true;
    }
    *c = '0';
  }
}

// A name's copy in a buffer of its own size.
struct NarrowName {
  char text[MaxPathSize];
};
struct WideName {
  wchar16 text[MaxPathSize];
};

// Whether a part read from a candidate continues the given record. The
// record's narrow name may have been converted to the ANSI code page in
// place already.
bool sameEntry(const FileHeader& part, const FileHeader& continued) {
  if (std::strcmp(part.name, continued.name) == 0) return true;
  if (part.wideName[0] != 0 && continued.wideName[0] != 0) {
    size_t n = wideLength(part.wideName);
    return n == wideLength(continued.wideName) && std::memcmp(part.wideName, continued.wideName, n * 2) == 0;
  }
  char converted[MaxPathSize];
  oemToAnsi(part.name, converted);
  return std::strcmp(converted, continued.name) == 0;
}

// What the next volume must begin with: the next part of an entry (of the
// given type and name) or, when none is pending, an entry that continues
// nothing; and the number its end block gives it, when the sets numbers
// its volumes (-1: not known).
struct Continuation {
  bool expected;
  uint32_t type;
  const FileHeader* part;
  int number;
};

// The number that the end block of the reader's volume gives it, read on
// from the reader's position; -1 when it gives none.
int endVolumeNumber(ArchiveReader& reader) {
  for (unsigned count = 1; reader.lastBlockType != EndArchiveBlock; ++count) {
    if (reader.readBlock() == 0) return -1;
    if (reader.lastBlockType != EndArchiveBlock) reader.skipToNextBlock();
    if (count % 128 == 0) interaction().pollMessages();
  }
  return (reader.endHeader.flags & HasVolumeNumber) ? reader.endHeader.volumeNumber : -1;
}

// The number of the volume the reader stands in, from its end block (read
// with a reader of its own from the end of the current block on).
int currentVolumeNumber(ArchiveReader& reader, const char* name, const wchar16* wideName) {
  if (reader.lastBlockType == EndArchiveBlock)
    return (reader.endHeader.flags & HasVolumeNumber) ? reader.endHeader.volumeNumber : -1;
  if (reader.lastBlockType == 0) return -1;
  ArchiveReader probe(reader.password());
  if (!probe.DiskFile::open(name, wideName) || !probe.verifyArchive(true)) return -1;
  probe.seek(static_cast<int64_t>(reader.blockEnd), SeekBegin);
  probe.lastBlockType = 0;
  return endVolumeNumber(probe);
}

// Whether a candidate holds the next volume: an archive marked as a volume
// whose first block of the continued type is the expected part, or no part
// at all when none is pending. Read with a reader of its own, so that the
// one in use keeps its records when the candidate is refused.
bool holdsNextVolume(const char* name, const wchar16* wideName, char* password, const Continuation& next) {
  ArchiveReader probe(password);
  if (!probe.DiskFile::open(name, wideName)) return false;
  if (!probe.verifyArchive(true)) {
    reportError(name, getMessageText(MsgUnknownFormat));
    return false;
  }
  if ((probe.mainHeader.flags & Volume) == 0) return false;
  probe.lastBlockType = 0;
  if (probe.findBlock(next.type) == 0) {
    if (next.expected) return false;
  } else {
    const FileHeader& part = next.type == SubBlock ? probe.subHeader : probe.fileHeader;
    bool continues = (part.flags & SplitBefore) != 0;
    if (continues != next.expected) return false;
    if (continues && !sameEntry(part, *next.part)) return false;
    probe.skipToNextBlock();
  }
  // A volume of the same set further on continues the same entry too: its
  // number tells it apart.
  if (next.number < 0) return true;
  int number = endVolumeNumber(probe);
  return number < 0 || number == next.number;
}

}  // namespace

int volumeNumberPosition(const char* name) {
  const int start = static_cast<int>(nameStart(name) - name);
  int end = static_cast<int>(std::strlen(name)) - 1;
  while (end >= start && !isDigit(name[end])) --end;
  if (end < start) return -1;
  int i = end;
  while (i >= start && isDigit(name[i])) --i;
  // A number earlier in the name part, after a dot, is the volume number
  // (arc.part2of5.zek); a dot on the way ends the search (vol7.part3.zek).
  for (; i >= start && name[i] != '.'; --i) {
    if (isDigit(name[i])) {
      if (std::memchr(name + start, '.', static_cast<size_t>(i - start)) != nullptr) end = i;
      break;
    }
  }
  return end;
}

bool advanceVolumeName(char* name, bool extensionScheme) {
  char work[MaxPathSize];
  copyBounded(work, name, sizeof(work));
  char* dot = extensionDot(work);
  if (dot == nullptr) {
    size_t length = std::strlen(work);
    if (length + 5 > sizeof(work)) return false;
    std::memcpy(work + length, ".zek", 5);
  } else if (dot[1] == 0 || compareNoCase(dot + 1, "exe") == 0 || compareNoCase(dot + 1, "sfx") == 0) {
    if (static_cast<size_t>(dot - work) + 5 > sizeof(work)) return false;
    std::memcpy(dot + 1, "zek", 4);
  }
  int last = extensionScheme ? -1 : volumeNumberPosition(work);
  bool done = last >= 0 ? countNumber(work, static_cast<size_t>(last), static_cast<size_t>(nameStart(work) - work))
                        : countExtension(work, extensionDot(work));
  if (!done) return false;
  copyBounded(name, work, MaxPathSize);
  return true;
}

void nextWideVolumeName(const char* currentName, const wchar16* currentWide, const char* nextName, wchar16* out) {
  out[0] = 0;
  if (currentWide == nullptr || currentWide[0] == 0) return;
  // The names agree up to the first character the edit changed.
  const char* from = currentName;
  for (const char* p = currentName; *p != 0;) {
    const char* after = charNext(p);
    size_t at = static_cast<size_t>(p - currentName), n = static_cast<size_t>(after - p);
    if (std::strncmp(p, nextName + at, n) != 0) break;
    p = after;
    from = p;
  }
  size_t at = static_cast<size_t>(from - currentName);
  wchar16 oldTail[MaxPathSize], newTail[MaxPathSize];
  if (!ansiToWide(from, oldTail, MaxPathSize) || !ansiToWide(nextName + at, newTail, MaxPathSize)) return;
  size_t wideLen = wideLength(currentWide), oldLen = wideLength(oldTail), newLen = wideLength(newTail);
  if (oldLen > wideLen || std::memcmp(currentWide + wideLen - oldLen, oldTail, oldLen * 2) != 0) return;
  size_t keep = wideLen - oldLen;
  if (keep + newLen >= MaxPathSize) return;
  std::memcpy(out, currentWide, keep * 2);
  std::memcpy(out + keep, newTail, (newLen + 1) * 2);
}

bool switchToNextVolume(ArchiveReader& reader, DataChannel* channel, char command) {
  (void)command;  // every command reads the same volumes and shows the same line
  const uint32_t type = reader.lastBlockType;
  FileHeader& record = type == SubBlock ? reader.subHeader : reader.fileHeader;
  const bool split = (type == FileBlock || type == SubBlock) && (record.flags & SplitAfter) != 0;
  // At the end of a volume, the last entry read tells whether the next
  // volume must begin with its continuation.
  Continuation expected{split, split ? type : static_cast<uint32_t>(FileBlock), split ? &record : &reader.fileHeader,
                        -1};
  if (!split && type == EndArchiveBlock) expected.expected = (reader.fileHeader.flags & SplitAfter) != 0;
  if (channel != nullptr && split && record.unpackVersion >= 20 && record.fileCrc != 0xFFFFFFFFu &&
      channel->packedDataCrc != ~record.fileCrc)
    reportError(reader.name(), getMessageText(MsgPackedCrcFailed), record.name);

  NarrowName current, next, second;
  WideName currentWide, nextWide;
  copyBounded(current.text, reader.name(), MaxPathSize);
  copyBounded(currentWide.text, reader.wideName(), MaxPathSize);
  const int64_t position = reader.tell();
  const bool numbered = (reader.mainHeader.flags & NewNumbering) != 0;
  const int number = currentVolumeNumber(reader, current.text, currentWide.text[0] != 0 ? currentWide.text : nullptr);
  if (number >= 0 && number < 0xFFFF) expected.number = number + 1;
  reader.close();

  copyBounded(next.text, current.text, MaxPathSize);
  nextWide.text[0] = 0;
  bool opened = false;
  if (advanceVolumeName(next.text, !numbered)) {
    nextWideVolumeName(current.text, currentWide.text, next.text, nextWide.text);
    opened = holdsNextVolume(next.text, nextWide.text[0] != 0 ? nextWide.text : nullptr, reader.password(), expected);
  }
  if (!opened) {
    // A set named by numbers may have been renamed to the extension scheme.
    copyBounded(second.text, current.text, MaxPathSize);
    if (advanceVolumeName(second.text, true) && std::strcmp(second.text, next.text) != 0 &&
        holdsNextVolume(second.text, nullptr, reader.password(), expected)) {
      copyBounded(next.text, second.text, MaxPathSize);
      opened = true;
    }
    nextWide.text[0] = 0;
  }
  while (!opened && askNextVolume(next.text))
    opened = holdsNextVolume(next.text, nullptr, reader.password(), expected);

  const wchar16* wide = nextWide.text[0] != 0 ? nextWide.text : nullptr;
  if (!opened || !reader.DiskFile::open(next.text, wide)) {
    reportError(current.text, getMessageText(MsgVolumeAbsent));
    if (reader.DiskFile::open(current.text, currentWide.text[0] != 0 ? currentWide.text : nullptr))
      reader.seek(position, SeekBegin);
    return false;
  }
  reader.verifyArchiveOrStop(true);
  logInfo(getMessageText(MsgExtractingFrom), nameStart(next.text));

  size_t size = split ? reader.findBlock(type) : reader.readBlock();
  if (size == 0) reader.lastBlockType = 0;  // nothing is current: the volume holds no block
  if (size != 0 && (reader.lastBlockType == FileBlock || reader.lastBlockType == SubBlock)) {
    FileHeader& now = reader.lastBlockType == SubBlock ? reader.subHeader : reader.fileHeader;
    if (reader.lastBlockType == FileBlock) now.mapAttributes();
    reader.seek(static_cast<int64_t>(reader.blockEnd - now.packedSize64), SeekBegin);
  }
  if (channel != nullptr) {
    if (!split) {
      channel->splitAfter = false;
    } else {
      channel->splitAfter = (record.flags & SplitAfter) != 0;
      channel->packedLeft = record.packedSize64;
    }
    channel->archiveLength = static_cast<uint64_t>(reader.length());
    channel->packedRead = 0;
    channel->packedDataCrc = 0xFFFFFFFFu;
  }
  return true;
}
