#include "framework/player/MoviePlayer.h"

#include "framework/fs/HostFile.h"
#include "framework/fs/Prefix.h"
#include "framework/loop/MessageLoop.h"
#include "framework/player/MovieFetcher.h"
#include "framework/player/ScriptedMovie.h"
#include "framework/text/Gbk.h"
#include "framework/ui/WindowRecord.h"
#include "framework/ui/app/CWinApp.h"
#include "framework/ui/controls/COleDispatchException.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/UserInput.h"

#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace fw {
namespace {

std::mutex providerMutex;

MovieScriptProvider& Provider() {
    static MovieScriptProvider provider;
    return provider;
}

bool IsNetworkUrl(const CString& url) {
    CString lower = url;
    lower.MakeLower();
    return lower.Find("http://") == 0 || lower.Find("https://") == 0;
}

// The host path of a local movie: a Windows path, or a file URL naming one.
std::string LocalMoviePath(const CString& url) {
    CString path = url;
    CString lower = url;
    lower.MakeLower();
    if (lower.Find("file:///") == 0) {
        path = path.Mid(8);
        path.Replace('/', '\\');
    }
    return ToHostPath(path);
}

// Reads the start of a file and its size; false with a reason when it cannot be read.
bool ReadMovieStart(const std::string& hostPath, std::string& start, std::uint64_t& size,
                    std::string& reason) {
    struct stat info {};
    if (stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "movie file not found";
        return false;
    }
    // Read as every file is opened: what has taken the file's place since the look (a FIFO, a
    // device) is refused, not waited on.
    if (!ReadHostFile(hostPath, start, SwfHeaderMaxBytes)) {
        reason = "movie file cannot be read";
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

std::string Describe(const SwfHeader& header) {
    char text[160];
    if (header.hasFrameInfo) {
        std::snprintf(text, sizeof text, "%s version %d, %u bytes, %d x %d px, %.2f fps, %d frames",
                      header.Signature().c_str(), header.version, header.declaredLength, header.WidthPixels(),
                      header.HeightPixels(), header.frameRate, header.frameCount);
    } else {
        std::snprintf(text, sizeof text, "%s version %d, %u bytes", header.Signature().c_str(),
                      header.version, header.declaredLength);
    }
    return text;
}

void RequireArguments(const std::vector<Variant>& args, std::size_t count) {
    if (args.size() != count) {
        throw COleDispatchException("wrong number of arguments", DISP_E_BADPARAMCOUNT);
    }
}

} // namespace

std::shared_ptr<MoviePlayer> MovieHost::Player() const {
    auto player = player_.lock();
    return player && player->ScriptSerial() == script_ ? player : nullptr;
}

CString MovieHost::FlashCall(const CString& request) {
    CString answer;
    RunOnUiThread([&] {
        if (auto player = Player()) {
            answer = player->RaiseFlashCall(request);
        }
    });
    return answer;
}

void MovieHost::ReportReadyState(long state) {
    RunOnUiThread([&] {
        if (auto player = Player()) {
            player->RaiseReadyState(state);
        }
    });
}

CString MovieHost::GetVariable(const CString& name) {
    CString value;
    RunOnUiThread([&] {
        if (auto player = Player()) {
            value = player->Variable(name);
        }
    });
    return value;
}

void MovieHost::PressCloseBox() {
    RunOnUiThread([&] {
        auto player = Player();
        WindowRecord* record = player ? FindWindowRecord(player->Window()) : nullptr;
        while (record && record->parent) {
            record = FindWindowRecord(record->parent);
        }
        if (record) {
            ClickCloseBox(record->hwnd);
        }
    });
}

MoviePlayer::~MoviePlayer() {
    StopScript();
}

std::shared_ptr<MoviePlayer> MoviePlayer::Of(HWND control) {
    return std::dynamic_pointer_cast<MoviePlayer>(ControlOf(control));
}

void MoviePlayer::Attached(HWND window) {
    window_ = window;
    Redraw();
}

void MoviePlayer::Detached() {
    ++generation_; // a load still under way finds nobody to report to
    StopScript();
    window_ = nullptr;
}

void MoviePlayer::LoadMovie(long layer, const CString& url) {
    unsigned generation = ++generation_;
    StopScript();
    layer_ = layer;
    url_ = url;
    header_.reset();
    loadError_.clear();
    readyState_ = ReadyStateLoading;
    Redraw();
    if (url.IsEmpty()) {
        return; // an empty name unloads the layer and loads nothing
    }
    std::weak_ptr<MoviePlayer> self = weak_from_this();
    PostTask([self, generation] {
        auto player = self.lock();
        if (player && player->generation_ == generation) {
            player->RaiseReadyState(ReadyStateLoading);
        }
    });
    if (IsNetworkUrl(url)) {
        MovieFetcher fetcher = GetMovieFetcher();
        if (!fetcher) {
            PostTask([self, generation] {
                if (auto player = self.lock()) {
                    player->FinishLoad(generation, false, {}, 0, "no fetcher for network movies");
                }
            });
            return;
        }
        // The transfer runs on a thread of its own; the UI thread only hears the outcome.
        std::thread([self, generation, fetcher, url] {
            std::string body;
            bool arrived = false;
            try {
                arrived = fetcher(url, body);
            } catch (...) {
                arrived = false;
            }
            std::string start = body.substr(0, SwfHeaderMaxBytes);
            std::uint64_t size = body.size();
            PostTask([self, generation, arrived, start, size] {
                if (auto player = self.lock()) {
                    player->FinishLoad(generation, arrived, start, size,
                                       arrived ? "" : "movie download failed");
                }
            });
        }).detach();
        return;
    }
    std::string start;
    std::uint64_t size = 0;
    std::string reason;
    bool arrived = ReadMovieStart(LocalMoviePath(url), start, size, reason);
    // Reported from the loop, as a network load would be: the caller sees no event during the call.
    PostTask([self, generation, arrived, start, size, reason] {
        if (auto player = self.lock()) {
            player->FinishLoad(generation, arrived, start, size, reason);
        }
    });
}

void MoviePlayer::FinishLoad(unsigned generation, bool arrived, const std::string& start, std::uint64_t size,
                             const std::string& failure) {
    if (generation != generation_ || !window_) {
        return;
    }
    SwfHeader header;
    std::string reason = failure;
    if (!arrived || !ParseSwfHeader(start, size, header, reason)) {
        loadError_ = reason.empty() ? "movie load failed" : reason;
        Redraw();
        return;
    }
    header_ = header;
    auto self = shared_from_this();
    RaiseReadyState(ReadyStateInteractive);
    if (generation != generation_) {
        return; // the event's handler loaded another movie
    }
    RaiseReadyState(ReadyStateComplete);
    if (generation != generation_) {
        return;
    }
    MovieScriptProvider provider;
    {
        std::lock_guard lock(providerMutex);
        provider = Provider();
    }
    if (provider && !script_) {
        AttachScript(provider(url_, header));
    }
}

void MoviePlayer::AttachScript(std::shared_ptr<MovieScript> script) {
    StopScript();
    script_ = std::move(script);
    ++scriptSerial_;
    if (script_) {
        script_->Started(std::make_shared<MovieHost>(weak_from_this(), scriptSerial_));
    }
}

void MoviePlayer::StopScript() {
    std::shared_ptr<MovieScript> script = std::move(script_);
    script_.reset();
    // The stopped script's host no longer reaches the control, whatever its threads still do.
    ++scriptSerial_;
    if (script) {
        script->Stopped();
    }
}

void MoviePlayer::SetVariable(const CString& name, const CString& value) {
    variables_[name.Str()] = value;
    Redraw();
}

CString MoviePlayer::Variable(const CString& name) const {
    auto found = variables_.find(name.Str());
    return found == variables_.end() ? CString() : found->second;
}

CString MoviePlayer::CallFunction(const CString& request) {
    RememberCall(request);
    Redraw();
    if (!script_) {
        return CString();
    }
    std::shared_ptr<MovieScript> script = script_;
    std::optional<CString> answer = script->Call(request);
    if (!answer) {
        throw COleDispatchException("the movie refused the call", E_FAIL);
    }
    return *answer;
}

void MoviePlayer::SetReturnValue(const CString& answer) {
    // Only the answer to the FlashCall being handled means anything to the movie.
    if (flashCallDepth_ > 0) {
        returnValue_ = answer;
    }
}

CString MoviePlayer::RaiseFlashCall(const CString& request) {
    if (!window_) {
        return CString();
    }
    auto self = shared_from_this();
    std::optional<CString> outer = std::move(returnValue_);
    returnValue_.reset();
    ++flashCallDepth_;
    FireControlEvent(window_, DISPID_FLASHCALL, {Variant::Text(request)});
    --flashCallDepth_;
    CString answer = returnValue_.value_or(CString());
    returnValue_ = std::move(outer);
    return answer;
}

void MoviePlayer::RaiseReadyState(long state) {
    if (!window_) {
        return;
    }
    auto self = shared_from_this();
    readyState_ = state;
    Redraw();
    FireControlEvent(window_, DISPID_READYSTATECHANGE, {Variant::Long(state)});
}

CString MoviePlayer::LastArgument(const CString& function) const {
    auto found = lastArguments_.find(function.Str());
    return found == lastArguments_.end() ? CString() : found->second;
}

void MoviePlayer::RememberCall(const CString& request) {
    int nameStart = request.Find("name=\"");
    if (nameStart < 0) {
        return;
    }
    nameStart += 6;
    int nameEnd = request.Find('"', nameStart);
    if (nameEnd < 0) {
        return;
    }
    CString name = request.Mid(nameStart, nameEnd - nameStart);
    CString argument;
    int open = request.Find("<string>", nameEnd);
    if (open >= 0) {
        int close = request.Find("</string>", open + 8);
        if (close >= 0) {
            argument = request.Mid(open + 8, close - open - 8);
        }
    }
    lastArguments_[name.Str()] = argument;
}

void MoviePlayer::Redraw() {
    if (!window_ || !HasDisplay()) {
        return;
    }
    PanelContent panel;
    panel.lines.push_back(url_.IsEmpty() ? "No movie" : "Movie: " + GbkToUtf8(url_.View()));
    if (header_) {
        panel.lines.push_back(Describe(*header_));
    }
    if (!loadError_.empty()) {
        panel.lines.push_back("Load failed: " + loadError_);
    } else if (!url_.IsEmpty()) {
        panel.lines.push_back("Ready state " + std::to_string(readyState_));
    }
    // What the movie itself would show: the status text and the progress bar. Every other call
    // goes to the small lines.
    for (const auto& [name, value] : lastArguments_) {
        if (name == "setMsg") {
            panel.status = GbkToUtf8(value.View());
        } else if (name == "setJProgress") {
            int percent = 0;
            if (std::sscanf(value.GetString(), "%d", &percent) == 1) {
                panel.progress = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
            }
        } else {
            panel.lines.push_back(name + ": " + GbkToUtf8(value.View()));
        }
    }
    SetControlPanel(window_, panel);
}

Variant MoviePlayer::Invoke(DISPID dispid, WORD, const std::vector<Variant>& args) {
    switch (dispid) {
    case DISPID_LOADMOVIE:
        RequireArguments(args, 2);
        LoadMovie(args[0].longValue, args[1].text);
        return Variant();
    case DISPID_SETVARIABLE:
        RequireArguments(args, 2);
        SetVariable(args[0].text, args[1].text);
        return Variant();
    case DISPID_CALLFUNCTION:
        RequireArguments(args, 1);
        return Variant::Text(CallFunction(args[0].text));
    case DISPID_SETRETURNVALUE:
        RequireArguments(args, 1);
        SetReturnValue(args[0].text);
        return Variant();
    default:
        throw COleDispatchException("unknown method of the movie player", DISP_E_MEMBERNOTFOUND);
    }
}

void SetMovieScriptProvider(MovieScriptProvider provider) {
    std::lock_guard lock(providerMutex);
    Provider() = std::move(provider);
}

} // namespace fw

// The control class registers itself before main. framework/player's CMakeLists makes every program
// that links the library keep this object file (the linker would otherwise drop it, since nothing
// calls into it by name: dialogs find the control by its class id).
extern "C" const int diduzi_movie_player_control = [] {
    fw::RegisterControlClass(fw::MoviePlayerClassId, [] { return std::make_shared<fw::MoviePlayer>(); });
    // A movie script from outside the process plays every movie of the program when one is named;
    // one that cannot be used stops the program before it starts.
    fw::AddStartCheck(fw::UseScriptFileFromEnvironment);
    return 1;
}();
