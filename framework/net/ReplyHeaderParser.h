#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads a reply's header lines, one at a time as they come off the connection, into the final
// reply's status and headers.
//
// A status line starts a new header block: the blocks of informational replies (1xx) and of
// redirections that are being followed (3xx with a Location) are replaced by the next one. The
// final block has ended once its empty line is read. Header names and values are trimmed of
// blanks; a line that starts with a blank continues the previous header's value; a line without a
// colon is ignored.
//
// Threads: one parser is used by one thread at a time.
namespace fw {

// Total size of one reply's header block that is accepted; a server that sends more is broken.
constexpr size_t kReplyHeaderLimit = 256 * 1024;

class ReplyHeaderParser {
public:
    explicit ReplyHeaderParser(bool followRedirects) : followRedirects_(followRedirects) {}

    // Takes one line as received, with or without its line end. Answers false once the current
    // block has grown beyond kReplyHeaderLimit; the reply is then to be given up.
    bool Feed(std::string_view line);

    // Forgets everything read, for a new attempt at the same request.
    void Reset();

    // Whether the final block's empty line has been read.
    bool Ended() const { return ended_; }

    int Status() const { return status_; }
    const std::string& StatusText() const { return statusText_; }
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

private:
    bool followRedirects_;
    int status_ = 0;
    std::string statusText_;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool blockHasLocation_ = false;
    size_t blockBytes_ = 0;
    bool ended_ = false;
};

} // namespace fw
