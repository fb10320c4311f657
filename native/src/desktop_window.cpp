/*
 * Carries out window operations on the event loop from whichever thread asks, and builds the show,
 * hide, toggle and paste sequences on top of them. A show first records which external application
 * had the focus, then brings the window up and stamps the activation time that the toggle reads. A
 * hide that has follow-up work hands it to a background thread, which polls until the window is
 * gone and then emits an event or pastes. The paste goes ahead when the application that became
 * active after the hide matches the recorded or pinned one. AppLifetime guards the application
 * against late worker threads, and the native setup gate stops toggles and pastes during shutdown.
 */
#include "src/desktop_window.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <limits>
#include <thread>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "framework/main_thread.hpp"
#include "framework/window.hpp"
#include "platform/x11_selection_owner.hpp"
#include "plugins/dialog/dialog.hpp"
#include "src/app_lifecycle.hpp"
#include "src/log_target.hpp"
#include "src/settings.hpp"
#include "src/telemetry.hpp"

namespace snipdock::desktop_window {

namespace {
auto log() { return logging::target("snipdock_lib::desktop_window"); }
// The focus-change handler logs under this target; the window sequences use the one above.
auto runtime_log() { return logging::target("snipdock_lib::runtime"); }

using framework::Failure;
using framework::Outcome;

// How long a thread other than the event loop waits for a window operation.
constexpr std::chrono::milliseconds kMainThreadWait{2000};
// The look at the active window before a show; it runs before the window
// comes up, so it is kept short.
constexpr std::chrono::milliseconds kReturnTargetLookupLimit{300};

// Runs `fn` on the event loop and returns its result, or an error once the wait runs out or the
// application has ended. The window operations below go through here, so worker threads can call
// them without touching GTK themselves.
template <class T>
Outcome<T> on_main(framework::App& app, std::function<T()> fn) {
    auto lifetime = app.state<AppLifetime>();
    // Posting happens inside with_live_app, so a job is not handed to an application already
    // marked as ended. The false it returns in that case tells the waiting side that nothing was
    // posted.
    framework::MainPoster post = [&app, lifetime](std::function<void()> job) {
        return lifetime->with_live_app([&] { app.run_on_main(std::move(job)); });
    };
    return framework::run_on_main_and_wait<T>(
        post, std::move(fn),
        {kMainThreadWait, kApplicationEndedError, "the event loop did not carry out the window operation"});
}

Outcome<void> run_window_op(framework::App& app, std::function<void()> op) { return on_main<void>(app, std::move(op)); }

// A dialog of ours (transient for the main window) that is showing: losing the
// focus to it must not hide the window it belongs to.
bool own_dialog_showing(framework::Window& main) {
    // These GTK calls are made directly and not through on_main, so the caller must be on the
    // event loop thread.
    bool found = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        auto* w = GTK_WINDOW(it->data);
        if (w == main.gtk_window()) continue;
        // Both conditions count: a dialog that was created but is hidden does not keep the main
        // window up, nor does a visible window that belongs to some other parent.
        if (gtk_window_get_transient_for(w) == main.gtk_window() && gtk_widget_get_visible(GTK_WIDGET(w))) {
            found = true;
            break;
        }
    }
    // GTK hands over the list but not the windows in it, so the list cells are freed and the
    // windows are left alone. The loop leaves by break, not return, so that this line is reached.
    g_list_free(toplevels);
    return found;
}
}  // namespace

// The exclusive lock waits for callbacks already running in with_live_app. Once this returns, none
// is in progress and no later one will start.
void AppLifetime::mark_ended() {
    std::unique_lock lock(mutex_);
    ended_ = true;
}

// The shared lock is held while `fn` runs, so several threads can work at once while mark_ended
// has to wait for them. `fn` must therefore be short and must not call mark_ended itself, which
// would wait for the lock its own thread holds.
bool AppLifetime::with_live_app(const std::function<void()>& fn) {
    std::shared_lock lock(mutex_);
    if (ended_) return false;
    fn();
    return true;
}

bool AppLifetime::ended() {
    std::shared_lock lock(mutex_);
    return ended_;
}

void mark_application_ended(framework::App& app) { app.state<AppLifetime>()->mark_ended(); }

framework::Window* main_window(framework::App& app) { return app.window("main"); }

Outcome<void> show(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { window.show(); });
}

Outcome<void> hide(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { window.hide(); });
}

Outcome<void> focus(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { window.focus(); });
}

Outcome<void> unminimize(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { gtk_window_deiconify(window.gtk_window()); });
}

Outcome<void> set_always_on_top(framework::App& app, framework::Window& window, bool on) {
    return run_window_op(app, [&window, on] { window.set_always_on_top(on); });
}

// Acts directly, without posting or waiting, and so reports success in every case where the call
// returns.
Outcome<void> set_always_on_top(framework::Window& window, bool on) {
    window.set_always_on_top(on);
    return framework::success();
}

Outcome<bool> is_visible(framework::App& app, framework::Window& window) {
    return on_main<bool>(app, [&window] {
        // Either sign is enough to count as visible, so wait_for_window_hidden confirms a hide
        // only after the window is both not visible and unmapped.
        return window.is_visible() || gtk_widget_get_mapped(GTK_WIDGET(window.gtk_window()));
    });
}

Outcome<bool> is_minimized(framework::App& app, framework::Window& window) {
    return on_main<bool>(app, [&window] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
        // A window that has not been realized has no GdkWindow yet; it counts as not minimized.
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

// Wall-clock time can jump, so callers that subtract two of these values must handle a later
// reading that is smaller than an earlier one.
std::uint64_t wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The own-window case is recognised by comparing the error text, so a lookup must return
// kOwnWindowActive unaltered for the kept target to survive. Any other failure clears the record,
// and a later unpinned paste is then refused by confirm_paste_target.
std::optional<PasteTarget> return_target_after_lookup(const std::optional<PasteTarget>& kept,
                                                      const Outcome<PasteTarget>& looked_up) {
    if (looked_up.ok()) return looked_up.value();
    if (looked_up.error() == selection_target::kOwnWindowActive) return kept;
    return std::nullopt;
}

// An empty return target is refused just like a different one. With window 7 of process 40
// expected, window 7 of process 40 passes, while window 9 of process 41 gives kPasteTargetChanged.
Outcome<PasteTarget> confirm_paste_target(const std::optional<PasteTarget>& return_target,
                                          const PasteTarget& became_active) {
    if (!return_target || !(*return_target == became_active)) return Failure{selection_target::kPasteTargetChanged};
    return became_active;
}

// A pinned but empty target is returned as empty and does not fall back to the last shown one, so
// confirm_paste_target refuses that paste.
std::optional<PasteTarget> paste_target_to_confirm(const ExpectedPasteTarget& expected,
                                                   const std::optional<PasteTarget>& last_shown_over) {
    return expected.pinned ? expected.target : last_shown_over;
}

// The two keys are the ones expected_paste_target reads, so a value from last_return_target can be
// passed back unchanged as the `target` of a later paste. Rename them in both places or in
// neither.
framework::Json paste_target_json(const std::optional<PasteTarget>& target) {
    if (!target) return framework::Json(nullptr);
    return framework::Json{{"windowId", target->window_id}, {"processId", target->process_id}};
}

Outcome<ExpectedPasteTarget> expected_paste_target(const framework::Json& payload) {
    constexpr const char* kInvalid =
        "invalid args `target` for command `hide_and_paste`: expected null or an object of a positive windowId "
        "and a positive processId";
    // A payload that is not an object is treated like one without the argument: not pinned.
    if (!payload.is_object() || !payload.contains("target")) return ExpectedPasteTarget{};
    const auto& target = payload.at("target");
    if (target.is_null()) return ExpectedPasteTarget{true, std::nullopt};
    // The size check is what rejects extra keys; the two lookups alone would let them through.
    if (!target.is_object() || target.size() != 2 || !target.contains("windowId") || !target.contains("processId")) {
        return Failure{kInvalid};
    }
    const auto& window = target.at("windowId");
    const auto& process = target.at("processId");
    if (!window.is_number_unsigned() || !process.is_number_unsigned()) return Failure{kInvalid};
    const auto window_id = window.get<std::uint64_t>();
    const auto process_id = process.get<std::uint64_t>();
    // Process ids are read as 64 bits and checked here, so the narrowing cast below loses nothing:
    // 4294967295 is accepted, 4294967296 is refused.
    if (window_id == 0 || process_id == 0 || process_id > std::numeric_limits<std::uint32_t>::max()) {
        return Failure{kInvalid};
    }
    return ExpectedPasteTarget{true, PasteTarget{window_id, static_cast<std::uint32_t>(process_id)}};
}

// Answers null both when no PasteReturnTarget is managed and when the last show found no external
// application.
framework::Json last_return_target(framework::App& app) {
    auto kept = app.try_state<PasteReturnTarget>();
    return paste_target_json(kept ? kept->get() : std::nullopt);
}

namespace {
// Operations managed by the application replace the whole set, not single members, so whoever
// provides them must fill in the three that continue_hide_and_paste calls without checking. An
// empty active_target is tolerated by remember_return_target.
PasteTargetOps paste_target_ops(framework::App& app) {
    auto provided = app.try_state<PasteTargetOps>();
    return provided ? *provided : xdotool_paste_target_ops();
}

// Asked before the window comes up, while the application the user works in
// still has the focus.
void remember_return_target(framework::App& app) {
    auto kept = app.try_state<PasteReturnTarget>();
    if (!kept) return;
    const auto ops = paste_target_ops(app);
    if (!ops.active_target) return;
    auto active = ops.active_target(std::chrono::steady_clock::now() + kReturnTargetLookupLimit);
    // Finding our own window active is the ordinary case of a show while already in front, so it
    // is not logged.
    if (!active.ok() && active.error() != selection_target::kOwnWindowActive) {
        log()->info("[WINDOW] No external application to paste back into: {}", active.error());
    }
    // Stored after a failed lookup too, so that an old target is cleared when it no longer
    // describes what the window came up over.
    kept->set(return_target_after_lookup(kept->get(), active));
}
}  // namespace

// The steps run in a fixed order: remember the target, unminimize, show, focus, stay-on-top,
// activation time. A failed unminimize is logged and passed over; a failure in one of the later
// window steps ends the sequence with an error and leaves the activation time as it was.
Outcome<void> show_main_window(framework::App& app, const std::string& label) {
    const bool stay = settings::should_stay_on_top(app);
    log()->info("[{}] Show requested (stay_on_top={})", label, stay);
    auto* window = main_window(app);
    if (!window) return Failure{kNoMainWindowError};
    // A launch or link handled while the application ends is refused by the
    // loop; that is the exit, not a fault worth a crash report.
    auto lifetime = app.state<AppLifetime>();
    if (lifetime->ended()) {
        log()->info("[{}] Not showing the window: the application is ending", label);
        return Failure{kApplicationEndedError};
    }
    // The application may end between two steps, so this asks again before sending a report; the
    // check above covers just the start.
    auto report = [&](const std::string& step, const std::string& error) {
        if (!lifetime->ended()) telemetry::capture_native_error("[" + label + "] " + step, error);
    };
    // Has to come before the first window operation. Once our window takes the focus, the lookup
    // would find it instead of the application the user came from.
    remember_return_target(app);
    if (auto result = unminimize(app, *window); !result.ok()) {
        log()->error("[{}] Failed to unminimize window; continuing with show sequence: {}", label, result.error());
        report("Failed to unminimize window", result.error());
    }
    if (auto result = show(app, *window); !result.ok()) {
        log()->error("[{}] Failed to show window: {}", label, result.error());
        report("Failed to show window", result.error());
        return Failure{"Failed to show window: " + result.error()};
    }
    log()->info("[{}] Window shown", label);
    if (auto result = focus(app, *window); !result.ok()) {
        log()->error("[{}] Failed to focus window: {}", label, result.error());
        report("Failed to focus window", result.error());
        return Failure{"Failed to focus window: " + result.error()};
    }
    log()->info("[{}] Window focused", label);
    if (auto result = set_always_on_top(app, *window, stay); !result.ok()) {
        log()->error("[{}] Failed to set always_on_top to {}: {}", label, stay, result.error());
        report(std::string("Failed to set always_on_top to ") + (stay ? "true" : "false"), result.error());
        return Failure{"Failed to set always_on_top: " + result.error()};
    }
    log()->info("[{}] Window always_on_top set to {}", label, stay);
    // Stamped after the window steps have succeeded. A toggle arriving within kRecentActivationMs
    // of this moment shows the window again instead of hiding it.
    app.state<WindowActivation>()->set(wall_clock_ms());
    log()->info("[{}] Show sequence completed", label);
    return framework::success();
}

// Returns once the hide call has been carried out, which does not yet prove that the window is
// gone; callers that depend on that go on to verify_window_hidden_then.
Outcome<void> hide_app_for_focus_restore(framework::App& app, const std::string& label) {
    auto* window = main_window(app);
    if (!window) return Failure{kNoMainWindowError};
    if (auto result = hide(app, *window); !result.ok()) return Failure{"Failed to hide window: " + result.error()};
    log()->info("[{}] Window hidden via window.hide()", label);
    return framework::success();
}

// Sleeps and polls, so it belongs on a worker thread: on the event loop it would hold up the very
// hide it waits for. It fails when the application ends, the window is missing or the limit
// passes.
Outcome<void> wait_for_window_hidden(framework::App& app, AppLifetime& lifetime, const std::string& label) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    milliseconds delay{10};
    // The limit is tested between polls. A visibility check that waits for a busy event loop can
    // carry the total past it.
    while (steady_clock::now() - start < kHiddenVerificationLimit) {
        std::this_thread::sleep_for(delay);
        framework::Window* window = nullptr;
        // The window is looked up afresh on each round, under the lifetime lock, instead of being
        // kept across the sleeps.
        if (!lifetime.with_live_app([&] { window = main_window(app); })) {
            return Failure{"[" + label + "] Application ended before its hidden state could be verified"};
        }
        if (!window) {
            std::string message = "[" + label + "] Main window disappeared before its hidden state could be verified";
            log()->warn("{}", message);
            return Failure{message};
        }
        auto visible = is_visible(app, *window);
        // A failed check is logged and the polling goes on, since a slow event loop may answer the
        // next one.
        if (!visible.ok()) {
            log()->error("[{}] Error checking visibility: {}", label, visible.error());
        } else if (!visible.value()) {
            auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
            log()->info("[{}] Window confirmed hidden after {}ms", label, elapsed);
            // Lets the window manager hand the focus back before anyone looks for it.
            std::this_thread::sleep_for(milliseconds(80));
            return framework::success();
        }
        // Grows the pause by half each round, in whole milliseconds, up to 100: 10, 15, 22, 33,
        // 49, 73, then 100. A quick hide is noticed early and a slow one is not polled heavily.
        delay = std::min(delay + delay / 2, milliseconds(100));
    }
    std::string message =
        "[" + label + "] Window did not become hidden within " + std::to_string(kHiddenVerificationLimit.count()) + "ms";
    log()->warn("{}", message);
    return Failure{message};
}

// Returns at once; `continuation` runs on the background thread with either success or the reason
// the hide could not be confirmed, so it must handle both and must not assume the event loop
// thread.
void verify_window_hidden_then(framework::App& app, const std::string& label,
                               std::function<void(Outcome<void> verified)> continuation) {
    framework::App* handle = &app;
    // Fetched here and captured by value, so the thread has its own hold on the lifetime state and
    // can ask it whether the application is still there.
    auto lifetime = app.state<AppLifetime>();
    try {
        framework::background_threads().start("", [handle, lifetime, label, continuation = std::move(continuation)] {
            continuation(wait_for_window_hidden(*handle, *lifetime, label));
        });
    } catch (const std::system_error& e) {
        log()->error("[{}] Failed to start hidden-state verification: {}", label, e.what());
    }
}

// With a last activation at 1000, a press at 1149 gives 149 ms and does not hide; at 1150 it gives
// 150 ms and hides a visible, unminimized window. If the clock went back, elapsed becomes 0
// instead of wrapping to a huge number, which counts as recent and leads to a show.
bool toggle_should_hide(bool visible, bool minimized, std::uint64_t now_ms, std::uint64_t last_activation_ms) {
    std::uint64_t elapsed = now_ms >= last_activation_ms ? now_ms - last_activation_ms : 0;
    bool recently_activated = elapsed < kRecentActivationMs;
    return visible && !minimized && !recently_activated;
}

// A state query that fails counts as false, so an unknown visibility leads to a show. The return
// value tells which branch was taken; errors inside the branches are logged here.
bool handle_window_visibility(framework::App& app, framework::Window& window) {
    log()->info("[WINDOW] handle_window_visibility called.");
    auto visible_q = is_visible(app, window);
    auto minimized_q = is_minimized(app, window);
    bool visible = visible_q.ok() && visible_q.value();
    bool minimized = minimized_q.ok() && minimized_q.value();
    log()->info("[WINDOW] Window state: visible={}, minimized={}", visible, minimized);
    std::uint64_t now = wall_clock_ms();
    // A reading of 0 is logged but does not stop the toggle: elapsed comes out as 0, and the
    // window is shown.
    if (now == 0) {
        log()->error("[WINDOW] Failed to get current time: {}",
                     "Failed to get current time: the clock reads before the epoch");
    }
    std::uint64_t last = app.state<WindowActivation>()->get();
    std::uint64_t elapsed = now >= last ? now - last : 0;
    if (toggle_should_hide(visible, minimized, now, last)) {
        log()->info("[WINDOW] Window is visible and not minimized. Attempting to hide.");
        // Saved while the window is still up. A failure here or in the next step does not prevent
        // the hide.
        if (auto result = app_lifecycle::save_window_state(app); !result.ok()) {
            log()->error("[WINDOW_STATE] Failed to save window state before hiding: {}", result.error());
        }
        if (auto result = set_always_on_top(app, window, false); !result.ok()) {
            log()->error("[WINDOW] Failed to set always_on_top to false: {}", result.error());
        } else {
            log()->info("[WINDOW] Window always_on_top set to false.");
        }
        if (auto result = hide_app_for_focus_restore(app, "WINDOW"); !result.ok()) log()->error("[APP] Failed to hide application: {}", result.error());
        return true;
    }
    log()->info("[WINDOW] Showing window (minimized={}, hidden={}, recently_activated={})", minimized, !visible,
                elapsed < kRecentActivationMs);
    if (auto result = show_main_window(app, "WINDOW"); !result.ok()) log()->error("[WINDOW] Show sequence failed: {}", result.error());
    return false;
}

void handle_window_visibility_if_native_open(framework::App& app, framework::Window& window) {
    auto hold = app.state<app_lifecycle::NativeSetupGate>()->enter();
    if (hold.closed()) {
        log()->info("[WINDOW] Ignoring visibility action during application shutdown");
        return;
    }
    (void)handle_window_visibility(app, window);
}

Outcome<void> hide_window_for_focus_change(framework::App& app) {
    auto* window = main_window(app);
    if (!window) return Failure{kNoMainWindowError};
    if (auto result = hide(app, *window); !result.ok()) return Failure{"Failed to hide blurred window: " + result.error()};
    log()->info("[WINDOW_BLUR] Window hidden via window.hide() for focus restoration");
    return framework::success();
}

void emit_paste_error(framework::App& app, const std::string& message) {
    try {
        // A refusal by with_live_app becomes an exception, so the handler below logs an ended
        // application and a failed emit in the same way.
        if (!app.state<AppLifetime>()->with_live_app([&] { app.emit("paste-error", framework::Json(message)); })) {
            throw std::runtime_error(kApplicationEndedError);
        }
    } catch (const std::exception& e) {
        log()->error("[HIDE_AND_PASTE] Failed to emit paste-error event for '{}': {}", message, e.what());
    }
}

// Losing the focus hides the window unless stay-on-top is set or a dialog is open; gaining it
// applies the setting again. The setting is read at each event, so a change takes effect at the
// next focus change.
void on_focus_changed(framework::App& app, const framework::WindowFocusChanged& event) {
    if (event.label != "main") return;
    runtime_log()->info("[WINDOW_EVENT] Window focused: {}", event.focused);
    const bool stay = settings::should_stay_on_top(app);
    if (!event.focused) {
        if (stay) return;
        auto* window = main_window(app);
        // Two tests, because a dialog may be known to the dialog plugin or be found as a visible
        // GTK window transient for the main one.
        if (plugins::dialog::dialog_open() || (window && own_dialog_showing(*window))) return;
        runtime_log()->info("[WINDOW_EVENT] Stay on top is disabled; hiding blurred window");
        if (auto result = hide_window_for_focus_change(app); !result.ok()) {
            telemetry::capture_native_error("[WINDOW_EVENT] Failed to hide blurred window", result.error());
        }
        return;
    }
    auto* window = main_window(app);
    if (!window) return;
    if (auto result = set_always_on_top(app, *window, stay); !result.ok()) {
        telemetry::capture_native_error(
            std::string("[WINDOW_EVENT] Failed to apply always_on_top=") + (stay ? "true" : "false") + " on focus", result.error());
    } else {
        runtime_log()->info("[WINDOW_EVENT] Applied always_on_top={} on focus", stay);
    }
}

Outcome<void> show_app(framework::App& app) { return show_main_window(app, "APP"); }

// Clears always-on-top first, ignoring a failure, then hides; the next show sets it again from the
// settings. The success returned means that the hide was carried out, while the check that the
// window is gone continues in the background.
Outcome<void> hide_app(framework::App& app) {
    log()->info("[APP_HIDE] hide_app command invoked - initiating instant hide");
    auto* window = main_window(app);
    if (!window) return Failure{kNoMainWindowError};
    (void)set_always_on_top(app, *window, false);
    if (auto result = hide_app_for_focus_restore(app, "APP_HIDE"); !result.ok()) return result;
    log()->info("[APP_HIDE] Application hide initiated - returning immediately");
    framework::App* handle = &app;
    auto lifetime = app.state<AppLifetime>();
    // The page gets window-hidden after the hide is verified. If verification fails, the reason is
    // logged and no event is sent.
    verify_window_hidden_then(app, "APP_HIDE_BG", [handle, lifetime](Outcome<void> verified) {
        if (!verified.ok()) {
            log()->error("[APP_HIDE_BG] Hide verification failed: {}", verified.error());
            return;
        }
        log()->info("[APP_HIDE_BG] Verification complete - emitting window-hidden event");
        try {
            if (!lifetime->with_live_app([&] { handle->emit("window-hidden", framework::Json(nullptr)); })) {
                throw std::runtime_error(kApplicationEndedError);
            }
            log()->info("[APP_HIDE_BG] window-hidden event emitted successfully");
        } catch (const std::exception& e) {
            log()->error("[APP_HIDE_BG] Failed to emit window-hidden event: {}", e.what());
        }
    });
    return framework::success();
}

// Success means that the window was told to hide and the rest was handed over. What goes wrong
// after that reaches the page as a paste-error event, not through this result.
Outcome<void> hide_and_paste(framework::App& app, const ExpectedPasteTarget& expected) {
    log()->info("[HIDE_AND_PASTE] Command invoked - starting atomic hide+paste sequence");
    {
        // Only the flag is read under the gate: hiding needs the event loop.
        auto hold = app.state<app_lifecycle::NativeSetupGate>()->enter();
        // Checked before hiding, so a paste refused during shutdown leaves the window where it
        // was. The gate may close after this block, which is why continue_hide_and_paste enters it
        // again.
        if (hold.closed()) return Failure{app_lifecycle::kNativeSetupClosedError};
    }
    if (auto result = hide_app_for_focus_restore(app, "HIDE_AND_PASTE"); !result.ok()) return result;
    log()->info("[HIDE_AND_PASTE] Application hidden - spawning verification thread");
    framework::App* handle = &app;
    // `expected` is copied into the callback because the caller's reference may be gone when the
    // thread gets to it.
    verify_window_hidden_then(app, "HIDE_AND_PASTE", [handle, expected](Outcome<void> verified) {
        continue_hide_and_paste(*handle, verified, expected);
    });
    return framework::success();
}

PasteTargetOps xdotool_paste_target_ops() {
    using Deadline = std::chrono::steady_clock::time_point;
    PasteTargetOps ops;
    ops.capture_after_hide = [](Deadline deadline) { return selection_target::capture_paste_target_after_hide(deadline); };
    ops.revalidate = [](const PasteTarget& target, Deadline deadline) {
        return selection_target::revalidate_paste_target(target.window_id, target.process_id, deadline);
    };
    ops.send_paste = [](const PasteTarget& target, Deadline deadline) {
        return selection_target::send_paste_to_target(target.window_id, target.process_id, deadline);
    };
    // Asked of the X server directly, as xdotool would answer it: this look
    // comes before every show, where two xdotool runs would be felt.
    ops.active_target = [](Deadline deadline) -> Outcome<PasteTarget> {
        auto active = platform::active_window(deadline);
        if (!active) return Failure{selection_target::kNoActiveApp};
        if (auto external = selection_target::validate_external_selection_target_pid(
                active->pid, static_cast<std::uint32_t>(::getpid()));
            !external.ok()) {
            // The error is passed on unaltered, because return_target_after_lookup and
            // remember_return_target compare its text with kOwnWindowActive.
            return Failure{external.error()};
        }
        return PasteTarget{active->window, active->pid};
    };
    return ops;
}

// Runs capture, confirm, revalidate and send in that order. A failure in any of them is logged,
// emitted as paste-error and ends the run, so no keystroke is requested unless the three checks
// before it have passed.
void continue_hide_and_paste(framework::App& app, const Outcome<void>& verified, const ExpectedPasteTarget& expected) {
    if (!verified.ok()) {
        log()->error("[HIDE_AND_PASTE] Hide verification failed: {}", verified.error());
        emit_paste_error(app, verified.error());
        return;
    }
    // Held through the paste, so closing the gate waits for a paste under way;
    // nothing below waits for the event loop.
    auto hold = app.state<app_lifecycle::NativeSetupGate>()->enter();
    if (hold.closed()) {
        log()->error("[HIDE_AND_PASTE] {}", kPasteGateClosedError);
        emit_paste_error(app, kPasteGateClosedError);
        return;
    }
    const PasteTargetOps ops = paste_target_ops(app);
    // One point in time shared by the three operations, not 500 ms for each: if the capture takes
    // 200 ms, 300 ms remain for revalidating and sending together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    auto captured = ops.capture_after_hide(deadline);
    if (!captured.ok()) {
        log()->error("[HIDE_AND_PASTE] Could not capture paste target: {}", captured.error());
        emit_paste_error(app, captured.error());
        return;
    }
    auto kept = app.try_state<PasteReturnTarget>();
    auto confirmed =
        confirm_paste_target(paste_target_to_confirm(expected, kept ? kept->get() : std::nullopt), captured.value());
    if (!confirmed.ok()) {
        log()->error("[HIDE_AND_PASTE] Paste target changed: {} (window {} is not the application {})", confirmed.error(),
                     captured.value().window_id,
                     expected.pinned ? "the caller pinned" : "SnipDock was shown over");
        emit_paste_error(app, confirmed.error());
        return;
    }
    const PasteTarget target = confirmed.value();
    // The confirmation compared a target captured a moment ago. This asks about that window and
    // process again right before the keystroke, since the focus can move in between.
    if (auto result = ops.revalidate(target, deadline); !result.ok()) {
        log()->error("[HIDE_AND_PASTE] Paste target changed: {}", result.error());
        emit_paste_error(app, result.error());
        return;
    }
    log()->info("[HIDE_AND_PASTE] Hide verified and paste target captured - triggering paste");
    if (auto result = ops.send_paste(target, deadline); !result.ok()) {
        log()->error("[HIDE_AND_PASTE] Paste failed: {}", result.error());
        emit_paste_error(app, result.error());
        return;
    }
    log()->info("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete");
}

}  // namespace snipdock::desktop_window
