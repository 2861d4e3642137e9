// Feeds arbitrary bytes, cut into lines, to the reply-header parser, and checks what the transfer
// relies on: a status of at most three digits, header names without a colon or a line feed, values
// that neither start with a space or tab nor end in a blank, and a refusal only once a block has
// grown beyond the limit.
#include "framework/net/ReplyHeaderParser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool Blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    fw::ReplyHeaderParser parser(size > 0 && (data[0] & 1));
    size_t fed = 0;
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        input.remove_prefix(line.size());
        fed += line.size();
        if (!parser.Feed(line)) {
            if (fed <= fw::kReplyHeaderLimit) {
                std::abort();
            }
            break;
        }
    }
    if (parser.Status() < 0 || parser.Status() > 999) {
        std::abort();
    }
    for (const auto& [name, value] : parser.Headers()) {
        if (name.find_first_of(":\n") != std::string::npos) {
            std::abort();
        }
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || Blank(value.back()))) {
            std::abort();
        }
    }
    parser.Reset();
    if (parser.Status() != 0 || !parser.Headers().empty() || parser.Ended()) {
        std::abort();
    }
    return 0;
}
