#pragma once
// One bounded look at the clipboard for selection capture: its text, the
// process that published it and the CLIPBOARD owner, all within the capture's
// deadline.
//
// The owner is asked before and after the text is read. When it changed in
// between, the text may be the previous owner's, so that look is thrown away
// and the clipboard is read again while time remains; when either answer is
// missing, the look reports no owner, since nobody can vouch for whose text
// it is.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/outcome.hpp"

namespace snipdock::framework {
class App;
}
namespace snipdock::clipboard_tracking {
class ClipboardReadGate;
}

namespace snipdock::capture_observation {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kReadTimedOut = "clipboard read timed out";
inline constexpr const char* kReadInFlight = "clipboard read worker already in flight";
inline constexpr const char* kReadDisconnected = "clipboard read worker disconnected";
inline constexpr const char* kPluginPanicked = "clipboard plugin panicked";
inline constexpr const char* kReadThreadName = "snipdock-clipboard-read";

struct CaptureObservation {
    std::optional<std::string> text;               // absent: the clipboard holds no text
    std::optional<std::uint32_t> source_pid;       // the owner's published process id
    std::optional<std::uint32_t> clipboard_owner;  // 0: nobody owns the CLIPBOARD selection
    bool operator==(const CaptureObservation&) const = default;
};

// A clipboard read error that only says there is no text to read.
bool means_no_text(const std::string& read_error);

// Reads the clipboard text on a thread of its own ("snipdock-clipboard-read")
// under the read gate, waiting for the gate and the answer until `deadline`.
// The thread gives the gate back as soon as its read returns, also after the
// caller stopped waiting. A read that throws answers "clipboard plugin panicked".
using TextRead = std::function<framework::Outcome<std::string>()>;
framework::Outcome<std::string> read_text_until(const std::shared_ptr<clipboard_tracking::ClipboardReadGate>& gate,
                                                TextRead read, Clock::time_point deadline);

// What one observation is made of, so the composition runs against fakes.
struct ObservationSources {
    std::function<Clock::time_point()> now;
    std::function<framework::Outcome<std::string>(Clock::time_point deadline)> read_text;
    std::function<std::optional<std::uint32_t>(Clock::time_point deadline)> clipboard_owner;
    std::function<std::optional<std::uint32_t>(Clock::time_point deadline)> source_pid;
};

// The observation, or an error text: "clipboard read timed out" when the
// deadline passes at any step, otherwise the read's own error.
framework::Outcome<CaptureObservation> observe_clipboard(const ObservationSources& sources, Clock::time_point deadline);

// The same over the application's clipboard facility, read gate and owner queries.
framework::Outcome<CaptureObservation> read_clipboard_capture_observation(framework::App& app,
                                                                          Clock::time_point deadline);

}  // namespace snipdock::capture_observation
