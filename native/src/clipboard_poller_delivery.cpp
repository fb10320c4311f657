// What the web client has been told of the clipboard and what it has taken:
// the rule that decides, poll by poll, whether to announce, announce again or
// stay quiet. Apart from the task so the rule reads, and is tested, alone.

#include "src/clipboard_poller.hpp"

namespace snipdock::clipboard_poller {

ClipboardDeliveryAction ClipboardDeliveryState::observe(
    const std::string& current, const std::optional<clipboard_tracking::ClipboardSourceAcknowledgement>& ack,
    const std::function<std::uint64_t()>& next_event_id) {
    bool applied = false;
    if (pending_fingerprint && ack && ack->event_id == pending_event_id && ack->fingerprint == *pending_fingerprint) {
        delivered_fingerprint = *pending_fingerprint;
        pending_fingerprint.reset();
        applied = true;
    }
    auto announce_new = [&]() -> ClipboardDeliveryAction {
        pending_event_id = next_event_id();
        pending_fingerprint = current;
        return Emit{pending_event_id, false};
    };
    if (current != delivered_fingerprint) {
        if (pending_fingerprint && *pending_fingerprint == current) return Emit{pending_event_id, true};
        return announce_new();
    }
    if (applied) return Acknowledged{};
    if (pending_fingerprint) {
        if (*pending_fingerprint == current) return Emit{pending_event_id, true};
        // Back to the delivered content while something else is pending: say so again.
        return announce_new();
    }
    return Unchanged{};
}

}  // namespace snipdock::clipboard_poller
