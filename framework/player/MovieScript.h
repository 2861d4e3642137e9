#pragma once

#include "framework/text/CString.h"

#include <memory>
#include <optional>

// The movie's side of the player control. The real movies cannot run here, so whatever plays the
// movie's part (a test, the demo) attaches a script: it receives the container's CallFunction
// requests and raises FlashCall requests of its own through the host. Texts are in the client's
// code page (GBK).
namespace fw {

class MoviePlayer;

// What a script may ask of the control that plays it. The host stays safe to use after the
// control is gone or another script took the movie over: its calls then answer empty and do
// nothing.
//
// Threads: any. Calls from a thread other than the UI thread are carried to the UI thread and
// wait there; they answer empty when the loop has ended.
class MovieHost {
public:
    MovieHost(std::weak_ptr<MoviePlayer> player, unsigned script)
        : player_(std::move(player)), script_(script) {}

    // Raises the control's FlashCall event with the request and answers what the container gave to
    // SetReturnValue while handling it; empty when it gave nothing.
    CString FlashCall(const CString& request);

    // Raises ReadyStateChange, as a movie that loads more of itself would.
    void ReportReadyState(long state);

    // A variable the container set with SetVariable; empty when it set none.
    CString GetVariable(const CString& name);

    // Presses the close box of the window that holds the control, as the user would. For scripts
    // that drive the whole program from outside it.
    void PressCloseBox();

private:
    // The control while this host's script still plays it.
    std::shared_ptr<MoviePlayer> Player() const;

    std::weak_ptr<MoviePlayer> player_;
    unsigned script_;
};

// Threads: the control calls a script on the UI thread.
class MovieScript {
public:
    virtual ~MovieScript() = default;

    // The movie finished loading and the script now plays it.
    virtual void Started(std::shared_ptr<MovieHost> host) { (void)host; }

    // Another movie replaced this one, or the control is gone.
    virtual void Stopped() {}

    // A CallFunction request from the container (an ExternalInterface invoke text). The answer is
    // handed back to the container; no answer makes the call fail.
    virtual std::optional<CString> Call(const CString& request) = 0;
};

} // namespace fw
