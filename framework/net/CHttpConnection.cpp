/*
 * Turns a request asked for on one server into a CHttpFile that the caller owns. The text overload
 * of OpenRequest builds an fw::HttpRequest from three sources: the connection's server, port and
 * credentials, the shared session settings (agent, proxy, connect-to lines, cookie file), and the
 * caller's verb, path, headers and flags. The numeric overload only maps the verb to its name and
 * forwards. Close only raises a flag, which later OpenRequest calls check.
 */
#include "framework/net/CHttpConnection.h"

#include "framework/net/CHttpFile.h"
#include "framework/net/CInternetException.h"
#include "framework/net/HttpTransfer.h"
#include "framework/net/InternetSettings.h"
#include "framework/net/Url.h"

CHttpConnection::CHttpConnection(std::shared_ptr<fw::InternetSettings> settings, std::string server,
                                 INTERNET_PORT port, std::string user, std::string password)
    : settings_(std::move(settings)), server_(std::move(server)), port_(port), user_(std::move(user)),
      password_(std::move(password)) {}

CHttpConnection::~CHttpConnection() {
    Close();
}

CHttpFile* CHttpConnection::OpenRequest(LPCSTR verb, LPCSTR object, LPCSTR referer, DWORD context,
                                        LPCSTR* acceptTypes, LPCSTR version, DWORD flags) {
    // Both this connection and the whole session can be closed. Either one stops new requests,
    // because the settings are shared with the session.
    if (closed_ || settings_->closed) {
        AfxThrowInternetException(context, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }

    bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    // INTERNET_INVALID_PORT_NUMBER means that no port was named, so the scheme's default port is
    // used: https when INTERNET_FLAG_SECURE is set, http otherwise.
    INTERNET_PORT port = port_ != INTERNET_INVALID_PORT_NUMBER
                             ? port_
                             : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    // A null or empty object asks for the root, and a relative one gets its slash: "index.html"
    // becomes "/index.html".
    std::string path = object != nullptr && *object != '\0' ? object : "/";
    if (path.front() != '/') {
        path.insert(0, "/");
    }

    fw::HttpRequest request;
    request.method = verb != nullptr && *verb != '\0' ? verb : "GET";
    // The port is always written out, so that connect-to lines for HOST:80 match; the Host
    // header still leaves a default port out.
    request.url = std::string(secure ? "https://" : "http://") + server_ + ":" + std::to_string(port) +
                  fw::EscapeForRequestLine(path);
    if (referer != nullptr) {
        request.referer = referer;
    }
    if (acceptTypes != nullptr && acceptTypes[0] != nullptr) {
        std::string accept = "Accept: ";
        for (LPCSTR* type = acceptTypes; *type != nullptr; ++type) {
            if (type != acceptTypes) {
                accept += ", ";
            }
            accept += *type;
        }
        request.headers.push_back(accept);
    }
    request.http10 = version != nullptr && std::string(version) == "HTTP/1.0";
    // The verb is compared as given, with case, so only an exact "GET" or "HEAD" follows
    // redirections.
    request.followRedirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0 &&
                              (request.method == "GET" || request.method == "HEAD");
    request.userAgent = settings_->agent;
    request.proxy = settings_->proxy;
    request.user = user_;
    request.password = password_;
    request.connectTo = settings_->connectTo;
    request.cookieFile = settings_->cookieFile;
    return new CHttpFile(settings_, std::move(request), context);
}

CHttpFile* CHttpConnection::OpenRequest(int verb, LPCSTR object, LPCSTR referer, DWORD context,
                                        LPCSTR* acceptTypes, LPCSTR version, DWORD flags) {
    LPCSTR name = "GET";
    // Any verb number not listed here is sent as GET.
    switch (verb) {
    case HTTP_VERB_POST:
        name = "POST";
        break;
    case HTTP_VERB_HEAD:
        name = "HEAD";
        break;
    case HTTP_VERB_PUT:
        name = "PUT";
        break;
    case HTTP_VERB_DELETE:
        name = "DELETE";
        break;
    default:
        break;
    }
    return OpenRequest(name, object, referer, context, acceptTypes, version, flags);
}

// Requests already opened do not check this flag, so they keep working.
void CHttpConnection::Close() {
    closed_ = true;
}
