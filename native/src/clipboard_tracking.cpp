#include "clipboard_state.hpp"

#include <limits>

#include "app_lifecycle.hpp"
#include "clipboard_poller.hpp"

namespace snipdock::clipboard_state {

std::optional<std::string> AcknowledgementRecord::acknowledge(std::uint64_t event_id, const std::string& fingerprint) {
    if (event_id == 0) return std::string(kInvalidEventId);
    if (fingerprint.size() > 256) return std::string(kInvalidFingerprint);
    for (unsigned char c : fingerprint) {
        if (c > 0x7F) return std::string(kInvalidFingerprint);
    }
    std::lock_guard lock(mutex_);
    // An older acknowledgement arriving late must not undo a newer one.
    if (!stored_ || stored_->event_id <= event_id) stored_ = ClipboardSourceAcknowledgement{fingerprint, event_id};
    return std::nullopt;
}

std::optional<ClipboardSourceAcknowledgement> AcknowledgementRecord::latest() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

std::uint64_t EventIdCounter::next() {
    std::uint64_t prev = last_.load();
    for (;;) {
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
    while (read_worker_in_flight_) {
        if (Clock::now() >= deadline) return false;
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
    if (gate_) gate_->set_priority(false);
}

AcknowledgementRecord& acknowledged_clipboard_source() {
    static AcknowledgementRecord record;
    return record;
}

EventIdCounter& clipboard_source_event_ids() {
    static EventIdCounter counter;
    return counter;
}

ClipboardReadGate& clipboard_read_gate() {
    static ClipboardReadGate gate;
    return gate;
}

std::uint64_t next_clipboard_source_event_id() { return clipboard_source_event_ids().next(); }

std::optional<ClipboardSourceAcknowledgement> acknowledged_clipboard_source_event() {
    return acknowledged_clipboard_source().latest();
}

std::optional<std::string> acknowledge_clipboard_change(std::uint64_t event_id, const std::string& fingerprint) {
    return acknowledged_clipboard_source().acknowledge(event_id, fingerprint);
}

bool begin_selection_clipboard_read_worker_until(ClipboardReadGate::Clock::time_point deadline) {
    return clipboard_read_gate().begin_selection_read_until(deadline);
}

void finish_clipboard_read_worker() { clipboard_read_gate().finish_read_worker(); }

SelectionClipboardReadPriorityGuard reserve_selection_clipboard_read_priority() {
    return clipboard_read_gate().reserve_selection_priority();
}

std::optional<std::string> start_polling_once(app_lifecycle::NativeSetupGate& gate, std::atomic<bool>& started,
                                              const std::function<void()>& start) {
    auto hold = gate.enter();
    if (hold.closed()) return std::string(app_lifecycle::kNativeSetupClosedError);
    if (!started.exchange(true)) start();
    return std::nullopt;
}

std::optional<std::string> start_clipboard_polling(framework::App& app,
                                                   std::shared_ptr<clipboard_poller::PollingState> state,
                                                   app_lifecycle::NativeSetupGate& gate) {
    static std::atomic<bool> polling_started{false};  // CLIPBOARD_POLLING_STARTED, never reset
    return start_polling_once(gate, polling_started,
                              [&] { clipboard_poller::start_polling(app, std::move(state)); });
}

}  // namespace snipdock::clipboard_state
