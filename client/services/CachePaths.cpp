/*
 * Maps a URL to its file in the content cache by hashing only its path. GetCachePath and
 * GetCachePathUnder normalise slashes and drop the query, GetCacheFileName digests the part after
 * the host with the salt, and AppendCacheSubdir picks the sub-folder from the digest's seventh
 * character.
 */
#include "client/services/CachePaths.h"

#include "client/services/Cmd5Capi.h"
#include "client/services/Folders.h"
#include "client/services/ServerUrls.h"

CString CacheRootPath;

namespace {

constexpr const char* kCacheSalt = "~r8:mwex*%!^_";
constexpr const char* kKeepQueryMarker = "#a0s1px#";

} // namespace

void StripUrlQuery(CString& url) {
    int query = url.Find('?');
    // A URL holding the marker anywhere keeps its whole query.
    if (query < 0 || url.Find(kKeepQueryMarker) >= 0) {
        return;
    }
    url = url.Left(query);
}

CString GetCacheFileName(CString url) {
    NormaliseUrlSlashes(url);
    if (url.GetLength() < 10) {
        return CString();
    }
    int slash = url.Find('/', 10);
    if (slash < 0) {
        return CString();
    }
    CString key = url.Mid(slash);
    key.Replace("/", "\\");
    key.Replace("\\\\", "\\");
    key += kCacheSalt;
    key.MakeLower();
    Cmd5Capi md5;
    CString name = md5.Digest(key);
    name.MakeLower();
    return name;
}

CString AppendCacheSubdir(CString folder, CString name) {
    // Every name is a digest or a provider's error text; a shorter one is filed under the
    // letter of digit 0 rather than under an unprintable byte.
    char digit = name.GetLength() > 6 ? name[6] : '0';
    // For example, '3' (51) becomes 107, 'k', and the hex letter 'b' becomes 'd'.
    char letter =
        (digit >= '0' && digit <= '9') ? static_cast<char>(digit + 56) : static_cast<char>(digit + 2);
    return folder + letter + "\\";
}

CString GetCacheRoot() {
    return GetDataFolder("w3");
}

CString GetCachePath(CString url) {
    return GetCachePathUnder(GetCacheRoot(), url);
}

CString GetCachePathUnder(const CString& root, CString url) {
    NormaliseUrlSlashes(url);
    StripUrlQuery(url);
    CString name = GetCacheFileName(url);
    if (name.IsEmpty()) {
        return CString();
    }
    CString path = AppendCacheSubdir(root, name) + name;
    path.Replace("\\\\", "\\");
    return path;
}
