/*
 * Answers the polling commands without starting or changing a poller: each returns an error text,
 * and the setup hook leaves the application untouched.
 */
#include "clipboard_commands.hpp"

#include "app_lifecycle.hpp"

namespace snipdock::clipboard_commands {

namespace {
constexpr const char* kPollerMissing = "Clipboard polling is not available in this build";
}

void manage_polling_state(framework::App&) {}

std::optional<std::string> start_clipboard_polling(framework::App&) {
    // Asked first, so a closed setup gate is reported as such rather than as missing polling.
    auto hold = app_lifecycle::native_setup_gate().enter();
    if (hold.closed()) return std::string(app_lifecycle::kNativeSetupClosedError);
    return std::string(kPollerMissing);
}

std::optional<std::string> set_polling_interval(framework::App&, std::uint64_t) {
    return std::string("Failed to update polling interval: ") + kPollerMissing;
}

std::optional<std::string> acknowledge_clipboard_change(std::uint64_t, const std::string&) {
    return std::string(kPollerMissing);
}

}  // namespace snipdock::clipboard_commands
