/*
 * Reads the clipboard's text together with its owner and source process id, all under one
 * deadline. observe_clipboard runs the sequence over replaceable sources, and
 * read_clipboard_capture_observation supplies the real ones. The text is read on a background
 * thread that keeps the read gate until the read ends, so a caller can give up at the deadline
 * while a slow read goes on. An observation is repeated when the owner changed in the middle of
 * it.
 */
#include "src/capture_observation.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <system_error>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "plugins/clipboard-manager/error.hpp"
#include "plugins/clipboard-manager/system_clipboard.hpp"
#include "src/clipboard_tracking.hpp"
#include "src/log_target.hpp"
#include "src/x11_clipboard.hpp"

namespace snipdock::capture_observation {

namespace {
using framework::Failure;
using framework::Outcome;

auto log() { return logging::target("snipdock_lib::capture_observation"); }

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
}  // namespace

// Looks for fragments of the error text in any letter case, so "Clipboard is empty" matches. The
// wording matters: a message with none of the three is treated as a real failure.
bool means_no_text(const std::string& read_error) {
    const std::string text = lower(read_error);
    return text.find("requested format") != std::string::npos || text.find("clipboard is empty") != std::string::npos ||
           text.find("contents were not available") != std::string::npos;
}

Outcome<std::string> read_text_until(const std::shared_ptr<clipboard_tracking::ClipboardReadGate>& gate, TextRead read,
                                     Clock::time_point deadline) {
    // Once this succeeds, the gate must be given back exactly once: by the expiry check below, by
    // the worker, or by the handler for a thread that did not start.
    if (!gate->begin_selection_read_until(deadline)) return Failure{kReadInFlight};
    if (Clock::now() >= deadline) {
        gate->finish_read_worker();
        return Failure{kReadTimedOut};
    }
    // Shared with the thread, so the promise outlives this call when the deadline passes first; a
    // late answer is then stored and nobody reads it.
    auto channel = std::make_shared<std::promise<Outcome<std::string>>>();
    auto answer = channel->get_future();
    try {
        framework::background_threads().start(kReadThreadName, [gate, channel, read = std::move(read)] {
            std::optional<Outcome<std::string>> result;
            try {
                result.emplace(read());
            } catch (...) {
                result.emplace(Failure{kPluginPanicked});
            }
            // The gate goes back before the answer, so the next observation
            // never finds this finished read still holding it.
            gate->finish_read_worker();
            channel->set_value(std::move(*result));
        });
    } catch (const std::system_error& e) {
        // The worker never ran, so its own release of the gate will not happen.
        gate->finish_read_worker();
        return Failure{std::string("Failed to start clipboard read worker: ") + e.what()};
    }
    // Giving up does not stop the thread. The gate stays taken until read() returns, and until
    // then a new attempt may fail with kReadInFlight.
    if (answer.wait_until(deadline) != std::future_status::ready) return Failure{kReadTimedOut};
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return Failure{kReadDisconnected};
    }
}

Outcome<CaptureObservation> observe_clipboard(const ObservationSources& sources, Clock::time_point deadline) {
    for (;;) {
        // Checked again after each slow step, which also ends the retry loop when the owner keeps
        // changing.
        if (sources.now() >= deadline) return Failure{kReadTimedOut};
        const auto owner_before = sources.clipboard_owner(deadline);
        auto read = sources.read_text(deadline);
        std::optional<std::string> text;
        // Three cases: text was read; there is no text, which is still a valid observation with
        // `text` empty; or the read failed and the observation ends with that error.
        if (read.ok()) text = std::move(read).value();
        else if (!means_no_text(read.error())) return Failure{read.error()};
        if (sources.now() >= deadline) return Failure{kReadTimedOut};
        // The process id is asked between the two owner questions, so an
        // unchanged owner vouches for the text and the process id alike.
        const auto source_pid = sources.source_pid(deadline);
        const auto owner_after = sources.clipboard_owner(deadline);
        if (sources.now() >= deadline) return Failure{kReadTimedOut};
        // Owners 7 and then 9 mean the text could belong to either, so everything is read again.
        // With 7 both times, or with one of the answers unknown, the result is accepted.
        if (owner_before && owner_after && *owner_before != *owner_after) {
            log()->debug("[SELECTION_CAPTURE] Clipboard owner changed during the read; reading it again");
            continue;
        }
        std::optional<std::uint32_t> owner;
        // The owner is reported only when both questions were answered, and they agree at this
        // point; one answer alone does not show that the owner stayed the same.
        if (owner_before && owner_after) owner = owner_after;
        return CaptureObservation{std::move(text), source_pid, owner};
    }
}

Outcome<CaptureObservation> read_clipboard_capture_observation(framework::App& app, Clock::time_point deadline) {
    auto tracking = app.state<clipboard_tracking::ClipboardTracking>();
    // Points at the gate but shares ownership of the whole tracking state, so a read that outlives
    // this call still has a live gate to give back.
    std::shared_ptr<clipboard_tracking::ClipboardReadGate> gate(tracking, &tracking->read_gate);
    auto clipboard = app.try_state<plugins::clipboard_manager::SystemClipboard>();
    auto queries = app.state<x11_clipboard::X11QueryState>();
    // Holds the clipboard by value for the same reason. Clipboard errors pass on their text, which
    // means_no_text examines later; other exceptions are caught on the read thread.
    TextRead read = [clipboard]() -> Outcome<std::string> {
        if (!clipboard) return Failure{"the clipboard facility is not registered"};
        try {
            return clipboard->read_text();
        } catch (const plugins::clipboard_manager::Error& e) {
            return Failure{e.what()};
        }
    };
    ObservationSources sources{
        [] { return Clock::now(); },
        [gate, read](Clock::time_point d) { return read_text_until(gate, read, d); },
        [queries](Clock::time_point d) { return x11_clipboard::x11_clipboard_owner_until(queries, d); },
        [queries](Clock::time_point d) { return x11_clipboard::clipboard_source_pid_until(queries, d); },
    };
    return observe_clipboard(sources, deadline);
}

}  // namespace snipdock::capture_observation
