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
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/run_event.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::app_lifecycle {

inline constexpr const char* kRequestAppExitEvent = "request-app-exit";
inline constexpr const char* kNativeSetupClosedError = "Native setup is closed during application shutdown";

// PENDING_APP_EXIT_REQUEST and APP_EXIT_AUTHORIZED.
std::atomic<bool>& pending_app_exit_request();
std::atomic<bool>& app_exit_authorized();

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
    bool closed_ = false;  // NATIVE_SETUP_CLOSED, guarded by mutex_
};

// NATIVE_SETUP_LOCK with NATIVE_SETUP_CLOSED.
NativeSetupGate& native_setup_gate();

using EmitFn = std::function<void(const std::string& event, const framework::Json& payload)>;

// Sets the pending flag, then emits `request-app-exit`; the flag stays set when
// the emit fails. Answers "Failed to request durable app exit: {error}" on failure.
std::optional<std::string> request_renderer_exit(const EmitFn& emit);
std::optional<std::string> request_renderer_exit(framework::App& app);

// `tray_quit_app` and the tray's Quit: goes through a closed gate too (with its
// own log line), so a shutdown that failed after quiescence can be retried.
std::optional<std::string> tray_quit_app(NativeSetupGate& gate, const EmitFn& emit);
std::optional<std::string> tray_quit_app(framework::App& app);

// Authorizes the exit; the application then exits with status 0 once the
// current command's reply is on its way. Accepted at any time, any number of times.
void exit_app(framework::App& app);

// Swaps the pending flag to false and answers what it was.
bool take_pending_app_exit();

// Saving every window's state (every aspect the window-state facility records)
// before a refused close or a hide. Installed at start-up by whoever owns
// window-state persistence; answers an error text or nothing.
using WindowStateSaver = std::function<std::optional<std::string>(framework::App&)>;
void set_window_state_saver(WindowStateSaver saver);
// Nothing when saved (or when no saver is installed), else the error text.
std::optional<std::string> save_window_state(framework::App& app);

// The run-event callback: vetoes every unauthorized exit request and turns it
// into `request-app-exit`; handles the close branch of window events.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// The outcome of one close or exit request, split out so it can be checked
// without a running application.
enum class Verdict { Allow, Refuse };
Verdict decide_exit_request(const EmitFn& emit, const std::function<void(const std::string&)>& report_failure);
Verdict decide_close_request(const EmitFn& emit, const std::function<void()>& save_state,
                             const std::function<void(const std::string&)>& report_failure);

// SIGTERM, SIGINT and SIGHUP become exit requests on the event loop, so a
// logout or Ctrl+C runs the same durable shutdown as the tray's Quit.
void install_exit_signal_handlers(framework::App& app);

}  // namespace snipdock::app_lifecycle
