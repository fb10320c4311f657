#pragma once
// Native crash reporting: the shared routine every module reports unexpected
// failures through. Sending reports to a crash-report service is not wired in
// this build yet; the routine's log line is the whole report until it is.

#include <optional>
#include <string>

namespace snipdock::telemetry {

// Keeps the crash-report client alive while held. Empty while no client exists.
struct SentryGuard {};

// Starts crash reporting when a destination is configured. Without a client
// implementation the answer is always empty (reporting off).
std::optional<SentryGuard> init_sentry_guard();

// Logs "[SENTRY] {step}: {error}" at error level (target snipdock_lib::telemetry)
// and hands the same text to crash reporting when it is on. Any thread.
void capture_native_error(const std::string& step, const std::string& error);

}  // namespace snipdock::telemetry
