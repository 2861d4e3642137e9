#pragma once

#include "framework/player/MovieScript.h"
#include "framework/player/SwfHeader.h"
#include "framework/text/CString.h"
#include "framework/ui/controls/ControlSite.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The movie player control: a stand-in for the ActiveX movie player, registered under its class id
// so that a dialog template or CWnd::CreateControl makes one. The client reaches it through a
// window wrapper's InvokeHelper calls:
//
//   LoadMovie       DISPID 142  (long layer, text path or URL)
//   SetVariable     DISPID 151  (text name, text value)
//   CallFunction    DISPID 198  (text request) -> text answer
//   SetReturnValue  DISPID 199  (text answer)
//
// and it raises, through the parent's event sink map:
//
//   FlashCall         DISPID 197   (text request)
//   ReadyStateChange  DISPID -609  (long state: 0 loading, 4 complete)
//
// LoadMovie reads a local file (a Windows path) or fetches an http(s) URL through the fetcher of
// MovieFetcher.h on a worker thread, checks the movie header, and reports on the UI thread: 0 when
// the load starts, then 3 and 4 when it completed. A failed load reports no 4 and leaves the reason
// to LoadError(). A later LoadMovie supersedes a load still under way. Variables persist across
// loads. With a display the control draws the movie's URL, its header, its state and the last
// texts and progress the container sent it.
//
// Threads: UI thread, except where MovieHost says otherwise.
namespace fw {

inline constexpr const char* MoviePlayerClassId = "{D27CDB6E-AE6D-11CF-96B8-444553540000}";

constexpr DISPID DISPID_LOADMOVIE = 142;
constexpr DISPID DISPID_SETVARIABLE = 151;
constexpr DISPID DISPID_FLASHCALL = 197;
constexpr DISPID DISPID_CALLFUNCTION = 198;
constexpr DISPID DISPID_SETRETURNVALUE = 199;

constexpr long ReadyStateLoading = 0;
constexpr long ReadyStateInteractive = 3;
constexpr long ReadyStateComplete = 4;

class MoviePlayer : public ControlSite, public std::enable_shared_from_this<MoviePlayer> {
public:
    MoviePlayer() = default;
    ~MoviePlayer() override;

    // The control behind a window, or nullptr when the window holds no movie player.
    static std::shared_ptr<MoviePlayer> Of(HWND control);

    void LoadMovie(long layer, const CString& url);
    void SetVariable(const CString& name, const CString& value);
    CString CallFunction(const CString& request);
    void SetReturnValue(const CString& answer);

    // Plays the movie's part with this script from now on (nullptr detaches it).
    void AttachScript(std::shared_ptr<MovieScript> script);

    // Raises FlashCall and answers what SetReturnValue gave during it (see MovieHost).
    CString RaiseFlashCall(const CString& request);
    void RaiseReadyState(long state);

    HWND Window() const { return window_; }
    // Which script plays the movie: changes whenever one is attached or stopped.
    unsigned ScriptSerial() const { return scriptSerial_; }
    const CString& MovieUrl() const { return url_; }
    long Layer() const { return layer_; }
    long ReadyState() const { return readyState_; }
    const std::optional<SwfHeader>& Header() const { return header_; }
    const std::string& LoadError() const { return loadError_; }
    CString Variable(const CString& name) const;
    // The first argument of the last CallFunction request for a function name ("setMsg", ...).
    CString LastArgument(const CString& function) const;

    // ControlSite
    void Attached(HWND window) override;
    void Detached() override;
    Variant Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args) override;

private:
    void FinishLoad(unsigned generation, bool arrived, const std::string& start, std::uint64_t size,
                    const std::string& failure);
    void StopScript();
    void RememberCall(const CString& request);
    void Redraw();

    HWND window_ = nullptr;
    CString url_;
    long layer_ = 0;
    long readyState_ = ReadyStateLoading;
    unsigned generation_ = 0;
    std::optional<SwfHeader> header_;
    std::string loadError_;
    std::map<std::string, CString> variables_;
    std::map<std::string, CString> lastArguments_;
    std::shared_ptr<MovieScript> script_;
    unsigned scriptSerial_ = 0;
    int flashCallDepth_ = 0;
    std::optional<CString> returnValue_;
};

// Chooses the script for each movie that completes loading (nullptr: none). The demo and tests
// install one; without a provider movies run without a script until one is attached.
using MovieScriptProvider =
    std::function<std::shared_ptr<MovieScript>(const CString& url, const SwfHeader& header)>;
void SetMovieScriptProvider(MovieScriptProvider provider);

} // namespace fw
