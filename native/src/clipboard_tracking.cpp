/*
 * Arbitrates clipboard reads between the poller and selection captures, and holds the newest
 * acknowledgement and the event counter that polling draws on. A reader claims the gate with one
 * of the two begin calls; finish_read_worker gives the claim back and wakes waiting captures.
 * Priority is a separate flag that turns away polling claims without interrupting a read in
 * flight. Starting the poller passes the setup gate first, then an atomic flag.
 */
#include "src/clipboard_tracking.hpp"

#include <limits>

#include "framework/application.hpp"
#include "src/app_lifecycle.hpp"
#include "src/clipboard_poller.hpp"

namespace snipdock::clipboard_tracking {

using framework::Failure;
using framework::Outcome;

Outcome<void> AcknowledgementRecord::acknowledge(std::uint64_t event_id, const std::string& fingerprint) {
    if (event_id == 0) return Failure{kInvalidEventId};
    if (fingerprint.size() > 256) return Failure{kInvalidFingerprint};
    // The unsigned type matters: where plain char is signed, byte 0xC3 would be negative and pass
    // this test. An empty fingerprint is accepted.
    for (unsigned char c : fingerprint) {
        if (c > 0x7F) return Failure{kInvalidFingerprint};
    }
    std::lock_guard lock(mutex_);
    // An older acknowledgement arriving late must not undo a newer one.
    if (!stored_ || stored_->event_id <= event_id) stored_ = ClipboardSourceAcknowledgement{fingerprint, event_id};
    // An ignored older id also succeeds: with 7 stored, acknowledging 5 leaves 7 in place, while a
    // second 7 replaces the fingerprint.
    return framework::success();
}

std::optional<ClipboardSourceAcknowledgement> AcknowledgementRecord::latest() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

std::uint64_t EventIdCounter::next() {
    std::uint64_t prev = last_.load();
    for (;;) {
        // At the maximum, n equals prev, so the id repeats instead of wrapping to 0, which
        // acknowledge rejects. A failed exchange reloads prev for the next round.
        std::uint64_t n = prev == std::numeric_limits<std::uint64_t>::max() ? prev : prev + 1;
        if (last_.compare_exchange_weak(prev, n)) return n;
    }
}

bool ClipboardReadGate::try_begin_polling_read() {
    std::lock_guard lock(mutex_);
    if (read_worker_in_flight_ || selection_read_priority_) return false;
    read_worker_in_flight_ = true;
    return true;
}

bool ClipboardReadGate::begin_selection_read_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Priority is not tested here, so a capture is not blocked by its own reservation. A free gate
    // is claimed even past the deadline.
    while (read_worker_in_flight_) {
        if (Clock::now() >= deadline) return false;
        // The flag is tested again after a timeout, so a read that finished right at the deadline
        // still yields the claim.
        if (drain_.wait_until(lock, deadline) == std::cv_status::timeout && read_worker_in_flight_) return false;
    }
    read_worker_in_flight_ = true;
    return true;
}

void ClipboardReadGate::finish_read_worker() {
    std::lock_guard lock(mutex_);
    read_worker_in_flight_ = false;
    drain_.notify_all();
}

void ClipboardReadGate::set_priority(bool on) {
    std::lock_guard lock(mutex_);
    selection_read_priority_ = on;
    drain_.notify_all();
}

ClipboardReadGate::PriorityGuard ClipboardReadGate::reserve_selection_priority() {
    set_priority(true);
    return PriorityGuard(this);
}

ClipboardReadGate::PriorityGuard::~PriorityGuard() {
    // A moved-from guard holds null, so moving a guard does not end the priority early.
    if (gate_) gate_->set_priority(false);
}

Outcome<void> acknowledge_clipboard_change(ClipboardTracking& tracking, std::uint64_t event_id,
                                           const std::string& fingerprint) {
    return tracking.acknowledgements.acknowledge(event_id, fingerprint);
}

Outcome<void> start_polling_once(app_lifecycle::NativeSetupGate& gate, std::atomic<bool>& started,
                                 const std::function<void()>& start) {
    auto hold = gate.enter();
    if (hold.closed()) return Failure{app_lifecycle::kNativeSetupClosedError};
    // The exchange lets one of several concurrent callers start polling; the others still get
    // success.
    if (!started.exchange(true)) start();
    return framework::success();
}

Outcome<void> start_clipboard_polling(framework::App& app, std::shared_ptr<clipboard_poller::PollingState> state,
                                      app_lifecycle::NativeSetupGate& gate) {
    return start_polling_once(gate, app.state<ClipboardTracking>()->polling_started,
                              [&] { clipboard_poller::start_polling(app, std::move(state)); });
}

}  // namespace snipdock::clipboard_tracking
