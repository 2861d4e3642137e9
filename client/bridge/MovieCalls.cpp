/*
 * Loads the movie into the control, builds ExternalInterface calls to the movie's functions, and
 * records what the movie tells about the user. SetMovie must run first, since CallMovie answers an
 * empty text while no control is set. Login values arrive as text and are read as integers.
 */
#include "client/bridge/FlashBridge.h"

#include <climits>

namespace {

// A decimal integer as the run-time library reads one: white space, a sign, then digits up to the
// first other character; 0 without digits. Values beyond 32 bits stop at the nearest limit.
std::int32_t ReadInteger(const CString& text) {
    int pos = 0;
    while (pos < text.GetLength() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.GetLength() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.GetLength() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Capping at INT_MAX + 1 stops long digit runs from overflowing and still lets
        // "-2147483648" come out exact; a positive value of that size is cut to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        value = INT_MAX;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace

CString LoginInfo::GetVar(const CString& name) const {
    CString value;
    if (name == "localport") {
        value.Format("%d", localPort);
    }
    return value;
}

void FlashBridge::SetMovie(CShockwaveflash1& control, CString movie) {
    flash = &control;
    movieUrl = movie;
    control.SetVariable("allowFullScreen", "true");
    if (!movie.IsEmpty()) {
        control.LoadMovie(0, movie);
    }
}

CString FlashBridge::CallMovie(CString name, CString first, CString second, int count) {
    CString request = "<invoke name=\"" + name;
    if (count == 1) {
        request += "\" returntype=\"xml\"><arguments><string>" + first + "</string></arguments></invoke>";
    } else if (count == 2) {
        request += "\" returntype=\"xml\"><arguments><string>" + first + "</string><string>" + second +
                   "</string></arguments></invoke>";
    } else {
        request += "\" returntype=\"xml\"><arguments></arguments></invoke>";
    }
    return flash ? flash->CallFunction(request) : CString();
}

bool FlashBridge::SetLoginUser(CString key, CString value) {
    if (key == "uid") {
        login.uid = ReadInteger(value);
        login.loginTime = CTime::GetCurrentTime();
    } else if (key == "username") {
        login.username = value;
    } else if (key == "status") {
        login.status = ReadInteger(value);
        // Only status 1 sends the local port to the movie; other statuses are just stored.
        if (login.status == 1) {
            CallMovie("setJExtInfo", "port", login.GetVar("localport"), 2);
        }
    } else if (key == "leave") {
        login.leaveTime = CTime::GetCurrentTime();
        // Leaving ends full screen before showface is called with no arguments.
        if (fullScreen != 0) {
            SetFullScreen(0);
        }
        CallMovie("showface", CString(), CString(), 0);
    }
    return true;
}
