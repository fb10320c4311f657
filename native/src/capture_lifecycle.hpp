#pragma once
// Bookkeeping of selection captures: whether new captures are accepted, whether
// a capture worker runs, and how many captured texts the web client has yet to
// acknowledge. Shutdown drains it through `quiesce_native_selection_capture`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "framework/outcome.hpp"

namespace snipdock::app_lifecycle {
class NativeSetupGate;
}
namespace snipdock::framework {
class App;
}

namespace snipdock::capture_lifecycle {

inline constexpr const char* kQuiesceDeadlineError =
    "Native selection capture did not quiesce before the shutdown deadline";
inline constexpr const char* kCaptureSelectionEvent = "capture-selection-as-note";

// Managed state: whether captures are accepted, the worker in flight and the
// acknowledgements owed, with the wait that drains them.
class CaptureLifecycle {
public:
    // Starts a worker when captures are accepted and none runs.
    bool try_begin_worker();
    void finish_selection_capture_worker();
    // A captured text was handed to the web client: one more acknowledgement owed.
    void note_renderer_event();
    // Counts one acknowledgement off; false when none was owed.
    bool acknowledge_selection_capture_renderer_event();
    // Refuses new captures for good, then waits up to `limit` until no worker
    // runs and nothing is owed. True when everything drained in time.
    bool quiesce_selection_capture_workers(std::chrono::milliseconds limit);

    bool accepting();
    std::uint64_t pending_acknowledgements();

private:
    std::mutex mutex_;
    std::condition_variable drain_;
    bool accepting_ = true;
    bool worker_in_flight_ = false;
    std::uint64_t pending_renderer_acknowledgements_ = 0;
};

// Hands a captured text to the web client: counts the acknowledgement owed
// first, so a quick answer never finds nothing owed, and takes it back when
// `emit` throws (logged; nothing is thrown on).
using TextEmit = std::function<void(const std::string& event, const std::string& text)>;
void emit_selection_capture_event(CaptureLifecycle& lifecycle, const TextEmit& emit, const std::string& text);
void emit_selection_capture_event(framework::App& app, const std::string& text);

// The IPC command `acknowledge_selection_capture`.
void acknowledge_selection_capture(CaptureLifecycle& lifecycle, bool handled);

// The blocking part of `quiesce_native_selection_capture`, after the native-setup
// gate has been closed.
framework::Outcome<void> quiesce_after_gate_closed(CaptureLifecycle& lifecycle, std::chrono::milliseconds limit);

// The asynchronous IPC command, on the worker pool: closes the native-setup
// gate for good, then drains capture work.
framework::Outcome<void> quiesce_native_selection_capture(app_lifecycle::NativeSetupGate& gate,
                                                          CaptureLifecycle& lifecycle);

}  // namespace snipdock::capture_lifecycle
