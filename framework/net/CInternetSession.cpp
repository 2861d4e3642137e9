/*
 * Holds the settings that every connection from a session shares. The constructor fills them from
 * its arguments and from files under the prefix. SetOption clamps the time-out, retry and speed
 * values and QueryOption reads them back as stored. GetHttpConnection hands the same shared
 * settings object to each new CHttpConnection. Close and SetCancelFlag only change that shared
 * object.
 */
#include "framework/net/CInternetSession.h"

#include "framework/fs/Prefix.h"
#include "framework/loop/ApplicationTitle.h"
#include "framework/net/CHttpConnection.h"
#include "framework/net/CInternetException.h"
#include "framework/net/ConnectTo.h"
#include "framework/net/InternetSettings.h"

#include <algorithm>
#include <string>

namespace {

constexpr long kDefaultTimeoutMs = 60000;
constexpr DWORD kNoLimit = 0xFFFFFFFF;
constexpr long long kDefaultTotalWaitMs = 30LL * 60 * 1000;

// Keeps 0 and 0xFFFFFFFF from meaning no limit: both become 60000 ms. Other values are capped at
// 0x7FFFFFFF so the cast to long cannot turn negative; 5000 stays 5000, 0x80000000 becomes
// 0x7FFFFFFF.
long TimeoutOrDefault(DWORD value) {
    return value == 0 || value == kNoLimit ? kDefaultTimeoutMs
                                           : static_cast<long>(std::min<DWORD>(value, 0x7FFFFFFF));
}

} // namespace

CInternetSession::CInternetSession(LPCSTR agent, DWORD context, DWORD accessType, LPCSTR proxyName,
                                   LPCSTR /*proxyBypass*/, DWORD /*flags*/)
    : settings_(std::make_shared<fw::InternetSettings>()) {
    if (agent != nullptr) {
        settings_->agent = agent;
    } else {
        // With no agent given, an empty application title falls back to a fixed name, so the agent
        // is never empty.
        CString title = fw::GetApplicationTitle();
        settings_->agent = title.IsEmpty() ? "Diduzi" : title.Str();
    }
    settings_->context = context;
    // Only the explicit proxy access type with a name sets a proxy; every other access type leaves
    // it unset.
    if (accessType == INTERNET_OPEN_TYPE_PROXY && proxyName != nullptr) {
        settings_->proxy = proxyName;
    }
    // The connect-to file is read once here, so later edits reach only sessions made afterwards;
    // malformed lines were already dropped by ReadConnectToFile.
    settings_->connectTo = fw::ReadConnectToFile(fw::PrefixFile("connect-to"));
    // Only the path is kept; nothing in this file opens the cookie file.
    settings_->cookieFile = fw::PrefixFile("cookies.txt");
}

CInternetSession::~CInternetSession() {
    // Called from the destructor, this runs CInternetSession::Close even when a derived class
    // overrides it.
    Close();
}

BOOL CInternetSession::SetOption(DWORD option, DWORD value, DWORD /*flags*/) {
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
        settings_->connectTimeoutMs = TimeoutOrDefault(value);
        return TRUE;
    case INTERNET_OPTION_CONNECT_RETRIES:
        // Capped at 100, so a huge value cannot make connecting retry almost for ever; 1000
        // becomes 100.
        settings_->connectRetries = static_cast<int>(std::min<DWORD>(value, 100));
        return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
        settings_->receiveTimeoutMs = TimeoutOrDefault(value);
        return TRUE;
    // 0 restores 1800000 ms, and a larger value such as 7200000 is cut to 1800000 as well.
    case FW_INTERNET_OPTION_TOTAL_TIMEOUT:
        // Never longer than the bound every exchange has anyway.
        settings_->totalWaitLimitMs =
            value == 0 ? kDefaultTotalWaitMs : std::min<long long>(value, kDefaultTotalWaitMs);
        return TRUE;
    case FW_INTERNET_OPTION_LOW_SPEED_LIMIT:
        // The cap keeps the value positive after the cast; 0 is stored as is and switches the
        // check off.
        settings_->lowSpeedLimit = static_cast<long>(std::min<DWORD>(value, 0x7FFFFFFF));
        return TRUE;
    case FW_INTERNET_OPTION_LOW_SPEED_TIME:
        settings_->lowSpeedTimeSec = static_cast<long>(std::min<DWORD>(value, 0x7FFFFFFF));
        return TRUE;
    default:
        // Unknown options change nothing and report the failure Windows-style, FALSE plus a last
        // error.
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
}

BOOL CInternetSession::QueryOption(DWORD option, DWORD& value) const {
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
        // Values come back as stored after clamping, so a connect time-out set to 0 queries as
        // 60000.
        value = static_cast<DWORD>(settings_->connectTimeoutMs);
        return TRUE;
    case INTERNET_OPTION_CONNECT_RETRIES:
        value = static_cast<DWORD>(settings_->connectRetries);
        return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
        value = static_cast<DWORD>(settings_->receiveTimeoutMs);
        return TRUE;
    case FW_INTERNET_OPTION_TOTAL_TIMEOUT:
        value = static_cast<DWORD>(settings_->totalWaitLimitMs);
        return TRUE;
    case FW_INTERNET_OPTION_LOW_SPEED_LIMIT:
        value = static_cast<DWORD>(settings_->lowSpeedLimit);
        return TRUE;
    case FW_INTERNET_OPTION_LOW_SPEED_TIME:
        value = static_cast<DWORD>(settings_->lowSpeedTimeSec);
        return TRUE;
    default:
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
}

CHttpConnection* CInternetSession::GetHttpConnection(LPCSTR server, INTERNET_PORT port, LPCSTR user,
                                                     LPCSTR password) {
    // Checked first, so a closed session fails with the handle-state error even for an empty
    // server name.
    if (settings_->closed) {
        AfxThrowInternetException(settings_->context, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    if (server == nullptr || *server == '\0') {
        AfxThrowInternetException(settings_->context, ERROR_INTERNET_INVALID_URL);
    }
    // Null user and password become empty strings, so the connection never receives a null
    // pointer.
    return new CHttpConnection(settings_, server, port, user ? user : "", password ? password : "");
}

void CInternetSession::SetCancelFlag(std::shared_ptr<const std::atomic<bool>> flag) {
    // The flag is shared rather than copied, so a store by the other thread reaches the same
    // atomic.
    settings_->cancel = std::move(flag);
}

void CInternetSession::Close() {
    settings_->closed = true;
}

DWORD CInternetSession::GetContext() const {
    return settings_->context;
}
