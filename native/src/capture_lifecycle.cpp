/*
 * Counts unfinished capture work and lets shutdown wait until none is left. A worker claims the
 * single slot and gives it back when done; a text sent to the web client adds an owed
 * acknowledgement, which the client's answer takes off. Both releases wake the drain wait, which
 * has refused new workers first. One mutex guards all the fields, and emitting happens outside it.
 */
#include "src/capture_lifecycle.hpp"

#include "framework/application.hpp"
#include "src/app_lifecycle.hpp"
#include "src/log_target.hpp"

namespace snipdock::capture_lifecycle {

namespace {
auto log() { return logging::target("snipdock_lib::capture_lifecycle"); }
// Bounds only the drain; the wait for the gate to close comes before it and is not counted.
constexpr std::chrono::seconds kQuiesceLimit{2};
}  // namespace

bool CaptureLifecycle::try_begin_worker() {
    std::lock_guard lock(mutex_);
    // Test and claim happen under one lock, so of two threads only one gets true. That caller owes
    // a finish_selection_capture_worker(); without it no later worker starts and the drain runs
    // into its limit.
    if (!accepting_ || worker_in_flight_) return false;
    worker_in_flight_ = true;
    return true;
}

void CaptureLifecycle::finish_selection_capture_worker() {
    {
        std::lock_guard lock(mutex_);
        worker_in_flight_ = false;
    }
    drain_.notify_all();
}

void CaptureLifecycle::note_renderer_event() {
    // Does not look at accepting_, so a worker begun before the shutdown can still hand its text
    // over. It has to be counted before that worker finishes, or the drain could see nothing left
    // in between.
    std::lock_guard lock(mutex_);
    ++pending_renderer_acknowledgements_;
}

bool CaptureLifecycle::acknowledge_selection_capture_renderer_event() {
    bool released = false;
    {
        std::lock_guard lock(mutex_);
        // The count is unsigned: going below 0 would wrap to a huge number and the drain would
        // never complete.
        if (pending_renderer_acknowledgements_ > 0) {
            --pending_renderer_acknowledgements_;
            released = true;
        }
    }
    if (released) drain_.notify_all();
    return released;
}

bool CaptureLifecycle::quiesce_selection_capture_workers(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Set under the lock that try_begin_worker takes, so no worker can slip in once the wait
    // starts. It stays false after a timeout too.
    accepting_ = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Returns at once when nothing is left, and otherwise answers whether the condition holds at
    // the deadline. The steady clock keeps changes of the system time from stretching the wait.
    return drain_.wait_until(lock, deadline,
                             [this] { return !worker_in_flight_ && pending_renderer_acknowledgements_ == 0; });
}

bool CaptureLifecycle::accepting() {
    std::lock_guard lock(mutex_);
    return accepting_;
}

std::uint64_t CaptureLifecycle::pending_acknowledgements() {
    std::lock_guard lock(mutex_);
    return pending_renderer_acknowledgements_;
}

void emit_selection_capture_event(CaptureLifecycle& lifecycle, const TextEmit& emit, const std::string& text) {
    lifecycle.note_renderer_event();
    try {
        emit(kCaptureSelectionEvent, text);
    } catch (const std::exception& e) {
        lifecycle.acknowledge_selection_capture_renderer_event();
        log()->error("[SELECTION_CAPTURE] Failed to emit {}: {}", kCaptureSelectionEvent, e.what());
    }
}

void emit_selection_capture_event(framework::App& app, const std::string& text) {
    emit_selection_capture_event(
        *app.state<CaptureLifecycle>(),
        [&app](const std::string& event, const std::string& payload) { app.emit(event, framework::Json(payload)); },
        text);
}

void acknowledge_selection_capture(CaptureLifecycle& lifecycle, bool handled) {
    if (!handled) log()->warn("[SELECTION_CAPTURE] Renderer received capture but did not persist a Note");
    // An unhandled capture is counted off as well: the web client has answered, and keeping it
    // owed would hold up the shutdown.
    if (!lifecycle.acknowledge_selection_capture_renderer_event()) {
        log()->warn("[SELECTION_CAPTURE] Ignoring renderer acknowledgement with no pending event");
    }
}

framework::Outcome<void> quiesce_after_gate_closed(CaptureLifecycle& lifecycle, std::chrono::milliseconds limit) {
    log()->info("[SELECTION_CAPTURE] Quiescing native selection capture");
    if (lifecycle.quiesce_selection_capture_workers(limit)) {
        log()->info("[SELECTION_CAPTURE] Native selection capture quiesced");
        return framework::success();
    }
    // Nothing is reset here. With three acknowledgements owed and two arriving in time, this call
    // fails and a retry waits only for the third.
    log()->warn("[SELECTION_CAPTURE] Renderer acknowledgement deadline elapsed; pending handoffs remain queued for retry");
    return framework::Failure{kQuiesceDeadlineError};
}

framework::Outcome<void> quiesce_native_selection_capture(app_lifecycle::NativeSetupGate& gate,
                                                          CaptureLifecycle& lifecycle) {
    // Closing waits for the current gate holder (a shortcut action, a paste),
    // which never waits for the pool, so doing it here cannot deadlock.
    gate.close();
    try {
        return quiesce_after_gate_closed(lifecycle, kQuiesceLimit);
    } catch (const std::exception& e) {
        return framework::Failure{std::string("Failed to quiesce native selection capture: ") + e.what()};
    }
}

}  // namespace snipdock::capture_lifecycle
