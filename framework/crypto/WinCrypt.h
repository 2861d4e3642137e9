#pragma once

#include "framework/base/WinTypes.h"

// The platform's cryptographic provider calls, for MD5 only, over OpenSSL's EVP interface.
// Each step can be made to fail by a test (fw::SetCryptoFailure), the way a machine without the
// provider would fail it.
//
// Threads: any; a provider or hash handle is used by one thread at a time.

using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using ALG_ID = UINT;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020u;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
constexpr DWORD NTE_BAD_HASH = 0x80090002u;
constexpr DWORD NTE_PROVIDER_DLL_FAIL = 0x8009001Du;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

namespace fw {

enum class CryptoStep { None, AcquireContext, CreateHash, HashData, GetHashParam };

// Makes the given step fail on every thread until reset with CryptoStep::None.
void SetCryptoFailure(CryptoStep step);

} // namespace fw
