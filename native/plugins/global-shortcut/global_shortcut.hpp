#pragma once
// System-wide keyboard shortcuts on X11: each accelerator is grabbed on the
// root window over a connection of our own, and a thread of its own
// ("snipdock-global-shortcut" in logs; the kernel keeps 15 bytes) reports
// every press and release of a grabbed accelerator.
//
// The grab covers the accelerator with NumLock and CapsLock on as well (the
// server matches modifier states exactly, so alt+v with NumLock on is another
// combination). A grab that another client holds fails with BadAccess, which
// is asked for per request (a checked grab) rather than through a process-wide
// X error handler: GDK owns that one.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "framework/outcome.hpp"
#include "framework/plugin.hpp"
#include "plugins/global-shortcut/accelerator.hpp"

namespace snipdock::plugins::global_shortcut {

inline constexpr const char* kThreadName = "snipdock-global-shortcut";
inline constexpr const char* kLogTarget = "global_shortcut_plugin";

enum class ShortcutState { Pressed, Released };
const char* state_name(ShortcutState state);  // "Pressed" or "Released"

// Called on the service's thread, one event at a time.
using EventHandler = std::function<void(const Accelerator&, ShortcutState)>;

// A press freezes the keyboard until its handler has returned: the keys typed
// right after the shortcut wait in the X server, in order. A handler that
// brings up a window of this process calls hold_typed_keys_for_own_window to
// let them wait longer, until a window of this process has the keyboard focus
// or kTypedKeysHoldLimit has passed, so that they reach that window and not the
// one the user pressed the shortcut in. Anywhere but in a press handler it
// holds nothing.
//
// The hold it answers is told later, from any thread, what the press did.
// Until then a window of ours that already had the focus at the press does
// not end it, since the press may be hiding that window. Once our window is
// shown, its focus ends the hold; once it is hidden, the focus on a window of
// another application does (or the verdict itself, when the window manager
// has no other application's window on screen to give the focus to), so the
// keys reach the application the user went back to rather than our closing
// window or the window manager's own, or wait frozen for the whole limit.
class TypedKeysHold {
public:
    struct State;
    TypedKeysHold() = default;  // holds nothing; telling it does nothing
    explicit TypedKeysHold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void for_own_window() const { decide(true); }
    void for_another_window() const { decide(false); }

private:
    void decide(bool own_window) const;
    std::shared_ptr<State> state_;
};
TypedKeysHold hold_typed_keys_for_own_window();
inline constexpr std::chrono::milliseconds kTypedKeysHoldLimit{1000};

class ShortcutGrabber {
public:
    // Connects to `display` (null: $DISPLAY) and starts the thread. Fails with
    // a readable reason when there is no display to connect to.
    // `hold_limit` is kTypedKeysHoldLimit but for tests.
    static framework::Outcome<std::unique_ptr<ShortcutGrabber>> connect(
        EventHandler handler, const char* display = nullptr,
        std::chrono::milliseconds hold_limit = kTypedKeysHoldLimit);
    ~ShortcutGrabber();  // stop(0)
    ShortcutGrabber(const ShortcutGrabber&) = delete;
    ShortcutGrabber& operator=(const ShortcutGrabber&) = delete;

    // Grabs `text` in all its lock variants, or none of them. An accelerator
    // this grabber already holds succeeds again, so a page that registers
    // after a reload is told the truth.
    framework::Outcome<void> register_accelerator(const std::string& text);
    bool is_registered(const std::string& text);

    // Stops the thread, waiting at most `limit` for it (a handler under way
    // may take longer; the thread then ends on its own and calls nothing
    // more). The grabs end with the connection.
    void stop(std::chrono::milliseconds limit);

    struct Shared;
    explicit ShortcutGrabber(std::shared_ptr<Shared> shared);

private:
    std::shared_ptr<Shared> shared_;
};

// The facility: opens the grabber when the application is built, hands every
// press and release to `handler` with the application, and stops it (within
// `stop_limit`) on the Exit run event. No page commands: the application
// registers its accelerators itself.
using AppHandler = std::function<void(framework::App&, const Accelerator&, ShortcutState)>;

class GlobalShortcutPlugin final : public framework::Plugin {
public:
    GlobalShortcutPlugin(AppHandler handler, std::chrono::milliseconds stop_limit);
    std::string name() const override { return "global-shortcut"; }
    void setup(framework::App& app) override;
    bool handle(const std::string&, framework::Invocation&) override { return false; }
    void on_run_event(framework::App& app, const framework::RunEvent& event) override;

    // Fails with the reason the service is unavailable, or the grab's failure.
    framework::Outcome<void> register_accelerator(const std::string& text);

private:
    AppHandler handler_;
    std::chrono::milliseconds stop_limit_;
    std::unique_ptr<ShortcutGrabber> grabber_;  // set in setup, dropped at Exit
    std::string unavailable_ = "the global shortcut service has not started";
};

std::shared_ptr<GlobalShortcutPlugin> make_plugin(AppHandler handler,
                                                  std::chrono::milliseconds stop_limit = std::chrono::milliseconds{1500});

}  // namespace snipdock::plugins::global_shortcut
