#pragma once
// Turning the text selected in another application into a quick note, started
// by the capture shortcut without showing the window.
//
// One capture at a time, on a thread of its own, with 750 ms in all: find the
// external window that has the focus, note what the clipboard holds, send that
// window the copy keystroke, then look at the clipboard every 20 ms until text
// from the target's process shows up that differs from what was there before
// (or is the same text under a new CLIPBOARD owner). That text goes to the web
// client as `capture-selection-as-note`; a capture that fails says why with
// `selection-capture-error`, or with the failure mark in the tray when there
// was no external window to copy from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/outcome.hpp"
#include "src/capture_observation.hpp"
#include "src/selection_target.hpp"

namespace snipdock::framework {
class App;
}
namespace snipdock::capture_lifecycle {
class CaptureLifecycle;
}

namespace snipdock::selection_capture {

using Clock = std::chrono::steady_clock;
using capture_observation::CaptureObservation;

inline constexpr std::chrono::milliseconds kCaptureTimeLimit{750};
inline constexpr std::chrono::milliseconds kObservationInterval{20};
inline constexpr const char* kSelectionCaptureErrorEvent = "selection-capture-error";
inline constexpr const char* kCaptureThreadName = "snipdock-selection-capture";

// Starts one capture on a thread of its own when none is running and captures
// are still accepted; returns at once. Called on the shortcut thread.
void capture_selection_as_note(framework::App& app);

// The time left until `deadline` as seen at `now`, or the capture timeout message.
framework::Outcome<Clock::duration> selection_capture_remaining(Clock::time_point deadline, Clock::time_point now);

// What the observation rules touch, passed in so they run on a simulated clock.
struct ObservationLoop {
    std::function<Clock::time_point()> now;
    std::function<void(Clock::duration)> sleep;
    std::function<framework::Outcome<CaptureObservation>(Clock::time_point deadline)> observe;
    std::function<void(const std::string& text)> emit_capture;
};

// Looks at the clipboard every 20 ms until the newly copied selection shows up
// and hands it to `emit_capture` untrimmed; fails with the capture timeout
// message when none shows up in time.
framework::Outcome<void> capture_selection_from_observations(const CaptureObservation& snapshot,
                                                             bool require_source_process, std::uint32_t target_pid,
                                                             Clock::time_point deadline, const ObservationLoop& loop);

// The worker's steps, passed in so that its course runs against fakes.
struct CaptureWorkerSteps {
    std::function<framework::Outcome<selection_target::SelectionTarget>(Clock::time_point deadline)> find_target;
    // Held for the rest of the capture; dropping it gives the read priority back.
    std::function<std::shared_ptr<void>()> reserve_read_priority;
    std::function<framework::Outcome<void>(const selection_target::SelectionTarget&, Clock::time_point deadline)>
        send_copy;
    // Emits `selection-capture-error`; a throw is ignored.
    std::function<void(const std::string& message)> emit_error;
    std::function<void()> show_failure_feedback;
    ObservationLoop loop;
};

// Target, snapshot, copy keystroke, observations; every failure is reported
// before it returns. The read priority is given back before it returns.
void run_capture_worker(const CaptureWorkerSteps& steps, Clock::time_point deadline);

// No external window to copy from: the tray's failure mark and no event.
// Anything else: `selection-capture-error` with the message.
void report_selection_capture_error(const std::string& message, const CaptureWorkerSteps& steps);

// The start: claims the worker slot, then runs `worker` with the deadline on a
// thread from `start_thread` (which throws std::system_error when it cannot
// start one). The slot is freed when the worker returns, or at once when no
// thread started. False when a capture runs or captures are no longer accepted.
using ThreadStarter = std::function<void(std::function<void()> body)>;
bool start_capture(const std::shared_ptr<capture_lifecycle::CaptureLifecycle>& lifecycle, Clock::time_point now,
                   const ThreadStarter& start_thread, std::function<void(Clock::time_point deadline)> worker);

}  // namespace snipdock::selection_capture
