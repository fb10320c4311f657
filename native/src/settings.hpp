#pragma once
// The two persisted settings the native side honours on its own (stay-on-top
// and the tray language), read once from the web client's store file at
// start-up, and the stay-on-top flag that every show and focus applies.

#include <filesystem>
#include <optional>
#include <string>

#include "framework/outcome.hpp"
#include "src/locked_value.hpp"

namespace snipdock::framework {
class App;
}
namespace snipdock::tray {
class TrayLanguage;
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

// Managed state: whether the window stays on top of others (initially true).
struct StayOnTop : LockedValue<bool> {
    StayOnTop() : LockedValue(true) {}
};

// Reads `store_file` and applies what it holds; every failure is silent.
void load_settings_from_store_file(const std::filesystem::path& store_file, StayOnTop& stay_on_top,
                                   tray::TrayLanguage& language);
// The start-up read from the key-value store's directory.
void load_settings_at_startup(framework::App& app);

bool should_stay_on_top(framework::App& app);

// The IPC command `set_stay_on_top`: applies to the window first, then stores.
framework::Outcome<void> set_stay_on_top(framework::App& app, bool enabled);

}  // namespace snipdock::settings
