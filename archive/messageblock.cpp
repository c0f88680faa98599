/*
 * Finds a message block stored in a file and hands its unescaped text to messageBlock. findBlock
 * scans the file in overlapping chunks for the block's marker, and gives up as soon as the
 * archive's signature turns up first. loadMessageBlock then seeks to the marker, reads up to
 * MessageBlockMax bytes, cuts them at the first zero byte and passes the buffer and its unescaped
 * length to messageBlock.adopt.
 */
#include "archive/messageblock.h"

#include <cstring>

#include "archive/format.h"
#include "platform/diskfile.h"
#include "run/translate.h"

namespace {

constexpr int SearchReads = 64;
constexpr int SearchChunk = 8192;
// A match is tried only where Overlap bytes remain in the chunk, and the next read starts that far
// back. A marker cut by a chunk boundary is then found in the next chunk. Example: for 8192 bytes
// read, offsets 0 to 8176 are tried and the next read starts at 8176.
constexpr int Overlap = 16;

// The offset of the block's marker; -1 when the archive's signature comes
// first or there is none within the searched part.
int64_t findBlock(DiskFile& file) {
  uint8_t marker[MessageBlockMarkerSize];
  buildMessageBlockMarker(marker);
  uint8_t signature[MarkerSize];
  buildMarker(signature);
  constexpr int SignatureSize = MarkerSize - 1;  // without the zero that follows
  // Static, so the 8 KB buffer stays off the stack; every call shares it.
  static uint8_t chunk[SearchChunk];
  int64_t position = 0;
  for (int round = 0; round < SearchReads; ++round) {
    int got = file.read(chunk, SearchChunk);
    if (got < Overlap) return -1;
    for (int i = 0; i + Overlap <= got; ++i) {
      if (chunk[i] == marker[0] && std::memcmp(chunk + i, marker, MessageBlockMarkerSize) == 0) return position + i;
      if (chunk[i] == signature[0] && std::memcmp(chunk + i, signature, SignatureSize) == 0) return -1;
    }
    position += got - Overlap;
    if (!file.seek(position, SeekBegin)) return -1;
  }
  return -1;
}

}  // namespace

bool loadMessageBlock(const char* fileName) {
  DiskFile file;
  file.reportErrors = false;
  if (!file.open(fileName, nullptr, false, true)) return false;
  int64_t start = findBlock(file);
  if (start < 0 || !file.seek(start, SeekBegin)) return false;
  auto* data = new char[MessageBlockMax + 1024];
  int got = file.read(data, MessageBlockMax);
  if (got < MessageBlockMarkerSize) {
    delete[] data;
    return false;
  }
  auto* zero = static_cast<char*>(std::memchr(data, 0, static_cast<size_t>(got)));
  int length = zero != nullptr ? static_cast<int>(zero - data) : got;
  messageBlock.adopt(data, unescapeMessageBlock(data, length));
  return true;
}
