/*
 * Registers the show/hide and capture shortcuts with the shortcut service, reports the outcome as
 * JSON, and turns each key event into an action. An event is matched against the two shortcut
 * constants, dropped if it is a release or the native-setup gate is closed, and then debounced
 * against that shortcut's own last trigger time. A capture starts directly on the calling thread,
 * while a toggle is queued on the event loop and enters the gate a second time there. The
 * overloads taking the application only gather its managed state and callbacks, then pass them to
 * the overloads that do the work.
 */
#include "src/shortcuts.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "framework/application.hpp"
#include "src/app_lifecycle.hpp"
#include "src/desktop_window.hpp"
#include "src/log_target.hpp"
#include "src/selection_capture.hpp"

namespace snipdock::shortcuts {

namespace {
auto log() { return logging::target("snipdock_lib::shortcuts"); }
// The handler is the start-up's closure, so its lines carry the runtime's target.
auto handler_log() { return logging::target("snipdock_lib::runtime"); }

// Parses one of the built-in shortcut texts. It returns only on success: otherwise `what` goes to
// stderr and the process aborts, so callers need no error path.
Accelerator constant(const char* text, const char* what) {
    auto parsed = plugins::global_shortcut::parse_accelerator(text);
    if (!parsed.ok()) {
        // A programming error: the build carries an accelerator the service cannot read.
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
    return parsed.value();
}

// Folds a null service, an empty callback and a thrown std::exception into an ordinary Failure, so
// trouble with the first shortcut does not keep the second from being tried.
framework::Outcome<void> register_with_service(const ShortcutService* service, const std::string& accelerator) {
    if (!service || !service->register_accelerator) return framework::Failure{kServiceUnavailableError};
    try {
        return service->register_accelerator(accelerator);
    } catch (const std::exception& e) {
        return framework::Failure{e.what()};
    }
}
}  // namespace

framework::OrderedJson to_json(const ShortcutRegistrationStatus& status) {
    auto one = [](const ShortcutRegistration& r) {
        framework::OrderedJson j;
        j["shortcut"] = r.shortcut;
        j["registered"] = r.registered;
        return j;
    };
    framework::OrderedJson out;
    out["showHide"] = one(status.show_hide);
    out["captureSelection"] = one(status.capture_selection);
    return out;
}

framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(framework::App& app) {
    // The service is looked up before the gate is taken: the gate is the outermost lock.
    auto service = app.try_state<ShortcutService>();
    // `service` may be null here; that surfaces later as an unregistered shortcut in the status,
    // not as a failure of the call. The gate is dereferenced at once, so it must already be
    // managed.
    return register_global_shortcuts(service.get(), *app.state<app_lifecycle::NativeSetupGate>());
}

// Fails only when the gate is closed. A shortcut that cannot be registered still gives a
// successful outcome with its `registered` flag false, so callers must read both flags.
framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(const ShortcutService* service,
                                                                         app_lifecycle::NativeSetupGate& gate) {
    {
        // Registering needs the shortcut service's thread, so the gate is only
        // held for the check: its holders never wait for that thread.
        auto hold = gate.enter();
        if (hold.closed()) return framework::Failure{app_lifecycle::kNativeSetupClosedError};
    }

    // Both flags start false and flip only after the service accepts the shortcut, so the status
    // never claims more than was registered.
    ShortcutRegistrationStatus status{{kShowHideShortcut, false}, {kCaptureSelectionShortcut, false}};
    log()->info("[SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===");

    log()->info("[SHORTCUT] Attempting to register {}...", kShowHideShortcut);
    if (auto registered = register_with_service(service, kShowHideShortcut); !registered.ok()) {
        log()->error("[SHORTCUT] Failed to register {}: {}", kShowHideShortcut, registered.error());
        log()->error("[SHORTCUT] This could be due to permissions, conflicting shortcuts, or system restrictions");
    } else {
        status.show_hide.registered = true;
        log()->info("[SHORTCUT] Successfully registered {} (show/hide toggle)", kShowHideShortcut);
    }

    log()->info("[SHORTCUT] Attempting to register {} (selection capture)...", kCaptureSelectionShortcut);
    if (auto registered = register_with_service(service, kCaptureSelectionShortcut); !registered.ok()) {
        log()->error("[SHORTCUT] Failed to register {} (selection capture): {}", kCaptureSelectionShortcut,
                     registered.error());
        log()->error(
            "[SHORTCUT] Selection capture is unavailable; this could be due to permissions, conflicting shortcuts, or "
            "system restrictions");
    } else {
        status.capture_selection.registered = true;
        log()->info("[SHORTCUT] Successfully registered {} (selection capture)", kCaptureSelectionShortcut);
    }

    if (!status.show_hide.registered || !status.capture_selection.registered) {
        log()->warn(
            "[SHORTCUT] Global shortcut registration completed with unavailable shortcuts: show_hide={}, "
            "capture_selection={}",
            status.show_hide.registered, status.capture_selection.registered);
    }
    log()->info("[SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===");
    return status;
}

framework::OrderedJson global_shortcut_bindings() {
    framework::OrderedJson out;
    out["open"] = kShowHideShortcut;
    out["captureSelection"] = kCaptureSelectionShortcut;
    return out;
}

ShortcutAction shortcut_action_for_os(const Accelerator& pressed) {
    const Accelerator show_hide = constant(kShowHideShortcut, "show/hide shortcut constant must parse");
    const Accelerator capture = constant(kCaptureSelectionShortcut, "capture-selection shortcut constant must parse");
    if (pressed == show_hide) return ShortcutAction::ShowHide;
    if (pressed == capture) return ShortcutAction::CaptureSelection;
    return ShortcutAction::None;
}

WallClock system_wall_clock() {
    return []() -> framework::Outcome<std::uint64_t> {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        // Checked before the cast below: a negative count turned into an unsigned value would
        // become a huge time.
        if (since.count() < 0) return framework::Failure{"the clock reads before the Unix epoch"};
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    };
}

// Measures from the last accepted trigger, since a refused one leaves `last.ms` alone. With 1000
// stored, a press at 1150 is refused (150 < 200) and one at 1200 passes and is stored. A clock
// that cannot be read refuses the trigger.
bool should_process_shortcut_trigger(LastTrigger& last, const char* label, const WallClock& clock) {
    auto now = clock();
    if (!now.ok()) {
        log()->error("[{}] Failed to get current time: {}", label, "Failed to get current time: " + now.error());
        return false;
    }
    // std::mutex cannot be left poisoned: a holder that throws still unlocks.
    std::lock_guard lock(last.mutex);
    // If the wall clock was set back, the unsigned subtraction would wrap to a huge value and let
    // the press through; counting it as 0 refuses it instead.
    const std::uint64_t elapsed = now.value() >= last.ms ? now.value() - last.ms : 0;
    if (elapsed < kShortcutDebounceMs) {
        log()->info("[{}] Ignoring rapid trigger ({}ms since last)", label, elapsed);
        return false;
    }
    last.ms = now.value();
    return true;
}

void handle_shortcut_event(const ShortcutHandlerEnv& env, const Accelerator& accelerator, ShortcutState state) {
    const std::string shown = accelerator.text();
    handler_log()->info("[SHORTCUT] \u26a1 Global shortcut triggered: {} ({})", shown,
                        plugins::global_shortcut::state_name(state));
    const ShortcutAction action = shortcut_action_for_os(accelerator);
    if (state == ShortcutState::Released) {
        handler_log()->info("[SHORTCUT] Ignoring key release");
        return;
    }
    // Held until this function returns, so the capture below is started, and the toggle queued,
    // while the gate is still open.
    auto hold = env.gate->enter();
    if (hold.closed()) {
        handler_log()->info("[SHORTCUT] Ignoring shortcut during application shutdown");
        return;
    }
    switch (action) {
    case ShortcutAction::ShowHide: {
        // Debounced before any keys are held, so a refused press leaves no hold waiting for an
        // answer.
        if (!should_process_shortcut_trigger(env.triggers->show_hide, "SHORTCUT", env.clock)) return;
        // Typing at once after the shortcut is normal: those keys belong to
        // the window being brought up, not to the application being left,
        // and after a hide to the application the user goes back to.
        std::function<void(bool)> tell_hold;
        // Taken now and not in the queued work, so that keys typed before the loop gets to the
        // toggle are covered too. It stays empty when no hold callback was given, hence the checks
        // below.
        if (env.hold_typed_keys) tell_hold = env.hold_typed_keys();
        // The toggle's window operations are the event loop's, and the loop
        // waits for this gate: waiting for the loop here could deadlock. The
        // loop runs the toggle under the gate instead, so a shutdown still
        // waits for a toggle under way and drops one it has not begun.
        auto* gate = env.gate;
        auto toggle = env.toggle_main_window;
        // Captures copies because `env` may be gone by the time the loop runs this; only the gate
        // is a bare pointer and must outlive the queued work.
        env.post_to_event_loop([gate, toggle, tell_hold] {
            auto loop_hold = gate->enter();
            if (loop_hold.closed()) {
                // The hold is answered on this path too, or the keys would stay held with no
                // window coming up.
                if (tell_hold) tell_hold(false);
                handler_log()->info("[SHORTCUT] Ignoring shortcut during application shutdown");
                return;
            }
            const Toggled toggled = toggle();
            // A missing main window counts as not shown, so the hold is answered before the error
            // return.
            if (tell_hold) tell_hold(toggled == Toggled::Shown);
            if (toggled == Toggled::NoMainWindow) {
                handler_log()->error("[SHORTCUT] Failed to get main window");
                return;
            }
            handler_log()->info("[SHORTCUT] Show/hide toggle dispatched");
        });
        return;
    }
    case ShortcutAction::CaptureSelection:
        if (!should_process_shortcut_trigger(env.triggers->capture_selection, "SELECTION_CAPTURE", env.clock)) return;
        handler_log()->info("[SELECTION_CAPTURE] Dispatching native selection copy without showing app");
        // Runs with the gate still held, so this callback must return without waiting for the
        // capture to finish.
        env.capture_selection();
        return;
    case ShortcutAction::None:
        handler_log()->info("[SHORTCUT] Ignoring unrecognized shortcut: {}", shown);
        return;
    }
}

// Builds a fresh environment for each event. The toggle runs later from the loop's queue, so the
// application and its managed gate must outlive anything queued here.
void handle_shortcut_event(framework::App& app, const Accelerator& accelerator, ShortcutState state) {
    framework::App* handle = &app;
    ShortcutHandlerEnv env;
    env.gate = app.state<app_lifecycle::NativeSetupGate>().get();
    env.triggers = app.state<ShortcutTriggers>().get();
    env.clock = system_wall_clock();
    env.post_to_event_loop = [handle](std::function<void()> work) { handle->run_on_main(std::move(work)); };
    env.toggle_main_window = [handle] {
        framework::Window* window = desktop_window::main_window(*handle);
        if (!window) return Toggled::NoMainWindow;
        handler_log()->info("[SHORTCUT] Dispatching show/hide toggle to window visibility handler");
        // A true answer from the visibility handler means the window was hidden, so it maps to
        // Hidden, and false to Shown.
        return desktop_window::handle_window_visibility(*handle, *window) ? Toggled::Hidden : Toggled::Shown;
    };
    env.hold_typed_keys = [] {
        // The hold starts when this callback is called, on the thread handling the press; the
        // returned function carries it to the event loop, where the toggle's result settles which
        // window gets the keys.
        auto hold = plugins::global_shortcut::hold_typed_keys_for_own_window();
        return [hold](bool shown) {
            if (shown) {
                hold.for_own_window();
            } else {
                hold.for_another_window();
            }
        };
    };
    env.capture_selection = [handle] { selection_capture::capture_selection_as_note(*handle); };
    handle_shortcut_event(env, accelerator, state);
}

}  // namespace snipdock::shortcuts
