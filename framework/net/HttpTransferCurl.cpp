// The transfer library's side of HttpTransfer and of the cookie store. No other file of the
// program includes curl.

#include "framework/fs/HostFile.h"
#include "framework/net/HttpTransfer.h"
#include "framework/net/ReplyHeaderParser.h"
#include "framework/net/WinInet.h"
#include "framework/text/AsciiCase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <curl/curl.h>

namespace fw {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long one wait for the sockets may last before the idle time-out is looked at again.
constexpr long kPollSliceMs = 100;
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// The library must be initialised once before any thread uses it; a function-local static gives
// exactly one initialisation however many threads arrive at once. It is never cleaned up: threads
// of the program may still be transferring when the process ends.
bool EnsureGlobalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

bool Append(SlistHandle& list, const std::string& item) {
    curl_slist* head = curl_slist_append(list.get(), item.c_str());
    if (head == nullptr) {
        return false;
    }
    (void)list.release();
    list.reset(head);
    return true;
}

// The library's result codes in the Internet layer's numbers. This is the only mapping.
DWORD InternetErrorFromCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_SECURITY_ERROR;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

} // namespace

struct HttpTransfer::Impl {
    explicit Impl(HttpRequest r) : request(std::move(r)) {}

    ~Impl() { Detach(); }

    HttpRequest request;
    // Declared before the handles that use them, so that they are freed after the handles.
    SlistHandle headerList;
    SlistHandle connectToList;
    // The cookie file while the transfer starts: the library reads it as the first exchange begins.
    HeldHostFile cookieFile;
    MultiHandle multi;
    EasyHandle easy;
    bool attached = false;
    bool started = false;

    // The reply being received.
    ReplyHeaderParser replyHeaders{request.followRedirects};
    bool headersTooLarge = false;
    bool headersDone = false;
    bool connected = false;

    bool finished = false;
    CURLcode result = CURLE_OK;
    DWORD error = 0;

    // Body bytes between the network and the reader; bodyPos is the first unread one.
    std::vector<char> body;
    size_t bodyPos = 0;
    bool paused = false;

    SteadyClock::time_point lastActivity;
    std::chrono::milliseconds waited{0};
    curl_off_t lastUploaded = 0;
    curl_off_t lastDownloaded = 0;

    void Touch() { lastActivity = SteadyClock::now(); }

    size_t Held() const { return body.size() - bodyPos; }

    void Detach() {
        if (attached) {
            curl_multi_remove_handle(multi.get(), easy.get());
            attached = false;
        }
    }

    void Finish(DWORD errorNumber) {
        Detach();
        finished = true;
        error = errorNumber;
        paused = false;
    }

    void ResetReply() {
        replyHeaders.Reset();
        headersTooLarge = false;
        headersDone = false;
        connected = false;
        finished = false;
        result = CURLE_OK;
        error = 0;
        body.clear();
        bodyPos = 0;
        paused = false;
        lastUploaded = 0;
        lastDownloaded = 0;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        size_t length = size * count;
        self->Touch();
        if (!self->replyHeaders.Feed(std::string_view(data, length))) {
            self->headersTooLarge = true;
            return 0;
        }
        if (self->replyHeaders.Ended()) {
            self->headersDone = true;
        }
        return length;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        size_t length = size * count;
        self->headersDone = true;
        size_t held = self->Held();
        if (held > 0 && held + length > kBodyBufferLimit) {
            // The reader is behind: the library keeps these bytes and hands them over again once
            // the transfer is resumed.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (held == 0) {
            self->body.clear();
            self->bodyPos = 0;
        } else if (self->bodyPos >= self->body.size() / 2) {
            self->body.erase(self->body.begin(),
                             self->body.begin() + static_cast<std::ptrdiff_t>(self->bodyPos));
            self->bodyPos = 0;
        }
        self->body.insert(self->body.end(), data, data + length);
        self->Touch();
        return length;
    }

    static int OnConnected(void* user, char*, char*, int, int) {
        auto* self = static_cast<Impl*>(user);
        self->connected = true;
        self->Touch();
        return CURL_PREREQFUNC_OK;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* self = static_cast<Impl*>(user);
        if (downloaded != self->lastDownloaded || uploaded != self->lastUploaded) {
            self->lastDownloaded = downloaded;
            self->lastUploaded = uploaded;
            self->Touch();
        }
        return 0;
    }

    CURLcode Configure() {
        CURL* h = easy.get();
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) {
                rc = curl_easy_setopt(h, option, value);
            }
        };

        bool hasContentType = false;
        for (const std::string& header : request.headers) {
            if (fw::StartsWithIgnoringAsciiCase(header, "content-type:")) {
                hasContentType = true;
            }
            if (!Append(headerList, header)) {
                return CURLE_OUT_OF_MEMORY;
            }
        }
        // The platform sends neither an Expect header (which would hold a large upload back for
        // a second with servers that ignore it) nor a form content type of its own.
        if (!Append(headerList, "Expect:") || (!hasContentType && !Append(headerList, "Content-Type:"))) {
            return CURLE_OUT_OF_MEMORY;
        }
        for (const std::string& line : request.connectTo) {
            if (!Append(connectToList, line)) {
                return CURLE_OUT_OF_MEMORY;
            }
        }

        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // An empty proxy means a direct connection even when the environment names a proxy.
        set(CURLOPT_PROXY, request.proxy.c_str());
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
        if (request.lowSpeedLimit > 0 && request.lowSpeedTimeSec > 0) {
            set(CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedLimit);
            set(CURLOPT_LOW_SPEED_TIME, request.lowSpeedTimeSec);
        }
        set(CURLOPT_USERAGENT, request.userAgent.c_str());
        if (!request.referer.empty()) {
            set(CURLOPT_REFERER, request.referer.c_str());
        }
        if (!request.user.empty()) {
            set(CURLOPT_USERNAME, request.user.c_str());
            set(CURLOPT_PASSWORD, request.password.c_str());
        }
        set(CURLOPT_HTTPHEADER, headerList.get());
        if (connectToList) {
            set(CURLOPT_CONNECT_TO, connectToList.get());
        }
        if (!request.cookieFile.empty()) {
            // The library opens the file by name, and would wait on a FIFO there: it is handed the
            // file only when one is there, held open until it has been read. The cookie engine is
            // on either way.
            cookieFile = HeldHostFile(request.cookieFile);
            set(CURLOPT_COOKIEFILE, cookieFile.Name().c_str());
        }
        set(CURLOPT_HTTP_VERSION,
            static_cast<long>(request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
        if (request.followRedirects) {
            set(CURLOPT_FOLLOWLOCATION, 1L);
            set(CURLOPT_MAXREDIRS, kMaxRedirects);
        }

        if (request.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else if (request.method == "POST" || request.hasBody) {
            if (request.method != "POST") {
                set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
            } else {
                set(CURLOPT_POST, 1L);
            }
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            if (request.body.empty()) {
                set(CURLOPT_POSTFIELDS, "");
            } else {
                set(CURLOPT_COPYPOSTFIELDS, request.body.data());
            }
        } else if (request.method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
        set(CURLOPT_WRITEFUNCTION, &Impl::OnBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        set(CURLOPT_PREREQFUNCTION, &Impl::OnConnected);
        set(CURLOPT_PREREQDATA, static_cast<void*>(this));
        set(CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
        set(CURLOPT_NOPROGRESS, 0L);
        return rc;
    }

    // Runs the transfer until ready() holds or it ends, failing it when it stays idle too long
    // once connected, or when the waits of the whole exchange add up to more than the limit. The
    // idle clock starts afresh with each wait, so time the caller spends between reads never
    // counts against the server.
    template <typename Ready> void RunUntil(Ready ready) {
        Touch();
        const SteadyClock::time_point entered = lastActivity;
        struct AddWaited {
            Impl& self;
            SteadyClock::time_point entered;
            ~AddWaited() {
                self.waited +=
                    std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - entered);
            }
        } addWaited{*this, entered};
        while (!finished) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                Finish(ERROR_INTERNET_INTERNAL_ERROR);
                return;
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    Finish(headersTooLarge ? ERROR_HTTP_INVALID_SERVER_RESPONSE
                                           : InternetErrorFromCurl(result));
                }
            }
            if (finished || ready()) {
                return;
            }
            if (request.cancel && request.cancel->load()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                Finish(ERROR_INTERNET_OPERATION_CANCELLED);
                return;
            }
            auto now = SteadyClock::now();
            auto waitedSoFar = waited + std::chrono::duration_cast<std::chrono::milliseconds>(now - entered);
            if (waitedSoFar.count() >= request.totalWaitLimitMs) {
                result = CURLE_OPERATION_TIMEDOUT;
                Finish(ERROR_INTERNET_TIMEOUT);
                return;
            }
            long wait = kPollSliceMs;
            if (connected) {
                auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity);
                long remaining = request.idleTimeoutMs - static_cast<long>(idle.count());
                if (remaining <= 0) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    Finish(ERROR_INTERNET_TIMEOUT);
                    return;
                }
                wait = std::min(wait, remaining);
            }
            if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr) != CURLM_OK) {
                Finish(ERROR_INTERNET_INTERNAL_ERROR);
                return;
            }
        }
    }

    void Resume() {
        paused = false;
        // Resuming may hand the kept bytes over at once, through OnBody, before this returns.
        if (curl_easy_pause(easy.get(), CURLPAUSE_CONT) != CURLE_OK) {
            Finish(ERROR_INTERNET_INTERNAL_ERROR);
        }
    }
};

HttpTransfer::HttpTransfer(HttpRequest request) : impl_(std::make_unique<Impl>(std::move(request))) {}

HttpTransfer::~HttpTransfer() = default;

DWORD HttpTransfer::Start() {
    Impl& s = *impl_;
    if (s.started) {
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    }
    s.started = true;
    if (!EnsureGlobalInit()) {
        s.Finish(ERROR_INTERNET_INTERNAL_ERROR);
        return s.error;
    }
    s.multi.reset(curl_multi_init());
    s.easy.reset(curl_easy_init());
    if (!s.multi || !s.easy) {
        s.Finish(ERROR_INTERNET_OUT_OF_HANDLES);
        return s.error;
    }
    struct CookieFileRelease {
        HeldHostFile& file;
        ~CookieFileRelease() { file.Close(); }
    } cookieFileRelease{s.cookieFile};
    if (CURLcode rc = s.Configure(); rc != CURLE_OK) {
        s.Finish(InternetErrorFromCurl(rc));
        return s.error;
    }

    for (int attempt = 0;; ++attempt) {
        s.ResetReply();
        if (curl_multi_add_handle(s.multi.get(), s.easy.get()) != CURLM_OK) {
            s.Finish(ERROR_INTERNET_INTERNAL_ERROR);
            return s.error;
        }
        s.attached = true;
        s.RunUntil([&s] { return s.headersDone; });
        if (s.headersDone || s.error == 0) {
            // The reply's headers are in; a failure later in the body is reported by Read.
            s.headersDone = true;
            return 0;
        }
        bool connectFailed =
            !s.connected && (s.result == CURLE_COULDNT_CONNECT || s.result == CURLE_OPERATION_TIMEDOUT);
        if (!connectFailed || attempt >= s.request.connectRetries) {
            return s.error;
        }
    }
}

int HttpTransfer::StatusCode() const {
    return impl_->replyHeaders.Status();
}

const std::string& HttpTransfer::StatusText() const {
    return impl_->replyHeaders.StatusText();
}

const std::vector<std::pair<std::string, std::string>>& HttpTransfer::Headers() const {
    return impl_->replyHeaders.Headers();
}

DWORD HttpTransfer::Read(void* buffer, size_t count, size_t& received) {
    Impl& s = *impl_;
    received = 0;
    if (!s.started || !s.headersDone) {
        return s.started && s.finished ? s.error : ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    }
    if (count == 0) {
        return 0;
    }
    for (;;) {
        if (size_t held = s.Held(); held > 0) {
            size_t n = std::min(count, held);
            std::memcpy(buffer, s.body.data() + s.bodyPos, n);
            s.bodyPos += n;
            received = n;
            if (s.paused && s.Held() <= kBodyBufferLimit / 2) {
                s.Resume();
            }
            return 0;
        }
        if (s.paused) {
            s.Resume();
            continue;
        }
        if (s.finished) {
            return s.error;
        }
        s.RunUntil([&s] { return s.Held() > 0 || s.paused; });
    }
}

void HttpTransfer::Cancel() {
    if (!impl_->finished) {
        impl_->Finish(ERROR_INTERNET_OPERATION_CANCELLED);
    }
    impl_->body.clear();
    impl_->bodyPos = 0;
}

std::vector<StoredCookie> ReadCookieFile(const std::string& path) {
    std::vector<StoredCookie> cookies;
    if (!EnsureGlobalInit()) {
        return cookies;
    }
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        return cookies;
    }
    // Loading happens at once with RELOAD; nothing is ever written back, since no jar file is set.
    HeldHostFile file(path);
    if (file.Name().empty()) {
        return cookies;
    }
    if (curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, file.Name().c_str()) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "RELOAD") != CURLE_OK) {
        return cookies;
    }
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) {
        return cookies;
    }
    SlistHandle list(raw);
    for (curl_slist* item = list.get(); item != nullptr; item = item->next) {
        // domain, subdomains flag, path, secure flag, expiry, name, value: tab-separated.
        std::string_view line(item->data);
        std::string_view fields[7];
        size_t start = 0;
        int index = 0;
        for (; index < 6; ++index) {
            size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) {
                break;
            }
            fields[index] = line.substr(start, tab - start);
            start = tab + 1;
        }
        if (index < 6) {
            continue;
        }
        fields[6] = line.substr(start);

        StoredCookie cookie;
        std::string_view domain = fields[0];
        constexpr std::string_view httpOnlyPrefix = "#HttpOnly_";
        if (domain.substr(0, httpOnlyPrefix.size()) == httpOnlyPrefix) {
            cookie.httpOnly = true;
            domain.remove_prefix(httpOnlyPrefix.size());
        }
        if (!domain.empty() && domain.front() == '.') {
            domain.remove_prefix(1);
        }
        cookie.domain = std::string(domain);
        cookie.includeSubdomains = fields[1] == "TRUE";
        cookie.path = std::string(fields[2]);
        cookie.secure = fields[3] == "TRUE";
        cookie.expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
        cookie.name = std::string(fields[5]);
        cookie.value = std::string(fields[6]);
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

} // namespace fw
