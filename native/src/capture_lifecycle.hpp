#pragma once
// Bookkeeping of selection captures: whether new captures are accepted, whether
// a capture worker runs, and how many captured texts the web client has yet to
// acknowledge. Shutdown drains it through `quiesce_native_selection_capture`.

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace snipdock::capture_lifecycle {

inline constexpr const char* kQuiesceDeadlineError =
    "Native selection capture did not quiesce before the shutdown deadline";

// SELECTION_CAPTURE_GATE with SELECTION_CAPTURE_GATE_DRAIN.
class CaptureLifecycle {
public:
    // Starts a worker when captures are accepted and none runs.
    bool try_begin_worker();
    void finish_worker();
    // A captured text was handed to the web client: one more acknowledgement owed.
    void note_renderer_event();
    // Counts one acknowledgement off; false when none was owed.
    bool acknowledge_renderer_event();
    // Refuses new captures for good, then waits up to `limit` until no worker
    // runs and nothing is owed. True when everything drained in time.
    bool quiesce(std::chrono::milliseconds limit);

    bool accepting();
    unsigned pending_acknowledgements();

private:
    std::mutex mutex_;
    std::condition_variable drain_;
    bool accepting_ = true;
    bool worker_in_flight_ = false;
    unsigned pending_renderer_acknowledgements_ = 0;
};

CaptureLifecycle& capture_lifecycle();

// The IPC command `acknowledge_selection_capture`.
void acknowledge_selection_capture(bool handled);

// The blocking part of `quiesce_native_selection_capture`, after the native-setup
// gate has been closed: nothing, or the error text.
std::optional<std::string> quiesce_after_gate_closed(CaptureLifecycle& lifecycle, std::chrono::milliseconds limit);

// The asynchronous IPC command: closes the native-setup gate for good, then
// drains capture work on the worker pool and answers through `reply`.
void quiesce_native_selection_capture(const std::function<void(std::optional<std::string> error)>& reply);

}  // namespace snipdock::capture_lifecycle
