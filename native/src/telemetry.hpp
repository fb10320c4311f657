#pragma once
// Native crash reporting: starting the client, the shared routine every
// module reports unexpected failures through, and the handlers that report
// fatal errors (an uncaught exception, std::terminate, a fatal signal) before
// the process ends the way it would have anyway.
//
// The client is process-wide on purpose, like the loggers: a failure may be
// reported from any thread, before the application exists and after it is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace snipdock::platform {
class CrashReporter;
}

namespace snipdock::telemetry {

// The destination fixed at build time, when the build sets one.
std::string build_destination();

// The first of the build's destination, SENTRY_DSN and SENTRY_DSN_URL that is
// not blank, trimmed; with a build destination the environment is not read.
// `env` reads a variable (nothing when unset).
std::optional<std::string> choose_destination(const std::string& built,
                                              const std::function<std::optional<std::string>(const char*)>& env);

// "snipdock@<version>"
const std::string& release_name();

// Keeps the crash-report client alive while held; releasing it sends what is
// queued (bounded) and stops the client's thread.
class SentryGuard {
public:
    explicit SentryGuard(std::shared_ptr<platform::CrashReporter> reporter);
    ~SentryGuard();
    SentryGuard(SentryGuard&&) noexcept;
    SentryGuard& operator=(SentryGuard&&) = delete;

private:
    std::shared_ptr<platform::CrashReporter> reporter_;
};

// Starts crash reporting when a destination is configured and is a DSN;
// otherwise reporting stays off (nothing sent, no handlers installed).
std::optional<SentryGuard> init_sentry_guard();

// Logs "[SENTRY] {step}: {error}" at error level (target snipdock_lib::telemetry)
// and hands the same text to crash reporting when it is on. Any thread.
void capture_native_error(const std::string& step, const std::string& error);

}  // namespace snipdock::telemetry
