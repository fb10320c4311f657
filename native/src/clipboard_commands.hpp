#pragma once
// The clipboard commands' entry points as the invoke handler sees them; they
// hand over to the clipboard poller and its shared state.

#include <cstdint>
#include <optional>
#include <string>

namespace snipdock::framework {
class App;
}

namespace snipdock::clipboard_commands {

// Registers the polling state (2000 ms) with the application; the setup step calls it.
void manage_polling_state(framework::App& app);

std::optional<std::string> start_clipboard_polling(framework::App& app);
std::optional<std::string> set_polling_interval(framework::App& app, std::uint64_t interval_ms);
std::optional<std::string> acknowledge_clipboard_change(std::uint64_t event_id, const std::string& fingerprint);

}  // namespace snipdock::clipboard_commands
