// Archives split into volumes: the name of the next volume, and the switch
// from one volume to the next in the middle of an entry or at the end of a
// volume.
#pragma once
#include "platform/types.h"

class ArchiveReader;
class DataChannel;

// Turns a volume's name (narrow, a MaxPathSize buffer) into the next
// volume's name, in place. An extension "exe", "sfx" or "" (and a missing
// one) counts as "zek" first. extensionScheme: the extension counts on
// (zek, z00, z01 ... z99; a99 is followed by b00, 999 by A00, and z99 or
// Z99 is the last); otherwise the volume number in the name part does
// (arc.part1.exe, arc.part2.zek ... arc.part10.zek), and a name part without
// a digit falls back to the extension scheme. Only the name part is edited:
// a digit of a folder or drive is never counted. False, with the name
// unchanged, when the result would not fit the buffer or the extension has
// run out of characters.
bool advanceVolumeName(char* name, bool extensionScheme);

// Index of the digit where the volume number of the number scheme ends; -1
// when the name part has no digit.
int volumeNumberPosition(const char* name);

// The next wide name: the wide name of the current volume with the tail
// that advanceVolumeName changed in the narrow name replaced, so that the
// characters the narrow name cannot hold are kept. Empty when there is no
// wide name, or when the wide name does not end like the narrow one.
void nextWideVolumeName(const char* currentName, const wchar16* currentWide, const char* nextName, wchar16* out);

// Closes the reader's volume and opens the next one, asking the user when
// it cannot be found, then stands on the continuation: the split entry's
// next part (passing over blocks of other types) or, at the end of a
// volume, the first block. A candidate counts only when it is a volume of
// an archive and, for a split entry, its first entry of that type continues
// it. The channel, when given, goes on with the continuation's packed data.
// False when the user gives up: "The required volume is absent", and the
// reader is open on the previous volume at its previous position.
bool switchToNextVolume(ArchiveReader& reader, DataChannel* channel, char command);
