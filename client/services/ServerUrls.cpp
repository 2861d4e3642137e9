/*
 * Builds the URLs the client requests from the service, file and site hosts. The version and
 * update-package URLs go through ServiceUrl, which appends TimeParameter and collapses slashes.
 * The other URLs are joined as given.
 */
#include "client/services/ServerUrls.h"

#include "client/services/ServerHosts.h"
#include "framework/time/CTime.h"

#include <cstdint>

void NormaliseUrlSlashes(CString& url) {
    url.Replace("\\", "/");
    url.Replace("//", "/");
    url.Replace("http:/", "http://");
}

CString TimeParameter() {
    std::int64_t now = CTime::GetCurrentTime().GetTime();
    CString parameter;
    // Only the low 32 bits of the seconds count are kept and read as signed, so a count above
    // 0x7FFFFFFF prints as a negative number.
    parameter.Format("?t=%d", static_cast<std::int32_t>(static_cast<std::uint32_t>(now & 0xFFFFFFFF)));
    return parameter;
}

namespace {

CString ServiceUrl(const CString& serviceHost, const char* path) {
    CString url = "http://" + serviceHost + path + TimeParameter();
    NormaliseUrlSlashes(url);
    return url;
}

} // namespace

CString VersionUrl(const CString& serviceHost) {
    return ServiceUrl(serviceHost, "/version.txt");
}

CString ContentListUrl(const CString& serviceHost) {
    return "http://" + serviceHost + "/basic.aspx";
}

CString UpdatePackageUrl(const CString& serviceHost) {
    return ServiceUrl(serviceHost, "/virava.ver");
}

CString SecondUpdatePackageUrl(const CString& serviceHost) {
    return ServiceUrl(serviceHost, "/redode.ro.vad");
}

CString UploadUrl(const CString& serviceHost, const CString& user, const CString& signature,
                  const CString& id) {
    return "http://" + serviceHost + "/checkup.aspx?a=r&u=" + user + "&k=" + signature + "&id=" + id;
}

CString RemoteMovieUrl(const CString& fileHost) {
    return "http://" + fileHost + "/kvclient.swf";
}

CString LocalMovieUrl(int port) {
    CString url;
    url.Format("http://localhost:%d/kvclient.swf", port);
    return url;
}

CString LoadingMovieUrl() {
    return CString("http://") + kSiteRoot + "/clientfiles/clientloading.swf";
}

CString SiteRootUrl() {
    return CString("http://") + kSiteRoot;
}
