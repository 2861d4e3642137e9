#include "framework/net/ReplyHeaderParser.h"

#include "framework/text/AsciiCase.h"

namespace fw {
namespace {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

void ReplyHeaderParser::Reset() {
    status_ = 0;
    statusText_.clear();
    headers_.clear();
    blockHasLocation_ = false;
    blockBytes_ = 0;
    ended_ = false;
}

bool ReplyHeaderParser::Feed(std::string_view raw) {
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }

    if (StartsWithIgnoringAsciiCase(line, "HTTP/")) {
        headers_.clear();
        statusText_.clear();
        blockHasLocation_ = false;
        blockBytes_ = raw.size();
        status_ = 0;
        size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = line.substr(space + 1);
            for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
                status_ = status_ * 10 + (rest[i] - '0');
            }
            size_t textStart = rest.find(' ');
            if (textStart != std::string_view::npos) {
                statusText_ = std::string(TrimBlanks(rest.substr(textStart + 1)));
            }
        }
        return true;
    }

    blockBytes_ += raw.size();
    if (blockBytes_ > kReplyHeaderLimit) {
        return false;
    }

    if (line.empty()) {
        // The end of a header block. Another block follows after an informational reply and
        // after a redirection that is about to be followed (any 3xx with a Location).
        bool informational = status_ >= 100 && status_ < 200;
        bool followed = followRedirects_ && status_ >= 300 && status_ < 400 && blockHasLocation_;
        if (!informational && !followed) {
            ended_ = true;
        }
        return true;
    }

    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
        // A folded line continues the previous header's value, one space apart; an empty one adds
        // nothing, so that a value never starts or ends with a blank.
        std::string_view more = TrimBlanks(line);
        std::string& value = headers_.back().second;
        if (!more.empty()) {
            if (!value.empty()) {
                value += ' ';
            }
            value += more;
        }
        return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    std::string name(TrimBlanks(line.substr(0, colon)));
    std::string value(TrimBlanks(line.substr(colon + 1)));
    if (EqualsIgnoringAsciiCase(name, "location") && !value.empty()) {
        blockHasLocation_ = true;
    }
    headers_.emplace_back(std::move(name), std::move(value));
    return true;
}

} // namespace fw
