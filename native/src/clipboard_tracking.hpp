#pragma once
// What the poller and selection capture keep track of together: whether polling
// has started, the newest acknowledgement from the web client, the event-id
// counter and the clipboard read gate (at most one read worker for the poller
// and selection capture together, with read priority for a selection capture).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/outcome.hpp"

namespace snipdock::framework {
class App;
}
namespace snipdock::app_lifecycle {
class NativeSetupGate;
}
namespace snipdock::clipboard_poller {
class PollingState;
}

namespace snipdock::clipboard_tracking {

inline constexpr const char* kInvalidEventId = "Invalid clipboard source event id";
inline constexpr const char* kInvalidFingerprint = "Invalid clipboard source fingerprint";

struct ClipboardSourceAcknowledgement {
    std::string fingerprint;
    std::uint64_t event_id = 0;
    bool operator==(const ClipboardSourceAcknowledgement&) const = default;
};

// The web client's newest word on which clipboard source event it has taken:
// keeps the acknowledgement with the highest event id.
class AcknowledgementRecord {
public:
    // Fails with the command's error text, leaving the record unchanged.
    framework::Outcome<void> acknowledge(std::uint64_t event_id, const std::string& fingerprint);
    std::optional<ClipboardSourceAcknowledgement> latest() const;

private:
    mutable std::mutex mutex_;
    std::optional<ClipboardSourceAcknowledgement> stored_;
};

// Numbers the clipboard source events: the first id is 1; saturates at the maximum.
class EventIdCounter {
public:
    std::uint64_t next();

private:
    std::atomic<std::uint64_t> last_{0};
};

class ClipboardReadGate {
public:
    using Clock = std::chrono::steady_clock;

    // The poller's claim: never waits; refused while a read is in flight or a
    // selection capture holds read priority.
    bool try_begin_polling_read();
    // A selection capture's claim: waits for a read in flight until `deadline`.
    bool begin_selection_read_until(Clock::time_point deadline);
    // Called by the read thread once its clipboard call returned (or by the
    // reader when the thread never started), whoever claimed.
    void finish_read_worker();

    class PriorityGuard {
    public:
        PriorityGuard(PriorityGuard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        PriorityGuard& operator=(PriorityGuard&&) = delete;
        ~PriorityGuard();

    private:
        friend class ClipboardReadGate;
        explicit PriorityGuard(ClipboardReadGate* gate) : gate_(gate) {}
        ClipboardReadGate* gate_;
    };
    // While the guard lives, polling reads are refused.
    PriorityGuard reserve_selection_priority();

private:
    void set_priority(bool on);

    std::mutex mutex_;
    std::condition_variable drain_;
    bool read_worker_in_flight_ = false;
    bool selection_read_priority_ = false;
};

// Managed state of the application; the polling task and the read threads it
// starts use it through the application.
struct ClipboardTracking {
    AcknowledgementRecord acknowledgements;
    EventIdCounter event_ids;
    ClipboardReadGate read_gate;
    std::atomic<bool> polling_started{false};  // never reset: polling starts once per application
};

// The `acknowledge_clipboard_change` command.
framework::Outcome<void> acknowledge_clipboard_change(ClipboardTracking& tracking, std::uint64_t event_id,
                                                      const std::string& fingerprint);

using SelectionClipboardReadPriorityGuard = ClipboardReadGate::PriorityGuard;

// The `start_clipboard_polling` command: under the native-setup gate, starts the
// polling task once per application; fails with "Native setup is closed during
// application shutdown".
framework::Outcome<void> start_clipboard_polling(framework::App& app,
                                                 std::shared_ptr<clipboard_poller::PollingState> state,
                                                 app_lifecycle::NativeSetupGate& gate);
// The same protocol over any start action and flag (what the command uses).
framework::Outcome<void> start_polling_once(app_lifecycle::NativeSetupGate& gate, std::atomic<bool>& started,
                                            const std::function<void()>& start);

}  // namespace snipdock::clipboard_tracking
