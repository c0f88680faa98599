// NTFS data that follows an entry: its security descriptor ("ACL") and its
// alternate data streams ("STM"), applied on systems of the NT family.
#pragma once
#include "platform/types.h"

class ArchiveReader;
struct ExtractOptions;

// Applies the sub-block just read to the last extracted entry's output.
// password: the one the entries are decrypted with.
void applySubBlock(ExtractOptions& options, ArchiveReader& reader, const char* name, const wchar16* wideName,
                   const char* password);
void applySecurity(ArchiveReader& reader, const char* name, const wchar16* wideName, const char* password);
void extractStream(ArchiveReader& reader, const char* name, const wchar16* wideName, const char* password);
void enableSecurityPrivileges();

// A self-relative security descriptor whose every part lies inside size
// bytes: revision, owner and group SIDs, and both ACLs with all their
// entries.
bool securityDescriptorIsValid(const uint8_t* data, size_t size);
// A stored stream name (units, no terminator): ":" then a name without
// separators, control characters or a further colon (":$DATA" excepted),
// not empty, fewer than 1024 units.
bool streamNameIsValid(const wchar16* units, size_t count);

// For tests: the privileges are asked for again.
void resetSecurityPrivileges();
