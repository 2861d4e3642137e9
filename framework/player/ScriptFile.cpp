/*
 * Parses the text of a movie script into sections of steps. ParseScriptFile cuts the text into
 * lines and has SplitScriptWords break each line into words. It checks each verb's word count and
 * turns the line into a ScriptStep, appending it to the section opened by the last movie line, or
 * to a "*" section made for steps that come before any. ReadMilliseconds bounds every time-out,
 * and SectionFor later picks the section that plays a given movie URL.
 */
#include "framework/player/ScriptFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace fw {
namespace {

// A carriage return counts as a blank so that lines ending in CR LF split like lines ending in LF.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// A count of milliseconds: digits only, at most a day, so that a slip of the keyboard cannot make
// a script wait for ever.
bool ReadMilliseconds(const std::string& word, int& value) {
    constexpr long kLongest = 24L * 60 * 60 * 1000;
    // The nine-digit limit keeps strtol in range before the day limit applies: 86400000 is
    // accepted, while 86400001 and 1000000000 are refused, as are an empty word, a sign or any
    // other non-digit.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long parsed = std::strtol(word.c_str(), nullptr, 10);
    if (parsed > kLongest) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

bool SplitScriptWords(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    size_t at = 0;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            ++at;
            continue;
        }
        if (line[at] == '#') {
            break; // a comment runs to the end of the line
        }
        std::string word;
        if (line[at] != '"') {
            // An unquoted '#' ends the word as well as the line, so a#b gives the word a.
            while (at < line.size() && !IsBlank(line[at]) && line[at] != '#') {
                word += line[at++];
            }
            words.push_back(word);
            continue;
        }
        ++at;
        bool closed = false;
        while (at < line.size()) {
            char c = line[at++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\')) {
                c = line[at++];
            }
            word += c;
        }
        // The line ended inside quotes; the words read so far stay in words, but the answer is
        // false.
        if (!closed) {
            return false;
        }
        words.push_back(word);
    }
    return true;
}

const ScriptSection* ScriptFile::SectionFor(const std::string& url) const {
    for (const ScriptSection& section : sections) {
        if (section.movie != "*" && EndsWith(url, section.movie)) {
            return &section;
        }
    }
    for (const ScriptSection& section : sections) {
        if (section.movie == "*") {
            return &section;
        }
    }
    return nullptr;
}

// script is reset first, so after a failure it holds the sections parsed before the bad line.
bool ParseScriptFile(const std::string& text, ScriptFile& script, std::string& error) {
    script = ScriptFile();
    int lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        ++lineNumber;

        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        std::vector<std::string> words;
        if (!SplitScriptWords(line, words)) {
            return fail("a quote is not closed");
        }
        if (words.empty()) {
            continue;
        }
        const std::string& verb = words[0];
        size_t count = words.size() - 1;
        // A name is what a request, an await, a variable or a movie section is found by.
        bool namesSomething = verb == "request" || verb == "await" || verb == "variable" || verb == "movie";
        // A quoted empty word such as "" may stand where a name is needed. For repeat the name is
        // the fourth word, after the time-out and the answer.
        if (namesSomething && count >= 1 && words[1].empty()) {
            return fail(verb + " needs a name");
        }
        if (verb == "repeat" && count >= 3 && words[3].empty()) {
            return fail("repeat needs a name");
        }
        if (verb == "transcript") {
            if (count != 1) {
                return fail("transcript takes one path");
            }
            script.transcript = words[1];
            continue;
        }
        if (verb == "movie") {
            if (count != 1) {
                return fail("movie takes one name");
            }
            script.sections.push_back(ScriptSection{words[1], {}});
            continue;
        }

        ScriptStep step;
        step.line = lineNumber;
        if (verb == "request") {
            if (count < 1) {
                return fail("request needs a name");
            }
            step.action = ScriptAction::Request;
            step.name = words[1];
            step.words.assign(words.begin() + 2, words.end());
        } else if (verb == "repeat") {
            step.action = ScriptAction::Repeat;
            // Only the time-out is checked; the answer may be any word, even an empty one.
            if (count < 3 || !ReadMilliseconds(words[1], step.milliseconds)) {
                return fail("repeat takes a time-out, an answer and a request");
            }
            step.answer = words[2];
            step.name = words[3];
            step.words.assign(words.begin() + 4, words.end());
        } else if (verb == "wait") {
            step.action = ScriptAction::Wait;
            if (count != 1 || !ReadMilliseconds(words[1], step.milliseconds)) {
                return fail("wait takes a number of milliseconds");
            }
        } else if (verb == "await") {
            if (count < 1 || count > 3) {
                return fail("await takes a name, a time-out and a text");
            }
            step.action = ScriptAction::Await;
            step.name = words[1];
            step.milliseconds = kDefaultAwaitMs;
            // The second word is a time-out only when it reads as one. "await setMsg 500" waits
            // 500 ms for any setMsg call, and "await setMsg hello" waits the default 30000 ms for
            // an argument holding hello. An all-digit text within a day is taken as a time-out.
            size_t next = 2;
            if (count >= 2 && ReadMilliseconds(words[2], step.milliseconds)) {
                next = 3;
            }
            if (next < words.size()) {
                step.words.push_back(words[next++]);
            }
            if (next < words.size()) {
                return fail("await takes a name, a time-out and a text");
            }
        } else if (verb == "fetch") {
            // Without a time-out, milliseconds stays 0, which Run reads as a single attempt.
            if (count < 1 || count > 2 || (count == 2 && !ReadMilliseconds(words[2], step.milliseconds))) {
                return fail("fetch takes one URL and a time-out");
            }
            step.action = ScriptAction::Fetch;
            step.words.push_back(words[1]);
        } else if (verb == "variable") {
            if (count != 1) {
                return fail("variable takes one name");
            }
            step.action = ScriptAction::Variable;
            step.name = words[1];
        } else if (verb == "note") {
            step.action = ScriptAction::Note;
            std::string note;
            // The words after note are joined with single spaces, so runs of blanks between
            // unquoted words shrink to one; a bare note gives an empty text.
            for (size_t i = 1; i < words.size(); ++i) {
                note += (i > 1 ? " " : "") + words[i];
            }
            step.words.push_back(note);
        } else if (verb == "close") {
            if (count != 0) {
                return fail("close takes nothing");
            }
            step.action = ScriptAction::Close;
        } else {
            return fail("unknown step \"" + verb + "\"");
        }
        // Steps before any movie line go to a "*" section made here, which fits any URL.
        if (script.sections.empty()) {
            script.sections.push_back(ScriptSection{"*", {}});
        }
        script.sections.back().steps.push_back(step);
    }
    return true;
}

} // namespace fw
