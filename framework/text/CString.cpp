/*
 * Provides two-byte-aware text helpers and CString, which wraps a std::string. CharLength decides
 * whether the byte at an index begins a two-byte character through IsLeadByte. The fw helpers walk
 * from the start of the text so that searches and edits only act on character boundaries and never
 * match a trail byte. CString's search, replace, trim and case methods rely on them, while its
 * indices, lengths and substrings count plain bytes.
 */
#include "framework/text/CString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fw {

// Returns 0 past the end, 2 for a lead byte followed by a non-zero byte, and 1 otherwise.
int CharLength(std::string_view text, size_t index) {
    if (index >= text.size()) {
        return 0;
    }
    // A lead byte at the very end, or one followed by a zero byte, stands alone: the zero byte is a
    // terminator for every C string the text is handed to.
    if (IsLeadByte(static_cast<unsigned char>(text[index])) && index + 1 < text.size() &&
        text[index + 1] != '\0') {
        return 2;
    }
    return 1;
}

// Walks from the start, because a lead byte can only be told from a trail byte by what precedes
// it. An index that falls on a trail byte moves to the end of its character: with a two-byte
// character at 0..1, index 1 gives 2.
size_t AlignToCharacter(std::string_view text, size_t index) {
    size_t pos = 0;
    while (pos < index && pos < text.size()) {
        pos += CharLength(text, pos);
    }
    // An index past the end of the text is returned unchanged.
    return std::max(pos, index);
}

namespace {

// The first occurrence of sub at or after pos that starts on a character boundary, pos being one.
// The byte search jumps ahead; the walk over the characters in between only tells whether the hit
// starts a character or lies inside one.
size_t FindFromBoundary(std::string_view text, std::string_view sub, size_t pos) {
    // When a hit lies inside a character, the walk has already passed it, and the next search
    // starts from that boundary. With a lead byte at 0, text L a a and sub "a", the hit at 1 is
    // passed (pos 2), and the search from 2 answers 2.
    while (pos < text.size()) {
        size_t hit = text.find(sub, pos);
        if (hit == std::string_view::npos) {
            return hit;
        }
        while (pos < hit) {
            pos += static_cast<size_t>(CharLength(text, pos));
        }
        if (pos == hit) {
            return hit;
        }
    }
    return std::string_view::npos;
}

} // namespace

// An empty sub is never found, so it cannot match at every position.
size_t FindAtBoundary(std::string_view text, std::string_view sub, size_t start) {
    if (sub.empty()) {
        return std::string_view::npos;
    }
    return FindFromBoundary(text, sub, AlignToCharacter(text, start));
}

// Replaces non-overlapping matches from left to right, and scanning resumes after each replaced
// piece, so "aaa" with "aa" replaced by "b" gives "ba". An empty from returns an unchanged copy
// with a count of 0.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to, int* count) {
    int replaced = 0;
    std::string out;
    if (from.empty()) {
        out.assign(text);
    } else {
        out.reserve(text.size());
        size_t pos = 0;
        for (size_t hit; (hit = FindFromBoundary(text, from, pos)) != std::string_view::npos;) {
            out.append(text.substr(pos, hit - pos));
            out.append(to);
            pos = hit + from.size();
            ++replaced;
        }
        // min keeps substr in range when the last match ends exactly at the end of the text.
        out.append(text.substr(std::min(pos, text.size())));
    }
    if (count) {
        *count = replaced;
    }
    return out;
}

} // namespace fw

namespace {

bool IsTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char FoldLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// A null pointer gives an empty string.
CString::CString(const char* text) : text_(text ? text : "") {}

CString::CString(const char* text, int length) {
    if (text && length > 0) {
        text_.assign(text, static_cast<size_t>(length));
    }
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) {
        text_.assign(static_cast<size_t>(repeat), ch);
    }
}

CString::CString(std::string_view text) : text_(text) {}

// Out-of-range indices read as '\0' instead of failing; SetAt likewise ignores them.
char CString::GetAt(int index) const {
    if (index < 0 || index >= GetLength()) {
        return '\0';
    }
    return text_[static_cast<size_t>(index)];
}

void CString::SetAt(int index, char ch) {
    if (index >= 0 && index < GetLength()) {
        text_[static_cast<size_t>(index)] = ch;
    }
}

CString& CString::operator=(const char* text) {
    // The source may point into this very string.
    std::string copy(text ? text : "");
    text_.swap(copy);
    return *this;
}

CString& CString::operator+=(const CString& text) {
    text_ += text.text_;
    return *this;
}

// Appending a null pointer leaves the text unchanged.
CString& CString::operator+=(const char* text) {
    if (text) {
        text_ += std::string(text);
    }
    return *this;
}

CString& CString::operator+=(char ch) {
    text_ += ch;
    return *this;
}

CString& CString::Append(const char* text, int length) {
    if (text && length > 0) {
        text_.append(text, static_cast<size_t>(length));
    }
    return *this;
}

// Folds strcmp's result to -1, 0 or 1. Comparing through c_str stops at the first zero byte.
int CString::Compare(const char* text) const {
    int result = std::strcmp(text_.c_str(), text ? text : "");
    return (result > 0) - (result < 0);
}

// Compares as unsigned bytes after lowering A-Z only, so "abc" against "ABD" gives -1. A text that
// ends first meets its zero byte and sorts before the other.
int CString::CompareNoCase(const char* text) const {
    const char* a = text_.c_str();
    const char* b = text ? text : "";
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(FoldLower(*a));
        unsigned char cb = static_cast<unsigned char>(FoldLower(*b));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        // Both texts ended at the same point with equal bytes, so they are equal.
        if (ca == 0) {
            return 0;
        }
    }
}

// Searches through the substring path, so a byte matching ch is only found where it forms a
// one-byte character.
int CString::Find(char ch, int start) const {
    return Find(std::string(1, ch).c_str(), start);
}

int CString::Find(const char* sub, int start) const {
    // A start equal to the length is accepted and simply finds nothing; a start inside a two-byte
    // character moves past it.
    if (!sub || start < 0 || start > GetLength()) {
        return -1;
    }
    size_t pos = fw::FindAtBoundary(text_, sub, static_cast<size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// Walks forwards by character and keeps the last one-byte match, because a backwards scan could
// not tell trail bytes apart.
int CString::ReverseFind(char ch) const {
    int found = -1;
    for (size_t pos = 0; pos < text_.size(); pos += fw::CharLength(text_, pos)) {
        if (text_[pos] == ch && fw::CharLength(text_, pos) == 1) {
            found = static_cast<int>(pos);
        }
    }
    return found;
}

int CString::FindOneOf(const char* set) const {
    if (!set) {
        return -1;
    }
    std::string_view chars(set);
    for (size_t pos = 0; pos < text_.size(); pos += fw::CharLength(text_, pos)) {
        // A two-byte character is skipped whole, even when one of its bytes is in the set.
        if (fw::CharLength(text_, pos) == 1 && chars.find(text_[pos]) != std::string_view::npos) {
            return static_cast<int>(pos);
        }
    }
    return -1;
}

int CString::Replace(const char* from, const char* to) {
    // Null or empty from replaces nothing, and a null to removes the matches.
    if (!from || !*from) {
        return 0;
    }
    // Most replacements find nothing: the text is then left as it is, without a copy.
    if (fw::FindAtBoundary(text_, from) == std::string::npos) {
        return 0;
    }
    int count = 0;
    text_ = fw::ReplaceAll(text_, from, to ? to : "", &count);
    return count;
}

// Only one-byte characters are changed, so trail bytes equal to from are left alone.
int CString::Replace(char from, char to) {
    int count = 0;
    for (size_t pos = 0; pos < text_.size(); pos += fw::CharLength(text_, pos)) {
        if (text_[pos] == from && fw::CharLength(text_, pos) == 1) {
            text_[pos] = to;
            ++count;
        }
    }
    return count;
}

// Copies every character except the one-byte matches into a new string, then swaps it in.
int CString::Remove(char ch) {
    std::string out;
    int count = 0;
    for (size_t pos = 0; pos < text_.size();) {
        int length = fw::CharLength(text_, pos);
        if (length == 1 && text_[pos] == ch) {
            ++count;
        } else {
            out.append(text_, pos, static_cast<size_t>(length));
        }
        pos += static_cast<size_t>(length);
    }
    text_.swap(out);
    return count;
}

// Out-of-range indices are clamped to 0 or the end. The return value is the new length.
int CString::Insert(int index, const char* text) {
    index = std::clamp(index, 0, GetLength());
    text_.insert(static_cast<size_t>(index), text ? text : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    // A count running past the end erases up to the end, while an index outside the text or a
    // count of 0 or less changes nothing.
    if (index >= 0 && index < GetLength() && count > 0) {
        text_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    }
    return GetLength();
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(text_.substr(0, static_cast<size_t>(count)));
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

// Both arguments are clamped, so Mid(3, 10) on "hello" gives "lo" and a negative first starts at
// 0.
CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(text_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    // count is already clamped, so the start offset never goes below 0.
    return CString(text_.substr(text_.size() - static_cast<size_t>(count)));
}

// Only bytes that begin a character are lowered, so a second byte in the A-Z range keeps its
// value; MakeUpper works the same way.
CString& CString::MakeLower() {
    for (size_t pos = 0; pos < text_.size(); pos += fw::CharLength(text_, pos)) {
        text_[pos] = FoldLower(text_[pos]);
    }
    return *this;
}

CString& CString::MakeUpper() {
    for (size_t pos = 0; pos < text_.size(); pos += fw::CharLength(text_, pos)) {
        char c = text_[pos];
        if (c >= 'a' && c <= 'z') {
            text_[pos] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return *this;
}

CString& CString::Trim() {
    return TrimRight().TrimLeft();
}

// Removes the spaces, tabs, carriage returns, line feeds, vertical tabs and form feeds that
// IsTrimSpace accepts.
CString& CString::TrimLeft() {
    size_t first = 0;
    while (first < text_.size() && IsTrimSpace(text_[first])) {
        ++first;
    }
    text_.erase(0, first);
    return *this;
}

CString& CString::TrimRight() {
    // Trail bytes are never white space, so cutting from the end cannot split a character.
    while (!text_.empty() && IsTrimSpace(text_.back())) {
        text_.pop_back();
    }
    return *this;
}

// Turns the single character into a one-character set for the set-based trims.
CString& CString::Trim(char ch) {
    char set[2] = {ch, '\0'};
    return TrimRight(set).TrimLeft(set);
}

// Stops at the first two-byte character, even if one of its bytes is in the set.
CString& CString::TrimLeft(const char* set) {
    std::string_view chars(set ? set : "");
    size_t first = 0;
    while (first < text_.size() && fw::CharLength(text_, first) == 1 &&
           chars.find(text_[first]) != std::string_view::npos) {
        ++first;
    }
    text_.erase(0, first);
    return *this;
}

CString& CString::TrimRight(const char* set) {
    std::string_view chars(set ? set : "");
    // Walk forwards so that a trail byte is never mistaken for a character of the set.
    size_t keep = 0;
    // keep ends up at the end of the last character that must stay, so "ab,," with the set ","
    // keeps 2 bytes and gives "ab".
    for (size_t pos = 0; pos < text_.size();) {
        int length = fw::CharLength(text_, pos);
        pos += static_cast<size_t>(length);
        if (length == 2 || chars.find(text_[pos - 1]) == std::string_view::npos) {
            keep = pos;
        }
    }
    text_.resize(keep);
    return *this;
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Formats into a separate CString and appends it, so the existing text never passes through
// FormatV.
void CString::AppendFormat(const char* format, ...) {
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    text_ += tail.text_;
}

// Measures first with a copy of args, because vsnprintf consumes a va_list, and then formats with
// the original.
void CString::FormatV(const char* format, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
    int length = std::vsnprintf(nullptr, 0, format ? format : "", sizing);
    va_end(sizing);
    // An empty result or a formatting error leaves the text empty.
    if (length <= 0) {
        text_.clear();
        return;
    }
    // The extra byte holds vsnprintf's terminator; only length bytes are kept.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text_.assign(buffer.data(), static_cast<size_t>(length));
}

// Grows the text with zero bytes when minLength is larger, but never shrinks it. The pointer stays
// valid until the text next changes.
char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        text_.resize(static_cast<size_t>(minLength));
    }
    return text_.data();
}

char* CString::GetBufferSetLength(int length) {
    text_.resize(static_cast<size_t>(std::max(length, 0)));
    return text_.data();
}

// A negative length cuts at the first zero byte. A length above the current one is ignored, so the
// buffer cannot grow here.
void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        text_.resize(std::strlen(text_.c_str()));
    } else if (newLength <= GetLength()) {
        text_.resize(static_cast<size_t>(newLength));
    }
}

// Negative indices give 0, like indices past the end.
int CString::CharLengthAt(int index) const {
    return index < 0 ? 0 : fw::CharLength(text_, static_cast<size_t>(index));
}

CString operator+(const CString& a, const CString& b) {
    return CString(a.text_ + b.text_);
}
// A null C string joins as empty, in every operator+ overload that takes one.
CString operator+(const CString& a, const char* b) {
    return CString(a.text_ + (b ? b : ""));
}
CString operator+(const char* a, const CString& b) {
    return CString((a ? a : "") + b.text_);
}
CString operator+(const CString& a, char b) {
    return CString(a.text_ + b);
}
CString operator+(char a, const CString& b) {
    return CString(a + b.text_);
}
