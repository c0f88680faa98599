// The archive's block format: types, flags and fixed sizes.
#pragma once
#include "platform/types.h"

constexpr int MarkerSize = 7;
// Marker bytes after the first; the first byte is added at run time so
// that the module never holds the marker itself (it searches its own file).
constexpr uint8_t MarkerTail[MarkerSize - 1] = {'e', 'k', '!', 0x1A, 0x07, 0x00};
inline void buildMarker(uint8_t out[MarkerSize]) {
  volatile uint8_t first = 'Y';
  out[0] = static_cast<uint8_t>(first + 1);
  for (int i = 1; i < MarkerSize; ++i) out[i] = MarkerTail[i - 1];
}

constexpr int BlockHeaderSize = 7;
constexpr int MainHeaderSize = 13;
constexpr int FileHeaderFixedSize = 32;
constexpr int MarkerSearchBuffer = 0x80000;
constexpr int MaxNameField = 4095;

enum BlockType : uint32_t {
  MainBlock = 0x73,
  FileBlock = 0x74,
  OldCommentBlock = 0x75,
  SubBlock = 0x7A,
  EndArchiveBlock = 0x7B,
};

// Flag on a block of a type that is not decoded: a 32-bit data size follows.
constexpr uint16_t LongBlock = 0x8000;

enum MainFlags : uint16_t {
  Volume = 0x0001,
  OldComment = 0x0002,
  Solid = 0x0008,
  NewNumbering = 0x0010,
  EncryptedHeaders = 0x0080,
  HasEncryptVersion = 0x0200,
};

enum FileFlags : uint16_t {
  SplitBefore = 0x0001,
  SplitAfter = 0x0002,
  EncryptedData = 0x0004,
  OldFileComment = 0x0008,
  SolidFile = 0x0010,
  DirectoryMask = 0x00E0,
  LargeSizes = 0x0100,
  UnicodeName = 0x0200,
  HasSalt = 0x0400,
  OldVersion = 0x0800,
  ExtTime = 0x1000,
};

enum EndFlags : uint16_t {
  NextVolume = 0x0001,
  HasDataCrc = 0x0002,
  ReservedSpace = 0x0004,
  HasVolumeNumber = 0x0008,
};

// Encrypted headers start after the marker and a plain main header.
constexpr int EncryptedHeadersFrom = MarkerSize + MainHeaderSize;
constexpr int SaltSize = 8;
// The oldest unpack version whose encryption can be read.
constexpr int MinEncryptedVersion = 29;
