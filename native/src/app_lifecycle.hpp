#pragma once
// The exit protocol and the native-setup gate.
//
// The process never quits on its own: every way of asking it to (window close,
// an exit request reaching the event loop, the tray's Quit, `tray_quit_app`)
// becomes `request-app-exit` for the web client, which runs its durable
// shutdown and then calls `exit_app`. The gate keeps new native work from
// starting once shutdown has begun.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "framework/json.hpp"
#include "framework/outcome.hpp"
#include "framework/run_event.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::app_lifecycle {

inline constexpr const char* kRequestAppExitEvent = "request-app-exit";
inline constexpr const char* kNativeSetupClosedError = "Native setup is closed during application shutdown";

// Managed state: whether an exit request still waits for the web client to
// take it, and whether `exit_app` has let the application exit.
struct ExitState {
    std::atomic<bool> pending_request{false};
    std::atomic<bool> authorized{false};
};

// One lock over one flag. Users hold it for the whole of their gated work, so
// closing waits for work already under way; closing is for good.
class NativeSetupGate {
public:
    class Hold {
    public:
        bool closed() const { return closed_; }
        bool open() const { return !closed_; }

    private:
        friend class NativeSetupGate;
        Hold(std::unique_lock<std::mutex> lock, bool closed) : lock_(std::move(lock)), closed_(closed) {}
        std::unique_lock<std::mutex> lock_;
        bool closed_;
    };

    // Waits for the current holder. Never call it while holding another lock,
    // nor from a thread the holder may wait for.
    Hold enter();
    // Waits for the current holder, then marks the gate closed. Repeating it is harmless.
    void close();
    bool closed();

private:
    std::mutex mutex_;
    bool closed_ = false;  // guarded by mutex_
};

using EmitFn = std::function<void(const std::string& event, const framework::Json& payload)>;

// Sets the pending flag, then emits `request-app-exit`; the flag stays set when
// the emit fails. Fails with "Failed to request durable app exit: {error}".
framework::Outcome<void> request_renderer_exit(ExitState& state, const EmitFn& emit);
framework::Outcome<void> request_renderer_exit(framework::App& app);

// `tray_quit_app` and the tray's Quit: goes through a closed gate too (with its
// own log line), so a shutdown that failed after quiescence can be retried.
framework::Outcome<void> tray_quit_app(ExitState& state, NativeSetupGate& gate, const EmitFn& emit);
framework::Outcome<void> tray_quit_app(framework::App& app);

// Authorizes the exit; the application then exits with status 0 once the
// current command's reply is on its way. Accepted at any time, any number of times.
void exit_app(framework::App& app);

// Swaps the pending flag to false and answers what it was.
bool take_pending_app_exit(ExitState& state);
bool take_pending_app_exit(framework::App& app);

// Saving every window's state (every aspect the window-state facility records)
// before a refused close or a hide. Managed at start-up by whoever owns
// window-state persistence; without it nothing is saved.
struct WindowStateSaving {
    std::function<framework::Outcome<void>(framework::App&)> save;
};
// Succeeds when saved (or when nobody saves window state).
framework::Outcome<void> save_window_state(framework::App& app);

// The run-event callback: vetoes every unauthorized exit request and turns it
// into `request-app-exit`; handles the close branch of window events.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// The outcome of one close or exit request, split out so it can be checked
// without a running application.
enum class Verdict { Allow, Refuse };
Verdict decide_exit_request(ExitState& state, const EmitFn& emit,
                            const std::function<void(const std::string&)>& report_failure);
Verdict decide_close_request(ExitState& state, const EmitFn& emit, const std::function<void()>& save_state,
                             const std::function<void(const std::string&)>& report_failure);

// SIGTERM, SIGINT and SIGHUP become exit requests on the event loop, so a
// logout or Ctrl+C runs the same durable shutdown as the tray's Quit.
void install_exit_signal_handlers(framework::App& app);

}  // namespace snipdock::app_lifecycle
