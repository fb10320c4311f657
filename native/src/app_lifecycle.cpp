/*
 * Turns requests to end the application into an event for the web client, and lets the process go
 * only once ExitState::authorized is set. on_run_event asks a decide function about each exit or
 * close event and vetoes the event on Refuse, while the tray path emits the same request directly.
 * exit_app sets the authorization and asks for the exit again, which the decision then allows. The
 * overloads that take only an App fetch the managed state and an emitter for the ones that hold
 * the logic.
 */
#include "src/app_lifecycle.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <type_traits>

#include "framework/application.hpp"
#include "src/log_target.hpp"
#include "src/telemetry.hpp"

namespace snipdock::app_lifecycle {

namespace {
auto lifecycle_log() { return logging::target("snipdock_lib::app_lifecycle"); }
auto runtime_log() { return logging::target("snipdock_lib::runtime"); }

using framework::Failure;
using framework::Outcome;

// The returned function refers to the App without owning it, so it must not outlive it; the
// callers here use it only during their own call.
EmitFn emitter_for(framework::App& app) {
    return [&app](const std::string& event, const framework::Json& payload) { app.emit(event, payload); };
}

// Once the page has been asked to quit, by whatever road: the facilities end
// what would keep the page's shutdown waiting.
void announce_quit(framework::App& app) { app.publish(framework::QuitRequested{}); }
}  // namespace

// The flag is read while the lock is held, and the lock then moves into the Hold. The answer
// therefore stays true for as long as the Hold lives, since close() cannot get in before that.
NativeSetupGate::Hold NativeSetupGate::enter() {
    std::unique_lock lock(mutex_);
    bool closed = closed_;
    return Hold(std::move(lock), closed);
}

// Blocks while a Hold is alive. A thread that has a Hold itself must not call this, because
// std::mutex is not recursive.
void NativeSetupGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// The lock is gone on return, so an answer of false may already be out of date. Work that depends
// on the gate being open needs enter().
bool NativeSetupGate::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

Outcome<void> request_renderer_exit(ExitState& state, const EmitFn& emit) {
    // The flag comes first so the request survives a failed emit: a client that
    // starts or listens later still finds it.
    state.pending_request.store(true, std::memory_order_release);
    try {
        emit(kRequestAppExitEvent, framework::Json(nullptr));
    } catch (const std::exception& e) {
        return Failure{std::string("Failed to request durable app exit: ") + e.what()};
    }
    return framework::success();
}

Outcome<void> request_renderer_exit(framework::App& app) {
    return request_renderer_exit(*app.state<ExitState>(), emitter_for(app));
}

Outcome<void> tray_quit_app(ExitState& state, NativeSetupGate& gate, const EmitFn& emit) {
    // Held until the return, so the gate cannot close between the choice of log line and the emit.
    // The emitter must not enter or close the gate itself, as that would deadlock.
    auto hold = gate.enter();
    if (hold.closed()) {
        lifecycle_log()->info("[TRAY] Retrying durable renderer shutdown after native quiescence began");
    } else {
        lifecycle_log()->info("[TRAY] Quit app triggered - requesting durable renderer shutdown");
    }
    return request_renderer_exit(state, emit);
}

Outcome<void> tray_quit_app(framework::App& app) {
    auto requested = tray_quit_app(*app.state<ExitState>(), *app.state<NativeSetupGate>(), emitter_for(app));
    // Announced even when the emit failed, since the pending flag is set by then. The gate's Hold
    // ended with the inner call, so whoever receives this may use the gate.
    announce_quit(app);
    return requested;
}

void exit_app(framework::App& app) {
    lifecycle_log()->info("[APP] exit_app command invoked - exiting application");
    // Must be set before the exit is queued: an exit request that finds it false is refused and
    // becomes another message to the web client.
    app.state<ExitState>()->authorized.store(true);
    // Replies are finished from the event loop; queueing the exit behind them
    // lets this command's reply leave before the loop stops.
    app.run_on_main([&app] { app.request_exit(0); });
}

// Reading and clearing are one atomic step, so two callers cannot both take the same request.
// Several requests made before a take count as one.
bool take_pending_app_exit(ExitState& state) { return state.pending_request.exchange(false); }
bool take_pending_app_exit(framework::App& app) { return take_pending_app_exit(*app.state<ExitState>()); }

Outcome<void> save_window_state(framework::App& app) {
    auto saving = app.try_state<WindowStateSaving>();
    if (!saving || !saving->save) return framework::success();
    try {
        return saving->save(app);
    } catch (const std::exception& e) {
        return Failure{e.what()};
    }
}

Verdict decide_exit_request(ExitState& state, const EmitFn& emit,
                            const std::function<void(const std::string&)>& report_failure) {
    if (state.authorized.load()) {
        runtime_log()->info("[APP] Authorized exit requested - allowing application to exit");
        return Verdict::Allow;
    }
    runtime_log()->info("[APP] Exit requested - waiting for durable renderer shutdown");
    // A failed emit is reported but does not change the verdict; the request stays pending for the
    // web client to take.
    if (auto sent = request_renderer_exit(state, emit); !sent.ok()) report_failure(sent.error());
    return Verdict::Refuse;
}

Verdict decide_close_request(ExitState& state, const EmitFn& emit, const std::function<void()>& save_state,
                             const std::function<void(const std::string&)>& report_failure) {
    if (state.authorized.load()) {
        runtime_log()->info("[WINDOW_EVENT] Authorized close requested - allowing application exit");
        return Verdict::Allow;
    }
    runtime_log()->info("[WINDOW_EVENT] Close requested - waiting for durable renderer shutdown");
    // The save comes before the request goes out, and whatever it throws stops here, so the
    // request below is still sent.
    try {
        save_state();
    } catch (...) {
        // The outcome of the save is not part of the close's outcome.
    }
    if (auto sent = request_renderer_exit(state, emit); !sent.ok()) report_failure(sent.error());
    return Verdict::Refuse;
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
    if (const auto* exit = std::get_if<framework::ExitRequested>(&event)) {
        auto verdict = decide_exit_request(*app.state<ExitState>(), emitter_for(app), [](const std::string& error) {
            telemetry::capture_native_error("[APP] Failed to request durable app exit", error);
        });
        // On Allow neither step runs and the event takes its course. On Refuse the veto comes
        // first, then the announcement to the facilities.
        if (verdict == Verdict::Refuse) {
            exit->prevent_exit();
            announce_quit(app);
        }
    } else if (const auto* close = std::get_if<framework::WindowCloseRequested>(&event)) {
        auto verdict = decide_close_request(
            *app.state<ExitState>(), emitter_for(app),
            [&app] { (void)save_window_state(app); },
            [](const std::string& error) {
                telemetry::capture_native_error("[WINDOW_EVENT] Failed to request durable app exit", error);
            });
        if (verdict == Verdict::Refuse) {
            close->prevent_close();
            announce_quit(app);
        }
    }
}

void install_exit_signal_handlers(framework::App& app) {
    // GLib runs these callbacks from the main loop and not inside the signal handler, so logging
    // and calling the App are allowed here. The sources are never removed by this code and keep a
    // bare pointer, so the App must outlive the loop.
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signum,
            +[](gpointer data) -> gboolean {
                auto* app = static_cast<framework::App*>(data);
                runtime_log()->info("[APP] Termination signal received - treating it as an exit request");
                app->request_exit(0);
                // Keeps the source installed, so a second Ctrl+C is turned into an exit request as
                // well.
                return G_SOURCE_CONTINUE;
            },
            &app);
    }
}

}  // namespace snipdock::app_lifecycle
