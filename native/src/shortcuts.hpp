#pragma once
// The two global shortcuts: registration on the web client's request, the
// fixed bindings it shows in its quick help, and what a press does.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/outcome.hpp"
#include "plugins/global-shortcut/accelerator.hpp"
#include "plugins/global-shortcut/global_shortcut.hpp"
#include "src/app_lifecycle.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::shortcuts {

inline constexpr const char* kShowHideShortcut = "alt+v";
inline constexpr const char* kCaptureSelectionShortcut = "alt+s";

struct ShortcutRegistration {
    std::string shortcut;
    bool registered = false;
};
struct ShortcutRegistrationStatus {
    ShortcutRegistration show_hide;
    ShortcutRegistration capture_selection;
};
framework::OrderedJson to_json(const ShortcutRegistrationStatus& status);

// The global keyboard-shortcut service: registers one accelerator text or
// fails with the service's error text. Managed at start-up by the service.
struct ShortcutService {
    std::function<framework::Outcome<void>(const std::string& accelerator)> register_accelerator;
};
inline constexpr const char* kServiceUnavailableError = "the global shortcut service is not available";

// `register_global_shortcuts`: the status, or the closed-gate error text.
// `service` may be null (no service).
framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(framework::App& app);
framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(const ShortcutService* service,
                                                                         app_lifecycle::NativeSetupGate& gate);

// `get_global_shortcut_bindings`: {"open":"alt+v","captureSelection":"alt+s"}.
framework::OrderedJson global_shortcut_bindings();

using plugins::global_shortcut::Accelerator;
using plugins::global_shortcut::ShortcutState;

enum class ShortcutAction { None, ShowHide, CaptureSelection };
// Compares the pressed accelerator's modifiers and key with the two
// constants, show/hide first. A constant that does not parse stops the process.
ShortcutAction shortcut_action_for_os(const Accelerator& pressed);

// Wall-clock milliseconds since the epoch, or the clock's error text.
using WallClock = std::function<framework::Outcome<std::uint64_t>()>;
WallClock system_wall_clock();

// When one shortcut was last let through, in wall-clock milliseconds (0:
// never). Each shortcut has its own, so one never delays the other.
struct LastTrigger {
    std::mutex mutex;
    std::uint64_t ms = 0;  // guarded by mutex
};
// Managed state: the two last-trigger times.
struct ShortcutTriggers {
    LastTrigger show_hide;
    LastTrigger capture_selection;
};

// Presses closer than this to the last accepted one are refused: a held key
// repeats, and a double press should not show and at once hide the window.
inline constexpr std::uint64_t kShortcutDebounceMs = 200;
// True (and records now) when the trigger is let through; `label` prefixes the
// log lines ("SHORTCUT", "SELECTION_CAPTURE").
bool should_process_shortcut_trigger(LastTrigger& last, const char* label, const WallClock& clock);

enum class Toggled { NoMainWindow, Shown, Hidden };

// What a press leads to, apart from the application, so the handler can be
// driven without a display.
struct ShortcutHandlerEnv {
    app_lifecycle::NativeSetupGate* gate = nullptr;
    ShortcutTriggers* triggers = nullptr;
    WallClock clock;
    // Queues work on the event loop without waiting for it.
    std::function<void(std::function<void()>)> post_to_event_loop;
    // On the event loop: toggles the main window.
    std::function<Toggled()> toggle_main_window;
    // Keeps the keys typed right after the press for the window the toggle
    // brings up (see plugins::global_shortcut). What it answers is told, on
    // the event loop, whether our window was shown (true) or not, so the keys
    // go on to the window the user is in once it has the focus.
    std::function<std::function<void(bool shown)>()> hold_typed_keys;
    // Starts one selection capture; returns at once.
    std::function<void()> capture_selection;
};
// The global-shortcut handler, on the shortcut service's thread. It never
// waits for the event loop while it holds the native-setup gate: the toggle is
// handed to the loop, which takes the gate again for it (a shutdown that
// closed the gate meanwhile drops it).
void handle_shortcut_event(const ShortcutHandlerEnv& env, const Accelerator& accelerator, ShortcutState state);
// The same with the application's own state, window toggle and capture.
void handle_shortcut_event(framework::App& app, const Accelerator& accelerator, ShortcutState state);

}  // namespace snipdock::shortcuts
