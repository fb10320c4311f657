#include "src/telemetry.hpp"

#include "src/log_target.hpp"

namespace snipdock::telemetry {

std::optional<SentryGuard> init_sentry_guard() { return std::nullopt; }

void capture_native_error(const std::string& step, const std::string& error) {
    try {
        logging::target("snipdock_lib::telemetry")->error("[SENTRY] {}: {}", step, error);
    } catch (...) {
        // Reporting a failure must never become a failure of its own.
    }
}

}  // namespace snipdock::telemetry
