/*
 * Runs one capture of the text selected in another application, with clock, clipboard and window
 * access injected so the rules themselves touch none of them. capture_selection_as_note asks
 * start_capture for the lifecycle's one worker slot; the thread then runs run_capture_worker,
 * whose clipboard snapshot becomes the baseline that capture_selection_from_observations compares
 * later readings with. One absolute deadline, fixed before the thread starts, is handed down
 * through target lookup, copy and clipboard reads, so time spent early shortens what is left.
 * Failures are reported from inside the worker, because its caller has already returned.
 */
#include "src/selection_capture.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "src/capture_lifecycle.hpp"
#include "src/clipboard_tracking.hpp"
#include "src/log_target.hpp"
#include "src/tray.hpp"

namespace snipdock::selection_capture {

namespace {
using framework::Failure;
using framework::Outcome;

auto log() { return logging::target("snipdock_lib::selection_capture"); }

// Takes a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other UTF-8 characters, so testing raw bytes would misjudge them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether nothing but white space is left once both ends are trimmed. Bytes
// that are not well-formed UTF-8 count as content.
bool blank(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t c = *p;
        // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a character, such as a stray continuation byte.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        // A sequence cut off by the end of the text counts as content, and this check also keeps
        // the loop below from reading past the end.
        if (extra < 0 || end - p <= extra) return false;
        // Keeps only the payload bits of the lead byte. For E3 80 80, extra is 2 and the mask 0x0F
        // leaves 3; the two continuation bytes then shift it to 0xC0 and 0x3000, the ideographic
        // space, which is white space.
        c &= extra == 0 ? 0x7F : (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (!is_white_space(c)) return false;
        p += extra + 1;
    }
    // Empty text never enters the loop and so is blank as well.
    return true;
}

// The caller must have checked that seen.text is set, since it is dereferenced here. A snapshot
// without text makes whatever text is seen new. A changed owner makes even identical text new,
// which is how copying the same words twice still counts; when either owner is unknown, only a
// difference in text can tell.
bool is_new_selection(const CaptureObservation& snapshot, const CaptureObservation& seen) {
    if (!snapshot.text) return true;
    if (snapshot.clipboard_owner && seen.clipboard_owner && *snapshot.clipboard_owner != *seen.clipboard_owner) {
        return true;
    }
    return *seen.text != *snapshot.text;
}

// Reporting is the last thing a failed capture does, so a throw from the emitter is dropped here
// and run_capture_worker still goes on to release the read priority.
void emit_error_ignoring_failure(const CaptureWorkerSteps& steps, const std::string& message) {
    try {
        steps.emit_error(message);
    } catch (...) {
    }
}
}  // namespace

// A deadline equal to now has already expired, so a successful result is always greater than zero.
Outcome<Clock::duration> selection_capture_remaining(Clock::time_point deadline, Clock::time_point now) {
    if (deadline > now) return deadline - now;
    return Failure{selection_target::kCaptureTimedOut};
}

Outcome<void> capture_selection_from_observations(const CaptureObservation& snapshot, bool require_source_process,
                                                  std::uint32_t target_pid, Clock::time_point deadline,
                                                  const ObservationLoop& loop) {
    const Failure timed_out{selection_target::kCaptureTimedOut};
    // An expired deadline fails here without a sleep or a clipboard read.
    if (loop.now() >= deadline) return timed_out;
    bool read_failure_logged = false;
    for (;;) {
        auto remaining = selection_capture_remaining(deadline, loop.now());
        if (!remaining.ok()) break;
        // The wait comes before the first look, giving the target time to answer the keystroke. It
        // is cut to the time left: with 5 ms to go it sleeps 5 ms rather than 20, and the check
        // after it then ends the loop.
        loop.sleep(std::min<Clock::duration>(remaining.value(), kObservationInterval));
        if (loop.now() >= deadline) break;

        auto observed = loop.observe(deadline);
        if (!observed.ok()) {
            // A read that ran out of time has used up the shared deadline, so another try is
            // pointless. Other read failures may pass, so they are retried at the next interval
            // and logged just once per capture.
            if (observed.error() == capture_observation::kReadTimedOut) {
                log()->warn("[SELECTION_CAPTURE] Clipboard read timed out after native copy");
                return timed_out;
            }
            if (!read_failure_logged) {
                log()->warn("[SELECTION_CAPTURE] Clipboard read failed after native copy: {}", observed.error());
            }
            read_failure_logged = true;
            continue;
        }
        const CaptureObservation& seen = observed.value();
        if (!seen.text || blank(*seen.text)) continue;
        // An unknown source process compares unequal to the target's, so text of unknown origin is
        // passed over rather than credited to the target.
        if (require_source_process && seen.source_pid != std::optional<std::uint32_t>(target_pid)) continue;
        if (!is_new_selection(snapshot, seen)) continue;
        // The read itself takes time; text that arrives after the deadline is dropped, so a
        // capture reported as timed out never also emits a note.
        if (loop.now() >= deadline) return timed_out;
        log()->info("[SELECTION_CAPTURE] Native copy produced a new text selection");
        loop.emit_capture(*seen.text);
        return framework::success();
    }
    return timed_out;
}

void report_selection_capture_error(const std::string& message, const CaptureWorkerSteps& steps) {
    // Compares the whole message. The longer texts that selection_capture_target builds by
    // appending xdotool details to kNoActiveApp do not match, and therefore go out as error
    // events.
    if (message == selection_target::kNoActiveApp || message == selection_target::kOwnWindowActive) {
        log()->debug("[SELECTION_CAPTURE] No external selection target: {}", message);
        steps.show_failure_feedback();
        return;
    }
    log()->warn("[SELECTION_CAPTURE] Cannot capture target selection: {}", message);
    emit_error_ignoring_failure(steps, message);
}

void run_capture_worker(const CaptureWorkerSteps& steps, Clock::time_point deadline) {
    auto target = steps.find_target(deadline);
    if (!target.ok()) return report_selection_capture_error(target.error(), steps);

    // Reserved before the snapshot and held across the copy and all observations, so that both
    // sides of the comparison are read under the same priority.
    auto priority = steps.reserve_read_priority();
    // Must come before the copy keystroke: a snapshot taken afterwards could already hold the
    // copied text, and the observations would then find nothing new.
    auto snapshot = steps.loop.observe(deadline);
    if (!snapshot.ok()) {
        log()->warn("[SELECTION_CAPTURE] Cannot snapshot clipboard before native copy: {}", snapshot.error());
        emit_error_ignoring_failure(steps, snapshot.error());
    } else if (auto copied = steps.send_copy(target.value(), deadline); !copied.ok()) {
        log()->warn("[SELECTION_CAPTURE] Native copy failed: {}", copied.error());
        emit_error_ignoring_failure(steps, copied.error());
    } else if (auto captured = capture_selection_from_observations(snapshot.value(), true, target.value().process_id,
                                                                   deadline, steps.loop);
               !captured.ok()) {
        emit_error_ignoring_failure(steps, captured.error());
    }
    // Each branch above ends here, after its error has been emitted. If a step throws instead,
    // unwinding drops the pointer.
    priority.reset();
}

bool start_capture(const std::shared_ptr<capture_lifecycle::CaptureLifecycle>& lifecycle, Clock::time_point now,
                   const ThreadStarter& start_thread, std::function<void(Clock::time_point deadline)> worker) {
    // From here on the slot must be given back exactly once: by the thread body if it runs, or by
    // the handler below if no thread started.
    if (!lifecycle->try_begin_worker()) {
        log()->info("[SELECTION_CAPTURE] Ignoring capture while another capture is in flight");
        return false;
    }
    // Counted from the caller's `now`, so a slow thread start eats into the 750 ms instead of
    // extending them.
    const Clock::time_point deadline = now + kCaptureTimeLimit;
    try {
        start_thread([lifecycle, deadline, worker = std::move(worker)] {
            // The slot is freed however the worker ends, or no capture would
            // ever start again and quiescence would wait for it in vain.
            try {
                worker(deadline);
            } catch (const std::exception& e) {
                log()->error("[SELECTION_CAPTURE] Native selection capture worker failed: {}", e.what());
            } catch (...) {
                log()->error("[SELECTION_CAPTURE] Native selection capture worker failed");
            }
            lifecycle->finish_selection_capture_worker();
        });
    } catch (const std::system_error& e) {
        // The body never ran, so its own release of the slot will not happen.
        lifecycle->finish_selection_capture_worker();
        log()->warn("[SELECTION_CAPTURE] Failed to start native selection capture worker: {}", e.what());
        return false;
    }
    return true;
}

namespace {
// The steps hold the application by reference and must not outlive it. The clipboard tracking
// state is held by shared pointer instead, which keeps the gate alive while the reserve step
// exists.
CaptureWorkerSteps app_worker_steps(framework::App& app) {
    CaptureWorkerSteps steps;
    steps.find_target = [](Clock::time_point d) { return selection_target::selection_capture_target(d); };
    steps.reserve_read_priority = [tracking = app.state<clipboard_tracking::ClipboardTracking>()] {
        // The cast to void hides the guard's type from the worker; the shared pointer still
        // destroys the real guard when its last copy goes.
        return std::static_pointer_cast<void>(
            std::make_shared<clipboard_tracking::SelectionClipboardReadPriorityGuard>(
                tracking->read_gate.reserve_selection_priority()));
    };
    steps.send_copy = [](const selection_target::SelectionTarget& t, Clock::time_point d) {
        return selection_target::send_copy_shortcut(t.window_id, t.process_id, d);
    };
    steps.emit_error = [&app](const std::string& message) {
        app.emit(kSelectionCaptureErrorEvent, framework::Json(message));
    };
    steps.show_failure_feedback = [&app] { tray::show_selection_capture_feedback_native(app, true); };
    steps.loop.now = [] { return Clock::now(); };
    steps.loop.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
    steps.loop.observe = [&app](Clock::time_point d) {
        return capture_observation::read_clipboard_capture_observation(app, d);
    };
    steps.loop.emit_capture = [&app](const std::string& text) {
        capture_lifecycle::emit_selection_capture_event(app, text);
    };
    return steps;
}
}  // namespace

// The result of start_capture is dropped on purpose: a press during a running capture is merely
// logged. The steps are built inside the worker, on its own thread.
void capture_selection_as_note(framework::App& app) {
    // The application outlives the worker: the runtime waits for background
    // threads before it lets the application go.
    start_capture(
        app.state<capture_lifecycle::CaptureLifecycle>(), Clock::now(),
        [](std::function<void()> body) { framework::background_threads().start(kCaptureThreadName, std::move(body)); },
        [&app](Clock::time_point deadline) { run_capture_worker(app_worker_steps(app), deadline); });
}

}  // namespace snipdock::selection_capture
