#pragma once

#include "client/unzip/ZipItem.h"

#include <cstddef>
#include <cstdint>

// The attributes and times of an entry, from what its central and local records hold.
//
// Threads: any.

// Windows attribute bits from the external attributes and the host system (the high byte of the
// version-made-by field): the DOS-like hosts keep the DOS bits; the others have Unix modes, where
// a folder has bit 30 and a file without the owner's write bit (bit 23) is read-only.
std::uint32_t ZipAttributes(std::uint32_t externalAttributes, int hostSystem);

// The DOS date and time, taken as local time, as a UTC FILETIME. A date or time that is no
// calendar time gives 1980-01-01 00:00 local.
FILETIME ZipDosTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime);

// Replaces the item's times with those of an extended-timestamp block ("UT") of the local extra
// field, each where it lies wholly inside the field.
void ApplyExtendedTimestamp(const unsigned char* extra, std::size_t length, ZipItem& item);
