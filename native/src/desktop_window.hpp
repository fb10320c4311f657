#pragma once
// Showing and hiding the main window: the show sequence, the plain hide, the
// show/hide toggle, hiding on focus loss, and hide-and-paste.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "framework/json.hpp"
#include "framework/outcome.hpp"
#include "framework/run_event.hpp"
#include "src/locked_value.hpp"
#include "src/selection_target.hpp"

namespace snipdock::framework {
class App;
class Window;
}  // namespace snipdock::framework

namespace snipdock::desktop_window {

inline constexpr const char* kNoMainWindowError = "Failed to get main window";
inline constexpr const char* kApplicationEndedError = "the application has ended";
inline constexpr const char* kPasteGateClosedError = "Native setup closed before the paste target could be used";
inline constexpr std::chrono::milliseconds kHiddenVerificationLimit{2000};
inline constexpr std::uint64_t kRecentActivationMs = 150;

// Worker threads (hidden-state verification, hide-and-paste) outlive commands
// and may outlive the event loop. They touch the application only through
// with_live_app, which refuses once the application has ended; the run-event
// handler marks that end at the final exit event, before the facilities hear it. They run as the
// framework's background threads, which the runtime waits for at exit, and
// each holds its own reference to this managed state.
class AppLifetime {
public:
    void mark_ended();
    // Runs `fn` unless the application has ended; false when it did not run.
    bool with_live_app(const std::function<void()>& fn);
    bool ended();

private:
    std::shared_mutex mutex_;
    bool ended_ = false;
};
void mark_application_ended(framework::App& app);

// Managed state: when the show sequence last completed, in wall-clock
// milliseconds (the toggle ignores a press that follows it too closely).
struct WindowActivation : LockedValue<std::uint64_t> {};

// The window labelled `main`, or null.
framework::Window* main_window(framework::App& app);

// Window operations. On the event loop thread they act at once; from any other
// thread they are carried out by the event loop and the caller waits for it
// (bounded, so a loop that has stopped answers with an error instead of hanging).
framework::Outcome<void> show(framework::App& app, framework::Window& window);
framework::Outcome<void> hide(framework::App& app, framework::Window& window);
framework::Outcome<void> focus(framework::App& app, framework::Window& window);
framework::Outcome<void> unminimize(framework::App& app, framework::Window& window);
framework::Outcome<void> set_always_on_top(framework::App& app, framework::Window& window, bool on);
framework::Outcome<void> set_always_on_top(framework::Window& window, bool on);  // event loop thread
framework::Outcome<bool> is_visible(framework::App& app, framework::Window& window);
framework::Outcome<bool> is_minimized(framework::App& app, framework::Window& window);

// Wall-clock milliseconds since the epoch (0 before it).
std::uint64_t wall_clock_ms();

// The show sequence; errors as `show_app` answers them.
framework::Outcome<void> show_main_window(framework::App& app, const std::string& label);
framework::Outcome<void> hide_app_for_focus_restore(framework::App& app, const std::string& label);
// Polls until the window is hidden; fails with the message to report.
framework::Outcome<void> wait_for_window_hidden(framework::App& app, AppLifetime& lifetime, const std::string& label);
void verify_window_hidden_then(framework::App& app, const std::string& label,
                               std::function<void(framework::Outcome<void> verified)> continuation);

// The toggle's decision, apart from the window it acts on.
bool toggle_should_hide(bool visible, bool minimized, std::uint64_t now_ms, std::uint64_t last_activation_ms);
// Shows or hides the main window as the toggle decides; true when it hid it.
bool handle_window_visibility(framework::App& app, framework::Window& window);
void handle_window_visibility_if_native_open(framework::App& app, framework::Window& window);

framework::Outcome<void> hide_window_for_focus_change(framework::App& app);
void emit_paste_error(framework::App& app, const std::string& message);
// The focus branch of the window-event handler.
void on_focus_changed(framework::App& app, const framework::WindowFocusChanged& event);

// The IPC commands.
framework::Outcome<void> show_app(framework::App& app);
framework::Outcome<void> hide_app(framework::App& app);
struct ExpectedPasteTarget;
framework::Outcome<void> hide_and_paste(framework::App& app, const ExpectedPasteTarget& expected);

// The external paste target and keystroke. Hide-and-paste uses the ones
// managed as PasteTargetOps when the application was given any, else those of
// selection_target, through xdotool. All share one deadline.
using PasteTarget = selection_target::SelectionTarget;
struct PasteTargetOps {
    std::function<framework::Outcome<PasteTarget>(std::chrono::steady_clock::time_point)> capture_after_hide;
    std::function<framework::Outcome<void>(const PasteTarget&, std::chrono::steady_clock::time_point)> revalidate;
    std::function<framework::Outcome<void>(const PasteTarget&, std::chrono::steady_clock::time_point)> send_paste;
    // The external window that has the focus now, asked before a show.
    std::function<framework::Outcome<PasteTarget>(std::chrono::steady_clock::time_point)> active_target;
};
PasteTargetOps xdotool_paste_target_ops();

// Managed state: the external application that had the focus when the window
// was last brought up over it, the only one a later hide-and-paste may paste
// into. None when that show found no external window. A run can take longer
// than the user stays: an answer must not land in whatever they moved on to.
struct PasteReturnTarget : LockedValue<std::optional<PasteTarget>> {};

// What the show sequence keeps from its look at the active window before it
// brings the window up: the external target it found; the one kept before
// when the window itself already had the focus; none otherwise.
std::optional<PasteTarget> return_target_after_lookup(const std::optional<PasteTarget>& kept,
                                                      const framework::Outcome<PasteTarget>& looked_up);
// The target hide-and-paste may paste into: the one that became active after
// the hide, only when it is the application the window was brought up over.
framework::Outcome<PasteTarget> confirm_paste_target(const std::optional<PasteTarget>& return_target,
                                                     const PasteTarget& became_active);

// The application a hide-and-paste may paste into. Not pinned: the one the
// window was last brought up over. Pinned: the one the caller took earlier,
// none when no external application had the focus then. A Smart Paste run
// pins the one it was started over, since the user may bring the window up
// over another application before the answer arrives.
struct ExpectedPasteTarget {
    bool pinned = false;
    std::optional<PasteTarget> target;
    bool operator==(const ExpectedPasteTarget&) const = default;
};
// The record hide-and-paste confirms against.
std::optional<PasteTarget> paste_target_to_confirm(const ExpectedPasteTarget& expected,
                                                   const std::optional<PasteTarget>& last_shown_over);

// A target as the page holds it, `{windowId, processId}`, or null.
framework::Json paste_target_json(const std::optional<PasteTarget>& target);
// The `target` argument of hide_and_paste: absent is not pinned; null or
// `{windowId, processId}` (positive integers, no other key) is pinned; any
// other value is refused with a message naming the argument.
framework::Outcome<ExpectedPasteTarget> expected_paste_target(const framework::Json& payload);
// The application the window was last brought up over, as the page holds it.
framework::Json last_return_target(framework::App& app);

// The continuation of hide-and-paste once the hidden state is known; public so
// the gate and error paths can be exercised directly.
void continue_hide_and_paste(framework::App& app, const framework::Outcome<void>& verified,
                             const ExpectedPasteTarget& expected);

}  // namespace snipdock::desktop_window
