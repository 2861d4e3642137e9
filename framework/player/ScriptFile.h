#pragma once

#include <string>
#include <vector>

// A movie script written down: what plays the movie's part when the movie comes from outside the
// process (DIDUZI_MOVIE_SCRIPT). One step a line, words separated by blanks, a word in double
// quotes may hold blanks ("\"" and "\\" inside them stand for a quote and a backslash); "#" outside
// quotes starts a comment that runs to the end of the line, so a word that holds "#" (a URL with
// the cache's keep-marker) is written in quotes. Texts are UTF-8.
//
//   transcript PATH              where the transcript goes (DIDUZI_MOVIE_TRANSCRIPT wins)
//   movie NAME                   the steps below play a movie whose URL ends with NAME ("*": any)
//   request NAME [ARG...]        raise FlashCall <invoke name="NAME"> with string arguments
//   wait MS                      let MS milliseconds pass
//   await NAME [MS] [TEXT]       wait until the container calls the movie function NAME (with an
//                                argument holding TEXT), at most MS milliseconds (30000)
//   repeat MS ANSWER NAME [ARG...]
//                                raise the request every 100 ms until the answer is ANSWER, at
//                                most MS milliseconds (for what the client does in the background)
//   fetch URL [MS]               GET the URL; status, size and MD5 go to the transcript. With MS,
//                                again every 100 ms until the status is 200, at most MS ms
//   variable NAME                write a variable the container set to the transcript
//   note TEXT                    write TEXT to the transcript
//   close                        press the window's close box, as the user would; the section
//                                ends there
//
// In the words of request, repeat, fetch and note, {movie} stands for the movie's URL, {origin} for its
// scheme, host and port, and {answer} for the answer to the last request (the text inside its
// <string> element when it has one).
//
// Threads: any.
namespace fw {

enum class ScriptAction { Request, Repeat, Wait, Await, Fetch, Variable, Note, Close };

struct ScriptStep {
    ScriptAction action = ScriptAction::Note;
    int line = 0;
    std::string name;               // request, repeat, await, variable: the function or variable
    std::vector<std::string> words; // request, repeat: the arguments; fetch: the URL; note, await: the text
    std::string answer;             // repeat: the answer waited for
    int milliseconds = 0;           // wait, await, repeat, fetch (0: once)
};

struct ScriptSection {
    std::string movie; // the end of the movie's URL, or "*"
    std::vector<ScriptStep> steps;
};

struct ScriptFile {
    std::string transcript;
    std::vector<ScriptSection> sections;

    // The section for a movie's URL: the first whose name ends the URL, else the first "*" one;
    // nullptr when none fits.
    const ScriptSection* SectionFor(const std::string& url) const;
};

inline constexpr int kDefaultAwaitMs = 30000;

// Answers false with the line's number and what is wrong with it in error.
bool ParseScriptFile(const std::string& text, ScriptFile& script, std::string& error);

// Splits a line into words as the script file does, leaving out a comment; false when a quote is
// left open.
bool SplitScriptWords(const std::string& line, std::vector<std::string>& words);

} // namespace fw
