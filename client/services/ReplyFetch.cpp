/*
 * Turns the service host's scrambled replies back into text. FetchText adds the time parameter and
 * any code to the URL, fetches it through HttpGetString, and passes only replies fetched without a
 * code to UnscrambleReply. UnscrambleReply reorders the bytes, maps them through a table built
 * once on first use, and then expands the space and line-break tokens.
 */
#include "client/services/ReplyFetch.h"

#include "client/services/HttpClient.h"
#include "client/services/ServerUrls.h"

#include <string>

namespace {

constexpr const char* kPlainAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ#:/?.\\&-%*";
constexpr const char* kScrambledAlphabet = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm%*&-\\.?/:#";
constexpr const char* kSpaceToken = "^k%W+1";
constexpr const char* kLineBreakToken = "^k%W+2";
constexpr const char* kPlainErrorReply = "-1:error";

// Byte map from the scrambled side to the plain side; every other byte maps to itself.
struct SubstitutionTable {
    unsigned char map[256];
    SubstitutionTable() {
        for (int i = 0; i < 256; ++i) {
            map[i] = static_cast<unsigned char>(i);
        }
        for (int i = 0; kScrambledAlphabet[i] != '\0'; ++i) {
            map[static_cast<unsigned char>(kScrambledAlphabet[i])] =
                static_cast<unsigned char>(kPlainAlphabet[i]);
        }
    }
};

} // namespace

CString UnscrambleReply(const CString& body) {
    static const SubstitutionTable table;
    const std::string& bytes = body.Str();
    const size_t length = bytes.size();
    // The first half, rounded up, fills the even positions and the rest fill the odd ones. For
    // "acebd", half is 3, so a, c and e land at 0, 2 and 4, and b and d at 1 and 3, giving
    // "abcde".
    const size_t half = (length + 1) / 2;
    std::string plain(length, '\0');
    for (size_t i = 0; i < half; ++i) {
        plain[2 * i] = bytes[i];
    }
    for (size_t j = half; j < length; ++j) {
        plain[2 * (j - half) + 1] = bytes[j];
    }
    for (char& c : plain) {
        c = static_cast<char>(table.map[static_cast<unsigned char>(c)]);
    }
    CString text(plain);
    // The tokens are replaced after the byte mapping, so they are matched against the mapped text.
    text.Replace(kSpaceToken, " ");
    text.Replace(kLineBreakToken, "\r\n");
    return text;
}

CString FetchText(CString url, CString code) {
    try {
        url += TimeParameter();
        NormaliseUrlSlashes(url);
        if (!code.IsEmpty()) {
            url += "&spcode=" + code;
        }
        CString body = HttpGetString(url);
        if (body == kPlainErrorReply || !code.IsEmpty()) {
            return body;
        }
        return UnscrambleReply(body);
    } catch (...) {
        return CString();
    }
}
