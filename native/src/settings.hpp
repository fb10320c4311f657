#pragma once
// The two persisted settings the native side honours on its own (stay-on-top
// and the tray language), read once from the web client's store file at
// start-up, and the stay-on-top flag that every show and focus applies.

#include <filesystem>
#include <optional>
#include <string>

namespace snipdock::framework {
class App;
}

namespace snipdock::settings {

// What the store file said, when it said it with the right JSON types.
struct StartupSettings {
    std::optional<bool> stay_on_top;
    std::optional<std::string> language;  // the text as stored
};

// Parses the store file's text: its member "settings-store" must be a JSON text
// holding {"state": {...}}. Anything unusable yields nothing.
StartupSettings parse_startup_settings(const std::string& store_file_text);

// Reads `store_file` and applies what it holds; every failure is silent.
void load_settings_from_store_file(const std::filesystem::path& store_file);
// The start-up read from the key-value store's directory.
void load_settings_at_startup(framework::App& app);

// STAY_ON_TOP_ENABLED (initially true).
bool should_stay_on_top();
void store_stay_on_top(bool enabled);

// The IPC command `set_stay_on_top`: applies to the window first, then stores.
std::optional<std::string> set_stay_on_top(framework::App& app, bool enabled);

}  // namespace snipdock::settings
