#include "client/services/Cmd5Capi.h"

#include "framework/crypto/WinCrypt.h"
#include "framework/fs/CFile.h"
#include "framework/ui/MessageBox.h"

#include <vector>

namespace {

constexpr unsigned kSampleSize = 2432;
constexpr unsigned kHeadSize = 2048;
constexpr unsigned kMiddleSize = 128;
constexpr unsigned kTailSize = 256;

// Reads up to count bytes, as many as the file gives.
void ReadFully(CFile& file, unsigned char* buffer, unsigned count) {
    unsigned done = 0;
    while (done < count) {
        UINT got = file.Read(buffer + done, count - done);
        if (got == 0) {
            break;
        }
        done += got;
    }
}

} // namespace

void Cmd5Capi::Compute(const unsigned char* data, unsigned length) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET)) {
        result = "Error acquiring context";
        return;
    }
    if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
        result = "Error creating hash";
    } else if (!CryptHashData(hash, data, length, 0)) {
        result = "Error hashing data";
    } else {
        BYTE value[16];
        DWORD valueLength = sizeof value;
        if (!CryptGetHashParam(hash, HP_HASHVAL, value, &valueLength, 0)) {
            result = "Error getting hash param";
        } else {
            // Each byte as "%02x" would write it, without a formatter per byte.
            constexpr char kHexDigits[] = "0123456789abcdef";
            char hex[2 * sizeof value];
            for (size_t i = 0; i < sizeof value; ++i) {
                hex[2 * i] = kHexDigits[value[i] >> 4];
                hex[2 * i + 1] = kHexDigits[value[i] & 0x0F];
            }
            result = CString(hex, static_cast<int>(sizeof hex));
        }
    }
    if (hash) {
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
}

CString& Cmd5Capi::Digest(CString& text) {
    Compute(reinterpret_cast<const unsigned char*>(text.GetString()),
            static_cast<unsigned>(text.GetLength()));
    return result;
}

bool OpenFailedForLackOfResources(const CFileException& error) {
    DWORD code = static_cast<DWORD>(error.m_lOsError);
    return code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY;
}

CString& Cmd5Capi::DigestKVFile(CString& path) {
    CFile file;
    CFileException error;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &error)) {
        // The file is there, only the process cannot open it now: a box and an unchanged result
        // would have the caller take a file that may be valid for a missing or a differing one.
        if (OpenFailedForLackOfResources(error)) {
            throw error;
        }
        AfxMessageBox("DigestKVFile文件不存在" + path, MB_OK);
        return result;
    }
    // The length is taken in 64 bits, so files of 2 GiB and more are sampled like any other.
    ULONGLONG length = file.GetLength();
    if (length == 0) {
        return result;
    }
    std::vector<unsigned char> sample(kSampleSize, 0);
    unsigned hashed = kSampleSize;
    if (length <= kSampleSize) {
        ReadFully(file, sample.data(), static_cast<unsigned>(length));
        hashed = static_cast<unsigned>(length);
    } else {
        ReadFully(file, sample.data(), kHeadSize);
        file.Seek(static_cast<LONGLONG>(length / 2), CFile::begin);
        ReadFully(file, sample.data() + kHeadSize, kMiddleSize);
        file.Seek(static_cast<LONGLONG>(length - kTailSize), CFile::begin);
        ReadFully(file, sample.data() + kHeadSize + kMiddleSize, kTailSize);
    }
    Compute(sample.data(), hashed);
    result.MakeLower();
    file.Close();
    return result;
}
