#include "app_lifecycle.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <type_traits>

#include "framework/application.hpp"
#include "log_target.hpp"
#include "telemetry.hpp"

namespace snipdock::app_lifecycle {

namespace {
auto lifecycle_log() { return logging::target("snipdock_lib::app_lifecycle"); }
auto runtime_log() { return logging::target("snipdock_lib::runtime"); }

std::mutex g_saver_mutex;
WindowStateSaver g_window_state_saver;

EmitFn emitter_for(framework::App& app) {
    return [&app](const std::string& event, const framework::Json& payload) { app.emit(event, payload); };
}
}  // namespace

std::atomic<bool>& pending_app_exit_request() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& app_exit_authorized() {
    static std::atomic<bool> flag{false};
    return flag;
}

NativeSetupGate::Hold NativeSetupGate::enter() {
    std::unique_lock lock(mutex_);
    bool closed = closed_;
    return Hold(std::move(lock), closed);
}

void NativeSetupGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool NativeSetupGate::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

NativeSetupGate& native_setup_gate() {
    static NativeSetupGate gate;
    return gate;
}

std::optional<std::string> request_renderer_exit(const EmitFn& emit) {
    // The flag comes first so the request survives a failed emit: a client that
    // starts or listens later still finds it.
    pending_app_exit_request().store(true, std::memory_order_release);
    try {
        emit(kRequestAppExitEvent, framework::Json(nullptr));
    } catch (const std::exception& e) {
        return std::string("Failed to request durable app exit: ") + e.what();
    }
    return std::nullopt;
}

std::optional<std::string> request_renderer_exit(framework::App& app) { return request_renderer_exit(emitter_for(app)); }

std::optional<std::string> tray_quit_app(NativeSetupGate& gate, const EmitFn& emit) {
    auto hold = gate.enter();
    if (hold.closed()) {
        lifecycle_log()->info("[TRAY] Retrying durable renderer shutdown after native quiescence began");
    } else {
        lifecycle_log()->info("[TRAY] Quit app triggered - requesting durable renderer shutdown");
    }
    return request_renderer_exit(emit);
}

std::optional<std::string> tray_quit_app(framework::App& app) {
    return tray_quit_app(native_setup_gate(), emitter_for(app));
}

void exit_app(framework::App& app) {
    lifecycle_log()->info("[APP] exit_app command invoked - exiting application");
    app_exit_authorized().store(true);
    // Replies are finished from the event loop; queueing the exit behind them
    // lets this command's reply leave before the loop stops.
    app.run_on_main([&app] { app.request_exit(0); });
}

bool take_pending_app_exit() { return pending_app_exit_request().exchange(false); }

void set_window_state_saver(WindowStateSaver saver) {
    std::lock_guard lock(g_saver_mutex);
    g_window_state_saver = std::move(saver);
}

std::optional<std::string> save_window_state(framework::App& app) {
    WindowStateSaver saver;
    {
        std::lock_guard lock(g_saver_mutex);
        saver = g_window_state_saver;
    }
    if (!saver) return std::nullopt;
    try {
        return saver(app);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

Verdict decide_exit_request(const EmitFn& emit, const std::function<void(const std::string&)>& report_failure) {
    if (app_exit_authorized().load()) {
        runtime_log()->info("[APP] Authorized exit requested - allowing application to exit");
        return Verdict::Allow;
    }
    runtime_log()->info("[APP] Exit requested - waiting for durable renderer shutdown");
    if (auto error = request_renderer_exit(emit)) report_failure(*error);
    return Verdict::Refuse;
}

Verdict decide_close_request(const EmitFn& emit, const std::function<void()>& save_state,
                             const std::function<void(const std::string&)>& report_failure) {
    if (app_exit_authorized().load()) {
        runtime_log()->info("[WINDOW_EVENT] Authorized close requested - allowing application exit");
        return Verdict::Allow;
    }
    runtime_log()->info("[WINDOW_EVENT] Close requested - waiting for durable renderer shutdown");
    try {
        save_state();
    } catch (...) {
        // The outcome of the save is not part of the close's outcome.
    }
    if (auto error = request_renderer_exit(emit)) report_failure(*error);
    return Verdict::Refuse;
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
    if (const auto* exit = std::get_if<framework::ExitRequested>(&event)) {
        auto verdict = decide_exit_request(emitter_for(app), [](const std::string& error) {
            telemetry::capture_native_error("[APP] Failed to request durable app exit", error);
        });
        if (verdict == Verdict::Refuse) exit->prevent_exit();
    } else if (const auto* close = std::get_if<framework::WindowCloseRequested>(&event)) {
        auto verdict = decide_close_request(
            emitter_for(app),
            [&app] { (void)save_window_state(app); },
            [](const std::string& error) {
                telemetry::capture_native_error("[WINDOW_EVENT] Failed to request durable app exit", error);
            });
        if (verdict == Verdict::Refuse) close->prevent_close();
    }
}

void install_exit_signal_handlers(framework::App& app) {
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signum,
            +[](gpointer data) -> gboolean {
                auto* app = static_cast<framework::App*>(data);
                runtime_log()->info("[APP] Termination signal received - treating it as an exit request");
                app->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            &app);
    }
}

}  // namespace snipdock::app_lifecycle
