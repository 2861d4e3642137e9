#pragma once

#include "framework/base/WinTypes.h"

// The part of the platform's registry that the client reads: the content type of a file
// extension, HKEY_CLASSES_ROOT\<.ext> value "Content Type". It is answered from the host's MIME
// table (/etc/mime.types, or the file set by SetMimeTypesFile), read once on first use; key names
// are matched without regard to ASCII letter case, as the registry's are. Nothing is ever written.
//
// Threads: any.

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_READ = 0x20019;
constexpr DWORD REG_SZ = 1;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, HKEY* result);
// With data null, answers the size the value needs (its terminator included) in dataSize.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);
LSTATUS RegCloseKey(HKEY key);

namespace fw {

// Points the registry at another MIME table; the next lookup reads it. For tests.
void SetMimeTypesFile(const char* hostPath);

} // namespace fw
