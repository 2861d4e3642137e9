/*
 * Plays a parsed script file as the movie's part. MakeScriptFileProvider answers each movie that
 * completes loading with a ScriptedMovie holding a Play, which picks the section for the movie's
 * URL. Started hands the play to a worker thread that runs RunSection over the section's steps.
 * Meanwhile the UI thread's Call records each CallFunction request into the same Play, where an
 * await step finds it. Stopped and the destructor set the stopped flag and wake every wait, so the
 * worker ends at its next pause or step.
 */
#include "framework/player/ScriptedMovie.h"

#include "framework/crypto/WinCrypt.h"
#include "framework/loop/CWinThread.h"
#include "framework/player/HttpMovieFetcher.h"
#include "framework/text/Gbk.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fw {
namespace {

// How often repeat and fetch with a time-out try again.
constexpr int kRetryMs = 100;

// The transcript file, shared by every movie the script plays. Each line is flushed at once, so a
// reader (or a process that ends abruptly) never sees half of one.
class Transcript {
public:
    // An empty path opens nothing, and a path that cannot be opened is reported to stderr; in both
    // cases every Write does nothing. The "w" mode empties an existing file.
    explicit Transcript(const std::string& path) {
        if (!path.empty()) {
            file_.reset(std::fopen(path.c_str(), "w"));
            if (!file_) {
                std::fprintf(stderr, "movie script: the transcript %s cannot be written\n", path.c_str());
            }
        }
    }

    void Write(const std::string& line) {
        // The lock keeps lines written by the UI thread and by the section threads of several
        // movies from mixing.
        std::lock_guard lock(mutex_);
        if (file_) {
            std::fputs((line + "\n").c_str(), file_.get());
            std::fflush(file_.get());
        }
    }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

// Escapes quote and backslash as the script file's quoted words do, and writes newline and
// carriage return as \n and \r so that each transcript entry stays on one line.
std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

struct MovieCall {
    std::string name;
    std::vector<std::string> arguments; // UTF-8
};

// The function name and the string arguments of an invoke text, as the movie would read them.
MovieCall ReadInvoke(const std::string& request) {
    MovieCall call;
    size_t name = request.find("name=\"");
    if (name == std::string::npos) {
        return call;
    }
    name += 6;
    size_t nameEnd = request.find('"', name);
    if (nameEnd == std::string::npos) {
        return call;
    }
    call.name = request.substr(name, nameEnd - name);
    for (size_t open = request.find("<string>", nameEnd); open != std::string::npos;
         open = request.find("<string>", open)) {
        open += 8;
        size_t close = request.find("</string>", open);
        if (close == std::string::npos) {
            break;
        }
        call.arguments.push_back(GbkToUtf8(std::string_view(request).substr(open, close - open)));
        open = close + 9;
    }
    return call;
}

// Any failing CryptoAPI call gives "unknown", and whatever handles were acquired are released
// either way. A success gives the 16 digest bytes as 32 lowercase hex digits.
std::string Md5Hex(const std::string& body) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[16];
    DWORD length = sizeof digest;
    bool ok =
        CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(body.data()), static_cast<DWORD>(body.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
    if (hash) {
        CryptDestroyHash(hash);
    }
    if (provider) {
        CryptReleaseContext(provider, 0);
    }
    if (!ok) {
        return "unknown";
    }
    std::string hex;
    char pair[3];
    for (BYTE byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// One play of a movie: shared by the script object (UI thread) and the thread that runs its
// section, which may outlive the object by the length of one step.
struct Play {
    std::shared_ptr<Transcript> transcript;
    const ScriptSection* section = nullptr; // inside script, kept alive by it
    std::shared_ptr<const ScriptFile> script;
    std::string url; // UTF-8
    std::shared_ptr<MovieHost> host;

    // The mutex guards stopped, calls, awaited and lastAnswer. The condition variable wakes Pause
    // and await when a call arrives or the play stops.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::vector<MovieCall> calls;
    size_t awaited = 0; // calls before this one were seen by an await
    std::string lastAnswer;

    bool Stopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }

    // Waits for the time, or less when the movie stops; answers whether it still plays.
    bool Pause(int milliseconds) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopped; });
        return !stopped;
    }

    std::string Expand(const std::string& word) {
        std::string origin = url;
        size_t scheme = url.find("://");
        if (scheme != std::string::npos) {
            origin = url.substr(0, url.find('/', scheme + 3));
        }
        std::string answer;
        {
            std::lock_guard lock(mutex);
            answer = lastAnswer;
        }
        std::string expanded;
        for (size_t at = 0; at < word.size();) {
            if (word.compare(at, 7, "{movie}") == 0) {
                expanded += url;
                at += 7;
            } else if (word.compare(at, 8, "{origin}") == 0) {
                expanded += origin;
                at += 8;
            } else if (word.compare(at, 8, "{answer}") == 0) {
                expanded += answer;
                at += 8;
            } else {
                expanded += word[at++];
            }
        }
        return expanded;
    }

    // Answers false when the movie stopped during the step.
    bool Run(const ScriptStep& step);
    // Raises the step's request; answers the text of the answer, and the request as written in
    // the transcript in shown.
    std::string Raise(const ScriptStep& step, std::string& shown);
};

std::string Play::Raise(const ScriptStep& step, std::string& shown) {
    // Arguments go into the request as they read after expansion. The whole text is converted to
    // GBK for the container, and its answer is converted back to UTF-8.
    std::string request = "<invoke name=\"" + step.name + "\" returntype=\"xml\"><arguments>";
    shown = step.name;
    for (const std::string& word : step.words) {
        std::string argument = Expand(word);
        request += "<string>" + argument + "</string>";
        shown += " " + Quote(argument);
    }
    request += "</arguments></invoke>";
    std::string answer = GbkToUtf8(host->FlashCall(Utf8ToGbk(request)).View());
    // The container answers in the request's XML form; the movie reads the text inside.
    constexpr std::string_view open = "<string>";
    constexpr std::string_view close = "</string>";
    // An answer is unwrapped only when it both opens and closes with the string tags.
    // <string>ok</string> gives ok, while <undefined/> or an empty answer stays as it is.
    if (answer.size() >= open.size() + close.size() && answer.compare(0, open.size(), open) == 0 &&
        answer.compare(answer.size() - close.size(), close.size(), close) == 0) {
        answer = answer.substr(open.size(), answer.size() - open.size() - close.size());
    }
    std::lock_guard lock(mutex);
    lastAnswer = answer;
    return answer;
}

bool Play::Run(const ScriptStep& step) {
    using Clock = std::chrono::steady_clock;
    // The deadline is computed for every step. With 0 milliseconds it has already passed, so a
    // fetch without a time-out tries once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(step.milliseconds);
    switch (step.action) {
    case ScriptAction::Request: {
        std::string shown;
        std::string answer = Raise(step, shown);
        transcript->Write("request " + shown + " -> " + Quote(answer));
        return true;
    }
    // Only the last attempt is written. Reaching the deadline still answers true, so the section
    // goes on; only a stop during a pause answers false.
    case ScriptAction::Repeat: {
        std::string shown;
        for (;;) {
            std::string answer = Raise(step, shown);
            if (answer == step.answer) {
                transcript->Write("repeat " + shown + " -> " + Quote(answer));
                return true;
            }
            if (Clock::now() >= deadline) {
                transcript->Write("repeat " + shown + " -> timeout " + Quote(answer));
                return true;
            }
            if (!Pause(kRetryMs)) {
                return false;
            }
        }
    }
    case ScriptAction::Wait:
        if (!Pause(step.milliseconds)) {
            return false;
        }
        transcript->Write("wait " + std::to_string(step.milliseconds));
        return true;
    case ScriptAction::Await: {
        std::unique_lock lock(mutex);
        const std::string text = step.words.empty() ? std::string() : step.words[0];
        std::optional<std::string> found;
        // arrived moves awaited past every call it looks at, matched or not, so each call is seen
        // by at most one await, and calls that came before this step began count too. With a text,
        // the first argument holding it is found; without one, the call's first argument is found,
        // or an empty text.
        auto arrived = [&] {
            while (awaited < calls.size()) {
                const MovieCall& call = calls[awaited++];
                if (call.name != step.name) {
                    continue;
                }
                if (text.empty()) {
                    found = call.arguments.empty() ? std::string() : call.arguments[0];
                    return true;
                }
                for (const std::string& argument : call.arguments) {
                    if (argument.find(text) != std::string::npos) {
                        found = argument;
                        return true;
                    }
                }
            }
            return stopped;
        };
        // wait_for tries the predicate before waiting, so a call already recorded ends the wait at
        // once. When the time-out passes first, found stays empty and the transcript says timeout.
        changed.wait_for(lock, std::chrono::milliseconds(step.milliseconds), arrived);
        if (stopped) {
            return false;
        }
        // The play's mutex is released before the file is written, so Call on the UI thread, which
        // locks it to record a call, is not held up by the write.
        lock.unlock();
        transcript->Write("await " + step.name + " -> " + (found ? Quote(*found) : "timeout"));
        return true;
    }
    case ScriptAction::Fetch: {
        std::string address = Expand(step.words[0]);
        for (;;) {
            unsigned long status = 0;
            std::string body;
            // A failed fetch or a status other than 200 is tried again every 100 ms until the
            // deadline. Only the last attempt is written, with its size and the MD5 of its body.
            bool replied = FetchOverHttp(Utf8ToGbk(address), status, body);
            if ((replied && status == 200) || Clock::now() >= deadline) {
                transcript->Write("fetch " + Quote(address) + " -> " +
                                  (replied ? "status=" + std::to_string(status) + " size=" +
                                                 std::to_string(body.size()) + " md5=" + Md5Hex(body)
                                           : std::string("failed")));
                return true;
            }
            if (!Pause(kRetryMs)) {
                return false;
            }
        }
    }
    case ScriptAction::Variable: {
        // The name goes to the container in GBK and the value comes back in UTF-8. A variable that
        // was never set is written as an empty text.
        std::string value = GbkToUtf8(host->GetVariable(Utf8ToGbk(step.name)).View());
        transcript->Write("variable " + step.name + " = " + Quote(value));
        return true;
    }
    case ScriptAction::Note:
        transcript->Write("note " + Quote(Expand(step.words[0])));
        return true;
    case ScriptAction::Close:
        return true; // RunSection ends the section with it
    }
    return true;
}

UINT RunSection(LPVOID param) {
    // Takes ownership of the heap copy of the shared pointer made by Started. That copy keeps the
    // play alive while this thread runs, even after the ScriptedMovie is gone.
    std::unique_ptr<std::shared_ptr<Play>> held(static_cast<std::shared_ptr<Play>*>(param));
    Play& play = **held;
    for (const ScriptStep& step : play.section->steps) {
        // A stop is checked before each step, and Run answers false when the stop came during a
        // step, so a stopped play starts no further step.
        if (play.Stopped()) {
            break;
        }
        if (step.action == ScriptAction::Close) {
            // The section ends here and is written as ended first: closing the window may end the
            // process before this thread runs again.
            play.transcript->Write("close");
            play.transcript->Write("end");
            play.host->PressCloseBox();
            return 0;
        }
        if (!play.Run(step)) {
            break;
        }
    }
    play.transcript->Write(play.Stopped() ? "stopped" : "end");
    return 0;
}

class ScriptedMovie : public MovieScript {
public:
    explicit ScriptedMovie(std::shared_ptr<Play> play) : play_(std::move(play)) {}

    // A script the control drops stops its thread just as a call to Stopped would.
    ~ScriptedMovie() override { Stopped(); }

    void Started(std::shared_ptr<MovieHost> host) override {
        play_->host = std::move(host);
        play_->transcript->Write("movie " + Quote(play_->url));
        if (!play_->section || play_->section->steps.empty()) {
            // Nothing to play: the section ends at once, so that a reader waiting for its end
            // is not left waiting.
            play_->transcript->Write("end");
            return;
        }
        auto* param = new std::shared_ptr<Play>(play_);
        // When no thread can be made, the copy is freed here and the section is written as
        // stopped.
        if (!AfxBeginThread(RunSection, param)) {
            delete param;
            play_->transcript->Write("stopped");
        }
    }

    void Stopped() override {
        std::lock_guard lock(play_->mutex);
        play_->stopped = true;
        play_->changed.notify_all();
    }

    // Records the request for await steps and answers <undefined/> on every path, so this script
    // never gives the missing answer that makes a call fail. The transcript line is written before
    // the call is recorded.
    std::optional<CString> Call(const CString& request) override {
        MovieCall call = ReadInvoke(request.Str());
        std::string line = "call " + call.name;
        for (const std::string& argument : call.arguments) {
            line += " " + Quote(argument);
        }
        play_->transcript->Write(line);
        {
            std::lock_guard lock(play_->mutex);
            play_->calls.push_back(std::move(call));
        }
        play_->changed.notify_all();
        // What a movie function without a return value answers.
        return CString("<undefined/>");
    }

private:
    std::shared_ptr<Play> play_;
};

} // namespace

// Copies the script once into a shared const file, which keeps every section pointer valid, and
// opens one transcript now for all movies. Each movie gets its own Play, whose section is null
// when no section fits; the movie's header is not used.
MovieScriptProvider MakeScriptFileProvider(const ScriptFile& script, const std::string& transcriptPath) {
    auto shared = std::make_shared<const ScriptFile>(script);
    auto transcript = std::make_shared<Transcript>(transcriptPath);
    return [shared, transcript](const CString& url, const SwfHeader&) -> std::shared_ptr<MovieScript> {
        auto play = std::make_shared<Play>();
        play->transcript = transcript;
        play->script = shared;
        play->url = GbkToUtf8(url.View());
        play->section = shared->SectionFor(play->url);
        return std::make_shared<ScriptedMovie>(play);
    };
}

namespace {

// The whole file, or false with what went wrong.
bool ReadScriptText(const char* path, std::string& text, std::string& problem) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    // A folder opens, but cannot be read.
    int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) {
        problem = std::strerror(error);
        return false;
    }
    return true;
}

} // namespace

bool UseScriptFileFromEnvironment(std::string& problem) {
    // An unset or empty variable is not an error: the answer is true and no provider is installed.
    const char* path = std::getenv("DIDUZI_MOVIE_SCRIPT");
    if (!path || !*path) {
        return true;
    }
    std::string text;
    std::string why;
    if (!ReadScriptText(path, text, why)) {
        problem = std::string("movie script ") + path + " cannot be read: " + why;
        return false;
    }
    ScriptFile script;
    if (!ParseScriptFile(text, script, why)) {
        problem = std::string("movie script ") + path + ", " + why;
        return false;
    }
    // A non-empty DIDUZI_MOVIE_TRANSCRIPT overrides the script's transcript line. With neither,
    // the path is empty and nothing is written.
    const char* transcript = std::getenv("DIDUZI_MOVIE_TRANSCRIPT");
    SetMovieScriptProvider(
        MakeScriptFileProvider(script, transcript && *transcript ? transcript : script.transcript));
    return true;
}

} // namespace fw
