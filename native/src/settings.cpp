#include "src/settings.hpp"

#include "framework/application.hpp"
#include "framework/json.hpp"
#include "plugins/store/store.hpp"
#include "src/desktop_window.hpp"
#include "src/log_target.hpp"
#include "src/runtime.hpp"
#include "src/tray.hpp"

namespace snipdock::settings {

namespace {
auto log() { return logging::target("snipdock_lib::settings"); }

// The member "settings-store" of the store file: a JSON text holding {"state": {...}}.
StartupSettings settings_from_stored_value(const framework::Json& entry) {
    using framework::Json;
    StartupSettings out;
    if (!entry.is_string()) return out;
    Json stored = Json::parse(entry.get<std::string>(), nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return out;
    auto state = stored.find("state");
    if (state == stored.end() || !state->is_object()) return out;
    if (auto it = state->find("stayOnTop"); it != state->end() && it->is_boolean()) out.stay_on_top = it->get<bool>();
    if (auto it = state->find("language"); it != state->end() && it->is_string()) out.language = it->get<std::string>();
    return out;
}

}  // namespace

StartupSettings parse_startup_settings(const std::string& text) {
    using framework::Json;
    Json file = Json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return {};
    auto entry = file.find("settings-store");
    if (entry == file.end()) return {};
    return settings_from_stored_value(*entry);
}

void load_settings_from_store_file(const std::filesystem::path& store_file, StayOnTop& stay_on_top,
                                   tray::TrayLanguage& language) {
    // Read as the store reads it: a store cut off before its end is refused
    // at once instead of after a parse of the whole file, which for a large
    // one held the window back for seconds.
    auto entry = plugins::store::read_store_value(store_file, "settings-store");
    if (!entry) return;
    StartupSettings settings = settings_from_stored_value(*entry);
    if (settings.stay_on_top) {
        stay_on_top.set(*settings.stay_on_top);
        log()->info("[STARTUP] Restored stayOnTop={}", *settings.stay_on_top);
    }
    if (settings.language) {
        language.set(tray::language_from_code(*settings.language));
        log()->info("[STARTUP] Restored language={}", *settings.language);
    }
}

void load_settings_at_startup(framework::App& app) {
    log()->info("[STARTUP] Loading settings from store file...");
    try {
        load_settings_from_store_file(runtime::store_file_path(app), *app.state<StayOnTop>(),
                                      *app.state<tray::TrayLanguage>());
    } catch (...) {
        // A store the native side cannot read leaves the defaults in place.
    }
}

bool should_stay_on_top(framework::App& app) { return app.state<StayOnTop>()->get(); }

framework::Outcome<void> set_stay_on_top(framework::App& app, bool enabled) {
    log()->info("[SETTINGS] Setting stay_on_top={}", enabled);
    auto* window = desktop_window::main_window(app);
    if (!window) return framework::Failure{desktop_window::kNoMainWindowError};
    if (auto applied = desktop_window::set_always_on_top(*window, enabled); !applied.ok()) {
        return framework::Failure{"Failed to set always_on_top: " + applied.error()};
    }
    app.state<StayOnTop>()->set(enabled);
    log()->info("[SETTINGS] Applied stay_on_top={}", enabled);
    return framework::success();
}

}  // namespace snipdock::settings
