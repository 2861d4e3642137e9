#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// A byte string in the ANSI code page, GBK.
//
// A byte 0x81-0xFE followed by a non-zero byte forms one double-byte character, and every search,
// replacement, trim and case change works on whole characters: a match never starts inside a
// double-byte character, so a trail byte 0x5C is never taken for a backslash and a trail byte 0x41
// is never lower-cased. Lengths, indexes and Left/Mid/Right count bytes, as the client expects.
//
// The text may hold zero bytes when built with an explicit length; the const char* view then ends
// at the first one, as it would for any C string.
//
// Threads: a value type; one object is touched by one thread at a time.
class CString {
public:
    CString() = default;
    CString(const char* text);
    CString(const char* text, int length);
    CString(char ch, int repeat = 1);
    explicit CString(std::string_view text);
    explicit CString(std::string text) : text_(std::move(text)) {}

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }

    char GetAt(int index) const;
    void SetAt(int index, char ch);
    char operator[](int index) const { return GetAt(index); }

    operator const char*() const { return text_.c_str(); }
    const char* GetString() const { return text_.c_str(); }
    const std::string& Str() const { return text_; }
    std::string_view View() const { return text_; }

    CString& operator=(const char* text);
    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    CString& Append(const char* text, int length);

    // Comparisons are byte-wise; CompareNoCase folds A-Z only.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    // Searches answer a byte index or -1; start is a byte index and the search begins at the first
    // character boundary at or after it.
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* set) const;

    // One left-to-right pass over non-overlapping, case-sensitive occurrences; the inserted text is
    // not searched again. Answers the number of replacements.
    int Replace(const char* from, const char* to);
    int Replace(char from, char to);
    int Remove(char ch);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);

    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;

    // Case changes touch A-Z (or a-z) only and leave double-byte characters whole.
    CString& MakeLower();
    CString& MakeUpper();

    // Trims white space: space, tab, CR, LF, vertical tab and form feed.
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim(char ch);
    CString& TrimLeft(const char* set);
    CString& TrimRight(const char* set);

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // Direct access to the bytes: the buffer holds at least minLength bytes plus a terminator.
    // ReleaseBuffer(-1) cuts the text at its first zero byte; ReleaseBuffer(n) sets the length.
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // Byte length of the character that starts at byte index (1 or 2; 0 past the end).
    int CharLengthAt(int index) const;

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
    friend bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const CString& b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

private:
    std::string text_;
};

// Character classes of the code page, shared by the text helpers.
namespace fw {

constexpr bool IsLeadByte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

// Byte length (1 or 2) of the character at index of a byte range; 0 at or past the end.
int CharLength(std::string_view text, size_t index);

// Byte index of the first character boundary at or after index.
size_t AlignToCharacter(std::string_view text, size_t index);

// Index of the first occurrence of sub at a character boundary at or after start, or npos.
size_t FindAtBoundary(std::string_view text, std::string_view sub, size_t start = 0);

// Copy of text with every occurrence of from replaced by to, in one left-to-right pass.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to,
                       int* count = nullptr);

} // namespace fw
