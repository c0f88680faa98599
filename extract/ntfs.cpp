/*
 * Applies an entry's sub-blocks to the file just extracted, on NT platforms only: an ACL block
 * becomes the file's security descriptor, and an STM block becomes a named data stream. Both come
 * from the archive, so the descriptor's offsets and the stream name are checked against their data
 * before the system sees them. The privilege needed for the audit list is requested once, until
 * resetSecurityPrivileges clears that record.
 */
#include "extract/ntfs.h"

#include <cstring>

#include "archive/comment.h"
#include "archive/reader.h"
#include "extract/options.h"
#include "platform/diskfile.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/error.h"
#include "run/messages.h"

namespace {

bool privilegesTried = false;
bool securityPrivilegeHeld = false;

constexpr uint32_t OwnerGroupDacl = 7;
constexpr uint32_t SaclInformation = 8;
constexpr size_t MaxStreamUnits = 1024;
constexpr size_t MaxStreamPath = 1026;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Offset 0 means the SID is absent. Otherwise it must lie past the 20-byte header, have revision 1
// and at most 15 sub-authorities, and fit in the data: with two sub-authorities it needs 8 + 8 =
// 16 bytes from at.
bool sidIsValid(const uint8_t* data, size_t size, uint32_t at) {
  if (at == 0) return true;
  if (at < 20 || at > size || size - at < 8) return false;
  const uint8_t* sid = data + at;
  return sid[0] == 1 && sid[1] <= 15 && size - at >= 8 + 4 * static_cast<size_t>(sid[1]);
}

bool aclIsValid(const uint8_t* data, size_t size, uint32_t at) {
  if (at == 0) return true;
  if (at < 20 || at > size || size - at < 8) return false;
  const uint8_t* acl = data + at;
  size_t aclSize = le16(acl + 2);
  // The ACL's own size must fit in the data, and the walk over its ACE count keeps every ACE, each
  // at least 4 bytes long, inside that size.
  if ((acl[0] != 2 && acl[0] != 4) || aclSize < 8 || aclSize > size - at) return false;
  size_t offset = 8;
  for (uint16_t n = le16(acl + 4); n > 0; --n) {
    if (aclSize - offset < 4) return false;
    size_t aceSize = le16(acl + offset + 2);
    if (aceSize < 4 || aceSize > aclSize - offset) return false;
    offset += aceSize;
  }
  return true;
}

bool isDataSuffix(const wchar16* p, size_t count) {
  const char suffix[] = "$DATA";
  if (count != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    // Only ASCII lower-case letters are folded before the comparison.
    wchar16 c = p[i] >= 'a' && p[i] <= 'z' ? static_cast<wchar16>(p[i] - 32) : p[i];
    if (c != static_cast<wchar16>(suffix[i])) return false;
  }
  return true;
}

}  // namespace

bool securityDescriptorIsValid(const uint8_t* data, size_t size) {
  constexpr uint16_t SelfRelative = 0x8000, DaclPresent = 0x04, SaclPresent = 0x10;
  // The header holds a revision, the control word at 2, and the owner, group, SACL and DACL
  // offsets at 4, 8, 12 and 16. Only the self-relative form, which uses offsets instead of
  // pointers, is accepted.
  if (data == nullptr || size < 20 || data[0] != 1) return false;
  uint16_t control = le16(data + 2);
  if ((control & SelfRelative) == 0) return false;
  return sidIsValid(data, size, le32(data + 4)) && sidIsValid(data, size, le32(data + 8)) &&
         aclIsValid(data, size, (control & SaclPresent) ? le32(data + 12) : 0) &&
         aclIsValid(data, size, (control & DaclPresent) ? le32(data + 16) : 0);
}

bool streamNameIsValid(const wchar16* units, size_t count) {
  // A valid name is a colon followed by at least one unit, under 1024 units in all: ":s" and
  // ":s:$data" pass, while "::$DATA" and ":s:x" fail.
  if (count < 2 || count >= MaxStreamUnits || units[0] != ':') return false;
  for (size_t i = 1; i < count; ++i) {
    wchar16 c = units[i];
    if (c < 0x20 || c == '\\' || c == '/') return false;
    // One more colon only before the stream type; a name is still needed.
    if (c == ':') return i > 1 && isDataSuffix(units + i + 1, count - i - 1);
  }
  return true;
}

void resetSecurityPrivileges() { privilegesTried = securityPrivilegeHeld = false; }

void enableSecurityPrivileges() {
  if (privilegesTried) return;
  privilegesTried = true;
  // Only the first call since the last reset asks the system; the result decides whether the SACL
  // is also set.
  securityPrivilegeHeld = os::enableSecurityPrivileges();
}

void applySubBlock(ExtractOptions& options, ArchiveReader& reader, const char* name, const wchar16* wideName,
                   const char* password) {
  const char* kind = reader.subHeader.name;
  if (std::strcmp(kind, "ACL") == 0) {
    if (options.ntSecurity) applySecurity(reader, name, wideName, password);
  } else if (std::strcmp(kind, "STM") == 0) {
    extractStream(reader, name, wideName, password);
  }
}

void applySecurity(ArchiveReader& reader, const char* name, const wchar16* wideName, const char* password) {
  if (isNtPlatform() == 0) return;
  GrowArray<uint8_t> descriptor;
  if (!loadBlockData(reader, &descriptor, nullptr, password, name)) return;
  // The descriptor comes from the archive: every part of it must lie in
  // the data before the system reads it.
  if (!securityDescriptorIsValid(descriptor.data(), descriptor.size())) {
    reportError(reader.name(), getMessageText(MsgBlockCrcFailed), name);
    errorReporter.setExitCode(ExitCrc);
    return;
  }
  enableSecurityPrivileges();
  uint32_t info = OwnerGroupDacl | (securityPrivilegeHeld ? SaclInformation : 0);
  if (!os::setFileSecurity(name, wideName, info, descriptor.data())) {
    reportError(reader.name(), getMessageText(MsgSecurityRefused), name);
    errorReporter.setExitCode(ExitWarning);
  }
}

void extractStream(ArchiveReader& reader, const char* name, const wchar16* wideName, const char* password) {
  if (isNtPlatform() == 0) return;
  const FileHeader& h = reader.subHeader;
  // The name is stored as little-endian 16-bit units; a terminating zero unit would fail the name
  // check.
  size_t streamUnits = h.blockData.size() / 2;
  wchar16 stream[MaxStreamUnits];
  bool valid = streamUnits < MaxStreamUnits;
  if (valid) {
    for (size_t i = 0; i < streamUnits; ++i) stream[i] = static_cast<wchar16>(le16(h.blockData.data() + 2 * i));
    valid = streamNameIsValid(stream, streamUnits);
  }

  // Two spare units in front leave room for a ".\" prefix when the base name is one character
  // long.
  wchar16 full[MaxStreamPath + 8];
  size_t baseUnits = 0;
  if (wideName != nullptr && wideName[0] != 0) {
    while (wideName[baseUnits] != 0 && baseUnits < MaxPathSize) ++baseUnits;
    std::memcpy(full + 2, wideName, baseUnits * sizeof(wchar16));
  } else if (ansiToWide(name, full + 2, MaxPathSize)) {
    while (full[2 + baseUnits] != 0) ++baseUnits;
  }
  // A single character would be read as a drive letter.
  wchar16* base = full + 2;
  if (baseUnits == 1) {
    full[0] = '.', full[1] = '\\';
    base = full;
    baseUnits += 2;
  }
  if (!valid || baseUnits == 0 || baseUnits + streamUnits >= MaxStreamPath) {
    reportError(reader.name(), getMessageText(MsgBadStreamName), name);
    errorReporter.setExitCode(ExitCrc);
    return;
  }
  std::memcpy(base + baseUnits, stream, streamUnits * sizeof(wchar16));
  base[baseUnits + streamUnits] = 0;

  FoundFile found;
  bool mainFound = FileFinder::findOne(name, wideName, &found);
  // A read-only main file is made writable so the stream can be created; its attributes are
  // restored at the end.
  if (mainFound && (found.attributes & 1)) applyAttributes(name, wideName, found.attributes & ~1u);

  char narrow[MaxStreamPath * 2];
  if (!wideToAnsi(base, narrow, sizeof(narrow))) narrow[0] = 0;
  {
    // This object ends at the closing brace, before the main file is reopened.
    DiskFile output;
    if (output.createReporting(narrow, base)) {
      if (loadBlockData(reader, nullptr, &output, password, name)) output.close();
    }
  }
  if (mainFound) {
    DiskFile file;
    // Writing the stream can change the main file's times, so the times found earlier are set
    // again.
    if (file.open(name, wideName, true, true)) file.setRawTimes(found.creationTime, found.accessTime, found.writeTime);
    file.close();
    applyAttributes(name, wideName, found.attributes);
  }
}
