#include "settings.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "desktop_window.hpp"
#include "framework/application.hpp"
#include "framework/json.hpp"
#include "log_target.hpp"
#include "runtime.hpp"
#include "tray.hpp"

namespace snipdock::settings {

namespace {
auto log() { return logging::target("snipdock_lib::settings"); }

std::mutex g_stay_on_top_mutex;
bool g_stay_on_top = true;
}  // namespace

StartupSettings parse_startup_settings(const std::string& text) {
    using framework::Json;
    StartupSettings out;
    Json file = Json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return out;
    auto entry = file.find("settings-store");
    if (entry == file.end() || !entry->is_string()) return out;
    Json stored = Json::parse(entry->get<std::string>(), nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return out;
    auto state = stored.find("state");
    if (state == stored.end() || !state->is_object()) return out;
    if (auto it = state->find("stayOnTop"); it != state->end() && it->is_boolean()) out.stay_on_top = it->get<bool>();
    if (auto it = state->find("language"); it != state->end() && it->is_string()) out.language = it->get<std::string>();
    return out;
}

void load_settings_from_store_file(const std::filesystem::path& store_file) {
    std::ifstream in(store_file, std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return;
    StartupSettings settings = parse_startup_settings(buffer.str());
    if (settings.stay_on_top) {
        std::lock_guard lock(g_stay_on_top_mutex);
        g_stay_on_top = *settings.stay_on_top;
        log()->info("[STARTUP] Restored stayOnTop={}", *settings.stay_on_top);
    }
    if (settings.language) {
        tray::set_current_language(tray::language_from_code(*settings.language));
        log()->info("[STARTUP] Restored language={}", *settings.language);
    }
}

void load_settings_at_startup(framework::App& app) {
    log()->info("[STARTUP] Loading settings from store file...");
    try {
        load_settings_from_store_file(runtime::store_file_path(app));
    } catch (...) {
        // A store the native side cannot read leaves the defaults in place.
    }
}

bool should_stay_on_top() {
    std::lock_guard lock(g_stay_on_top_mutex);
    return g_stay_on_top;
}

void store_stay_on_top(bool enabled) {
    std::lock_guard lock(g_stay_on_top_mutex);
    g_stay_on_top = enabled;
}

std::optional<std::string> set_stay_on_top(framework::App& app, bool enabled) {
    log()->info("[SETTINGS] Setting stay_on_top={}", enabled);
    auto* window = desktop_window::main_window(app);
    if (!window) return std::string(desktop_window::kNoMainWindowError);
    if (auto error = desktop_window::set_always_on_top(*window, enabled)) return "Failed to set always_on_top: " + *error;
    store_stay_on_top(enabled);
    log()->info("[SETTINGS] Applied stay_on_top={}", enabled);
    return std::nullopt;
}

}  // namespace snipdock::settings
