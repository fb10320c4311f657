#include "desktop_window.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "app_lifecycle.hpp"
#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "framework/window.hpp"
#include "log_target.hpp"
#include "plugins/dialog/dialog.hpp"
#include "settings.hpp"
#include "telemetry.hpp"

namespace snipdock::desktop_window {

namespace {
auto log() { return logging::target("snipdock_lib::desktop_window"); }
auto runtime_log() { return logging::target("snipdock_lib::runtime"); }

// How long a thread other than the event loop waits for a window operation.
constexpr std::chrono::milliseconds kMainThreadWait{2000};

std::mutex g_activation_mutex;
std::uint64_t g_last_activation = 0;

std::mutex g_paste_ops_mutex;
PasteTargetOps g_paste_ops;

std::shared_mutex g_lifetime_mutex;
bool g_application_ended = false;

bool on_event_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the event loop and waits for its answer.
template <class T>
std::variant<T, std::string> on_main(framework::App& app, std::function<T()> fn) {
    if (on_event_loop_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    bool posted = with_live_app([&] {
        app.run_on_main([promise, fn = std::move(fn)] {
            try {
                promise->set_value(fn());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    });
    if (!posted) return std::string("the application has ended");
    if (future.wait_for(kMainThreadWait) != std::future_status::ready) {
        return std::string("the event loop did not carry out the window operation");
    }
    try {
        return future.get();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> run_window_op(framework::App& app, std::function<void()> op) {
    auto result = on_main<bool>(app, [op = std::move(op)] {
        op();
        return true;
    });
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    return std::nullopt;
}

// A dialog of ours (transient for the main window) that is showing: losing the
// focus to it must not hide the window it belongs to.
bool own_dialog_showing(framework::Window& main) {
    bool found = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        auto* w = GTK_WINDOW(it->data);
        if (w == main.gtk_window()) continue;
        if (gtk_window_get_transient_for(w) == main.gtk_window() && gtk_widget_get_visible(GTK_WIDGET(w))) {
            found = true;
            break;
        }
    }
    g_list_free(toplevels);
    return found;
}
}  // namespace

void mark_application_ended() {
    std::unique_lock lock(g_lifetime_mutex);
    g_application_ended = true;
}

bool with_live_app(const std::function<void()>& fn) {
    std::shared_lock lock(g_lifetime_mutex);
    if (g_application_ended) return false;
    fn();
    return true;
}

framework::Window* main_window(framework::App& app) { return app.window("main"); }

std::optional<std::string> show(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { window.show(); });
}

std::optional<std::string> hide(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { window.hide(); });
}

std::optional<std::string> focus(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { window.focus(); });
}

std::optional<std::string> unminimize(framework::App& app, framework::Window& window) {
    return run_window_op(app, [&window] { gtk_window_deiconify(window.gtk_window()); });
}

std::optional<std::string> set_always_on_top(framework::App& app, framework::Window& window, bool on) {
    return run_window_op(app, [&window, on] { window.set_always_on_top(on); });
}

std::optional<std::string> set_always_on_top(framework::Window& window, bool on) {
    window.set_always_on_top(on);
    return std::nullopt;
}

std::variant<bool, std::string> is_visible(framework::App& app, framework::Window& window) {
    return on_main<bool>(app, [&window] {
        return window.is_visible() || gtk_widget_get_mapped(GTK_WIDGET(window.gtk_window()));
    });
}

std::variant<bool, std::string> is_minimized(framework::App& app, framework::Window& window) {
    return on_main<bool>(app, [&window] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

std::uint64_t wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t last_window_activation() {
    std::lock_guard lock(g_activation_mutex);
    return g_last_activation;
}

void set_last_window_activation(std::uint64_t ms) {
    std::lock_guard lock(g_activation_mutex);
    g_last_activation = ms;
}

std::optional<std::string> show_main_window(framework::App& app, const std::string& label) {
    const bool stay = settings::should_stay_on_top();
    log()->info("[{}] Show requested (stay_on_top={})", label, stay);
    auto* window = main_window(app);
    if (!window) return std::string(kNoMainWindowError);
    if (auto error = unminimize(app, *window)) {
        log()->error("[{}] Failed to unminimize window; continuing with show sequence: {}", label, *error);
        telemetry::capture_native_error("[" + label + "] Failed to unminimize window", *error);
    }
    if (auto error = show(app, *window)) {
        log()->error("[{}] Failed to show window: {}", label, *error);
        telemetry::capture_native_error("[" + label + "] Failed to show window", *error);
        return "Failed to show window: " + *error;
    }
    log()->info("[{}] Window shown", label);
    if (auto error = focus(app, *window)) {
        log()->error("[{}] Failed to focus window: {}", label, *error);
        telemetry::capture_native_error("[" + label + "] Failed to focus window", *error);
        return "Failed to focus window: " + *error;
    }
    log()->info("[{}] Window focused", label);
    if (auto error = set_always_on_top(app, *window, stay)) {
        log()->error("[{}] Failed to set always_on_top to {}: {}", label, stay, *error);
        telemetry::capture_native_error("[" + label + "] Failed to set always_on_top to " + (stay ? "true" : "false"),
                                        *error);
        return "Failed to set always_on_top: " + *error;
    }
    log()->info("[{}] Window always_on_top set to {}", label, stay);
    {
        std::lock_guard lock(g_activation_mutex);
        g_last_activation = wall_clock_ms();
        log()->info("[{}] Show sequence completed", label);
    }
    return std::nullopt;
}

std::optional<std::string> hide_app_for_focus_restore(framework::App& app, const std::string& label) {
    auto* window = main_window(app);
    if (!window) return std::string(kNoMainWindowError);
    if (auto error = hide(app, *window)) return "Failed to hide window: " + *error;
    log()->info("[{}] Window hidden via window.hide()", label);
    return std::nullopt;
}

std::optional<std::string> wait_for_window_hidden(framework::App& app, const std::string& label) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    milliseconds delay{10};
    while (steady_clock::now() - start < kHiddenVerificationLimit) {
        std::this_thread::sleep_for(delay);
        framework::Window* window = nullptr;
        if (!with_live_app([&] { window = main_window(app); })) {
            return "[" + label + "] Application ended before its hidden state could be verified";
        }
        if (!window) {
            std::string message = "[" + label + "] Main window disappeared before its hidden state could be verified";
            log()->warn("{}", message);
            return message;
        }
        auto visible = is_visible(app, *window);
        if (auto* error = std::get_if<std::string>(&visible)) {
            log()->error("[{}] Error checking visibility: {}", label, *error);
        } else if (!std::get<bool>(visible)) {
            auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
            log()->info("[{}] Window confirmed hidden after {}ms", label, elapsed);
            // Lets the window manager hand the focus back before anyone looks for it.
            std::this_thread::sleep_for(milliseconds(80));
            return std::nullopt;
        }
        delay = std::min(delay + delay / 2, milliseconds(100));
    }
    std::string message =
        "[" + label + "] Window did not become hidden within " + std::to_string(kHiddenVerificationLimit.count()) + "ms";
    log()->warn("{}", message);
    return message;
}

void verify_window_hidden_then(framework::App& app, const std::string& label,
                               std::function<void(std::optional<std::string> failure)> continuation) {
    framework::App* handle = &app;
    try {
        framework::background_threads().start("", [handle, label, continuation = std::move(continuation)] {
            continuation(wait_for_window_hidden(*handle, label));
        });
    } catch (const std::system_error& e) {
        log()->error("[{}] Failed to start hidden-state verification: {}", label, e.what());
    }
}

bool toggle_should_hide(bool visible, bool minimized, std::uint64_t now_ms, std::uint64_t last_activation_ms) {
    std::uint64_t elapsed = now_ms >= last_activation_ms ? now_ms - last_activation_ms : 0;
    bool recently_activated = elapsed < kRecentActivationMs;
    return visible && !minimized && !recently_activated;
}

void handle_window_visibility(framework::App& app, framework::Window& window) {
    log()->info("[WINDOW] handle_window_visibility called.");
    auto visible_q = is_visible(app, window);
    auto minimized_q = is_minimized(app, window);
    bool visible = std::holds_alternative<bool>(visible_q) && std::get<bool>(visible_q);
    bool minimized = std::holds_alternative<bool>(minimized_q) && std::get<bool>(minimized_q);
    log()->info("[WINDOW] Window state: visible={}, minimized={}", visible, minimized);
    std::uint64_t now = wall_clock_ms();
    if (now == 0) {
        log()->error("[WINDOW] Failed to get current time: {}",
                     "Failed to get current time: the clock reads before the epoch");
    }
    std::uint64_t last = last_window_activation();
    std::uint64_t elapsed = now >= last ? now - last : 0;
    if (toggle_should_hide(visible, minimized, now, last)) {
        log()->info("[WINDOW] Window is visible and not minimized. Attempting to hide.");
        if (auto error = app_lifecycle::save_window_state(app)) {
            log()->error("[WINDOW_STATE] Failed to save window state before hiding: {}", *error);
        }
        if (auto error = set_always_on_top(app, window, false)) {
            log()->error("[WINDOW] Failed to set always_on_top to false: {}", *error);
        } else {
            log()->info("[WINDOW] Window always_on_top set to false.");
        }
        if (auto error = hide_app_for_focus_restore(app, "WINDOW")) log()->error("[APP] Failed to hide application: {}", *error);
        return;
    }
    log()->info("[WINDOW] Showing window (minimized={}, hidden={}, recently_activated={})", minimized, !visible,
                elapsed < kRecentActivationMs);
    if (auto error = show_main_window(app, "WINDOW")) log()->error("[WINDOW] Show sequence failed: {}", *error);
}

void handle_window_visibility_if_native_open(framework::App& app, framework::Window& window) {
    auto hold = app_lifecycle::native_setup_gate().enter();
    if (hold.closed()) {
        log()->info("[WINDOW] Ignoring visibility action during application shutdown");
        return;
    }
    handle_window_visibility(app, window);
}

std::optional<std::string> hide_window_for_focus_change(framework::App& app) {
    auto* window = main_window(app);
    if (!window) return std::string(kNoMainWindowError);
    if (auto error = hide(app, *window)) return "Failed to hide blurred window: " + *error;
    log()->info("[WINDOW_BLUR] Window hidden via window.hide() for focus restoration");
    return std::nullopt;
}

void emit_paste_error(framework::App& app, const std::string& message) {
    try {
        if (!with_live_app([&] { app.emit("paste-error", framework::Json(message)); })) {
            throw std::runtime_error("the application has ended");
        }
    } catch (const std::exception& e) {
        log()->error("[HIDE_AND_PASTE] Failed to emit paste-error event for '{}': {}", message, e.what());
    }
}

void on_focus_changed(framework::App& app, const framework::WindowFocusChanged& event) {
    if (event.label != "main") return;
    runtime_log()->info("[WINDOW_EVENT] Window focused: {}", event.focused);
    const bool stay = settings::should_stay_on_top();
    if (!event.focused) {
        if (stay) return;
        auto* window = main_window(app);
        if (plugins::dialog::dialog_open() || (window && own_dialog_showing(*window))) return;
        runtime_log()->info("[WINDOW_EVENT] Stay on top is disabled; hiding blurred window");
        if (auto error = hide_window_for_focus_change(app)) {
            telemetry::capture_native_error("[WINDOW_EVENT] Failed to hide blurred window", *error);
        }
        return;
    }
    auto* window = main_window(app);
    if (!window) return;
    if (auto error = set_always_on_top(app, *window, stay)) {
        telemetry::capture_native_error(
            std::string("[WINDOW_EVENT] Failed to apply always_on_top=") + (stay ? "true" : "false") + " on focus", *error);
    } else {
        runtime_log()->info("[WINDOW_EVENT] Applied always_on_top={} on focus", stay);
    }
}

std::optional<std::string> show_app(framework::App& app) { return show_main_window(app, "APP"); }

std::optional<std::string> hide_app(framework::App& app) {
    log()->info("[APP_HIDE] hide_app command invoked - initiating instant hide");
    auto* window = main_window(app);
    if (!window) return std::string(kNoMainWindowError);
    (void)set_always_on_top(app, *window, false);
    if (auto error = hide_app_for_focus_restore(app, "APP_HIDE")) return error;
    log()->info("[APP_HIDE] Application hide initiated - returning immediately");
    framework::App* handle = &app;
    verify_window_hidden_then(app, "APP_HIDE_BG", [handle](std::optional<std::string> failure) {
        if (failure) {
            log()->error("[APP_HIDE_BG] Hide verification failed: {}", *failure);
            return;
        }
        log()->info("[APP_HIDE_BG] Verification complete - emitting window-hidden event");
        try {
            if (!with_live_app([&] { handle->emit("window-hidden", framework::Json(nullptr)); })) {
                throw std::runtime_error("the application has ended");
            }
            log()->info("[APP_HIDE_BG] window-hidden event emitted successfully");
        } catch (const std::exception& e) {
            log()->error("[APP_HIDE_BG] Failed to emit window-hidden event: {}", e.what());
        }
    });
    return std::nullopt;
}

std::optional<std::string> hide_and_paste(framework::App& app) {
    log()->info("[HIDE_AND_PASTE] Command invoked - starting atomic hide+paste sequence");
    {
        // Only the flag is read under the gate: hiding needs the event loop.
        auto hold = app_lifecycle::native_setup_gate().enter();
        if (hold.closed()) return std::string(app_lifecycle::kNativeSetupClosedError);
    }
    if (auto error = hide_app_for_focus_restore(app, "HIDE_AND_PASTE")) return error;
    log()->info("[HIDE_AND_PASTE] Application hidden - spawning verification thread");
    framework::App* handle = &app;
    verify_window_hidden_then(app, "HIDE_AND_PASTE",
                              [handle](std::optional<std::string> failure) { continue_hide_and_paste(*handle, failure); });
    return std::nullopt;
}

void set_paste_target_ops(PasteTargetOps ops) {
    std::lock_guard lock(g_paste_ops_mutex);
    g_paste_ops = std::move(ops);
}

void continue_hide_and_paste(framework::App& app, const std::optional<std::string>& verification_failure) {
    if (verification_failure) {
        log()->error("[HIDE_AND_PASTE] Hide verification failed: {}", *verification_failure);
        emit_paste_error(app, *verification_failure);
        return;
    }
    // Held through the paste, so closing the gate waits for a paste under way;
    // nothing below waits for the event loop.
    auto hold = app_lifecycle::native_setup_gate().enter();
    if (hold.closed()) {
        log()->error("[HIDE_AND_PASTE] {}", kPasteGateClosedError);
        emit_paste_error(app, kPasteGateClosedError);
        return;
    }
    PasteTargetOps ops;
    {
        std::lock_guard lock(g_paste_ops_mutex);
        ops = g_paste_ops;
    }
    if (!ops.capture_after_hide || !ops.revalidate || !ops.send_paste) {
        log()->error("[HIDE_AND_PASTE] Could not capture paste target: {}", kPasteTargetUnavailableError);
        emit_paste_error(app, kPasteTargetUnavailableError);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    auto captured = ops.capture_after_hide(deadline);
    if (auto* error = std::get_if<std::string>(&captured)) {
        log()->error("[HIDE_AND_PASTE] Could not capture paste target: {}", *error);
        emit_paste_error(app, *error);
        return;
    }
    const PasteTarget target = std::get<PasteTarget>(captured);
    if (auto error = ops.revalidate(target, deadline)) {
        log()->error("[HIDE_AND_PASTE] Paste target changed: {}", *error);
        emit_paste_error(app, *error);
        return;
    }
    log()->info("[HIDE_AND_PASTE] Hide verified and paste target captured - triggering paste");
    if (auto error = ops.send_paste(target, deadline)) {
        log()->error("[HIDE_AND_PASTE] Paste failed: {}", *error);
        emit_paste_error(app, *error);
        return;
    }
    log()->info("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete");
}

}  // namespace snipdock::desktop_window
