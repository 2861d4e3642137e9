/*
 * Provides the platform's provider and hash calls for MD5 over OpenSSL EVP. Providers and hashes
 * are kernel objects in the handle table, and their handles are passed around as ULONG_PTR. A hash
 * must be created from a live provider, then fed with CryptHashData, then read with
 * CryptGetHashParam. Reading finalizes the digest, and after that no more data is accepted. Before
 * its normal work, each step checks a process-wide failing step that tests set.
 */
#include "framework/crypto/WinCrypt.h"

#include "framework/base/Handle.h"

#include <atomic>
#include <memory>
#include <openssl/evp.h>

namespace fw {
namespace {

// Holds the step chosen by SetCryptoFailure. It is atomic because a test thread may store it while
// other threads read it in Failing.
std::atomic<CryptoStep> failingStep{CryptoStep::None};

// Answers whether the given step is the one set to fail. When it is, it also sets the error that
// step reports.
bool Failing(CryptoStep step, DWORD error) {
    if (failingStep.load() == step) {
        SetLastError(error);
        return true;
    }
    return false;
}

// Carries no state; its type alone lets HandleObject tell a provider handle from a hash handle.
class CryptProvider : public KernelObject {};

struct EvpDigestDeleter {
    void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};

// The MD5 implementation, fetched from OpenSSL's providers once: a fetch for every hash would look
// the algorithm up again, under OpenSSL's locks, each time.
const EVP_MD* Md5() {
    static const std::unique_ptr<EVP_MD, EvpDigestDeleter> md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
    return md5.get();
}

struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class CryptHash : public KernelObject {
public:
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> context{EVP_MD_CTX_new()};
    // The value is final once read: more data after that is refused, as the provider does.
    bool finished = false;
    unsigned char value[EVP_MAX_MD_SIZE] = {};
    unsigned int valueLength = 0;
};

// Turns a ULONG_PTR crypto handle back into a HANDLE. On a miss or a wrong type, the lookup sets
// ERROR_INVALID_HANDLE.
template <typename T> T* ObjectOf(ULONG_PTR handle) {
    return HandleObject<T>(reinterpret_cast<HANDLE>(handle));
}

} // namespace

void SetCryptoFailure(CryptoStep step) {
    failingStep.store(step);
}

} // namespace fw

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR /*container*/, LPCSTR /*providerName*/,
                          DWORD providerType, DWORD /*flags*/) {
    if (!provider) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *provider = 0;
    // The output was zeroed before this check, so a failed acquire always leaves 0 in the caller's
    // variable.
    if (fw::Failing(fw::CryptoStep::AcquireContext, NTE_PROVIDER_DLL_FAIL) || providerType != PROV_RSA_FULL) {
        return FALSE;
    }
    *provider = reinterpret_cast<HCRYPTPROV>(fw::RegisterHandle(new fw::CryptProvider()));
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD /*flags*/) {
    if (!fw::ObjectOf<fw::CryptProvider>(provider)) {
        return FALSE;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(provider));
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY /*key*/, DWORD /*flags*/,
                     HCRYPTHASH* hash) {
    if (!hash || !fw::ObjectOf<fw::CryptProvider>(provider)) {
        return FALSE;
    }
    *hash = 0;
    if (fw::Failing(fw::CryptoStep::CreateHash, NTE_BAD_ALGID)) {
        return FALSE;
    }
    if (algorithm != CALG_MD5) {
        SetLastError(NTE_BAD_ALGID);
        return FALSE;
    }
    auto object = std::make_unique<fw::CryptHash>();
    // Fails if the context allocation, the one-time MD5 fetch or the digest init fails. The
    // unique_ptr then frees the unregistered object.
    if (!object->context || !fw::Md5() || EVP_DigestInit_ex(object->context.get(), fw::Md5(), nullptr) != 1) {
        SetLastError(NTE_BAD_ALGID);
        return FALSE;
    }
    *hash = reinterpret_cast<HCRYPTHASH>(fw::RegisterHandle(object.release()));
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD /*flags*/) {
    auto* object = fw::ObjectOf<fw::CryptHash>(hash);
    if (!object) {
        return FALSE;
    }
    if (fw::Failing(fw::CryptoStep::HashData, NTE_BAD_HASH) || object->finished) {
        SetLastError(NTE_BAD_HASH_STATE);
        return FALSE;
    }
    // A zero length succeeds without touching data, so a null pointer with length 0 is accepted.
    if (length > 0 && (!data || EVP_DigestUpdate(object->context.get(), data, length) != 1)) {
        SetLastError(NTE_BAD_HASH);
        return FALSE;
    }
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD /*flags*/) {
    auto* object = fw::ObjectOf<fw::CryptHash>(hash);
    if (!object || !length) {
        return FALSE;
    }
    if (fw::Failing(fw::CryptoStep::GetHashParam, NTE_BAD_HASH)) {
        return FALSE;
    }
    // The size query needs no finalization. It writes 16, the MD5 digest length in bytes, into a
    // DWORD-sized buffer, and a smaller buffer gets the needed length back.
    if (param == HP_HASHSIZE) {
        if (!data || *length < sizeof(DWORD)) {
            *length = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD size = 16;
        *reinterpret_cast<DWORD*>(data) = size;
        *length = sizeof(DWORD);
        return TRUE;
    }
    if (param != HP_HASHVAL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The digest is finalized on the first HP_HASHVAL read and kept in value. Even a size probe
    // with null data finalizes it. For example, a probe answers length 16 with
    // ERROR_INSUFFICIENT_BUFFER, and the next call copies those same 16 bytes.
    if (!object->finished) {
        if (EVP_DigestFinal_ex(object->context.get(), object->value, &object->valueLength) != 1) {
            SetLastError(NTE_BAD_HASH);
            return FALSE;
        }
        object->finished = true;
    }
    if (!data || *length < object->valueLength) {
        *length = object->valueLength;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(object->value, object->value + object->valueLength, data);
    *length = object->valueLength;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    // The type check keeps a provider handle from being closed through this call.
    if (!fw::ObjectOf<fw::CryptHash>(hash)) {
        return FALSE;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(hash));
}
