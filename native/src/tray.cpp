#include "tray.hpp"

#include <chrono>
#include <thread>

#include "app_lifecycle.hpp"
#include "desktop_window.hpp"
#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "log_target.hpp"

namespace snipdock::tray {

namespace {
auto log() { return logging::target("snipdock_lib::tray"); }

std::mutex g_language_mutex;
AppLanguage g_language = AppLanguage::En;

std::mutex g_backend_mutex;
TrayBackend g_backend;

std::shared_ptr<TrayIcon> icon_copy(TrayMenuState& state) {
    std::lock_guard lock(state.icon_mutex);
    return state.icon;
}
}  // namespace

AppLanguage language_from_code(const std::string& code) {
    if (code == "es") return AppLanguage::Es;
    if (code == "pt") return AppLanguage::Pt;
    return AppLanguage::En;
}

const char* debug_name(AppLanguage language) {
    switch (language) {
        case AppLanguage::Es: return "Es";
        case AppLanguage::Pt: return "Pt";
        default: return "En";
    }
}

const char* show_hide_label(AppLanguage language) {
    return language == AppLanguage::En ? "Show/Hide" : "Mostrar/Ocultar";
}

const char* quit_label(AppLanguage language) {
    switch (language) {
        case AppLanguage::Es: return "Salir";
        case AppLanguage::Pt: return "Sair";
        default: return "Quit";
    }
}

AppLanguage get_current_language() {
    std::lock_guard lock(g_language_mutex);
    return g_language;
}

void set_current_language(AppLanguage language) {
    std::lock_guard lock(g_language_mutex);
    g_language = language;
}

void set_tray_backend(TrayBackend backend) {
    std::lock_guard lock(g_backend_mutex);
    g_backend = std::move(backend);
}

std::optional<std::string> setup_tray_icon(framework::App& app) {
    auto state = app.try_state<TrayMenuState>();
    if (!state) return std::string("Failed to create tray icon: tray state is unavailable");
    TrayBackend backend;
    {
        std::lock_guard lock(g_backend_mutex);
        backend = g_backend;
    }
    if (!backend) return std::string("Failed to create tray icon: no tray backend is available");
    framework::App* handle = &app;
    TrayParts parts;
    try {
        parts = backend(app, get_current_language(), [handle](const std::string& id) { on_menu_event(*handle, id); });
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    {
        std::lock_guard lock(state->show_hide_mutex);
        state->show_hide = parts.show_hide;
    }
    {
        std::lock_guard lock(state->quit_mutex);
        state->quit = parts.quit;
    }
    if (!parts.icon) return std::string("Failed to create tray icon: the tray backend built no icon");
    {
        std::lock_guard lock(state->icon_mutex);
        state->icon = parts.icon;
    }
    log()->info("[TRAY] Tray icon created");
    return std::nullopt;
}

void on_menu_event(framework::App& app, const std::string& item_id) {
    if (item_id == "quit") {
        if (auto error = app_lifecycle::tray_quit_app(app)) log()->error("[TRAY] Failed to quit app: {}", *error);
    } else if (item_id == "show_hide") {
        auto* window = desktop_window::main_window(app);
        if (!window) {
            log()->error("[TRAY] Failed to get main window for show_hide");
            return;
        }
        desktop_window::handle_window_visibility_if_native_open(app, *window);
    }
}

std::optional<std::string> update_tray_language(TrayMenuState* state, const std::string& code) {
    AppLanguage language = language_from_code(code);
    if (language == get_current_language()) return std::nullopt;
    if (state) {
        {
            std::lock_guard lock(state->show_hide_mutex);
            if (state->show_hide) {
                if (auto error = state->show_hide->set_text(show_hide_label(language))) {
                    return "Failed to update show/hide tray label: " + *error;
                }
            }
        }
        {
            std::lock_guard lock(state->quit_mutex);
            if (state->quit) {
                if (auto error = state->quit->set_text(quit_label(language))) {
                    return "Failed to update quit tray label: " + *error;
                }
            }
        }
    }
    log()->info("[TRAY] Updated tray language to {}", debug_name(language));
    set_current_language(language);
    return std::nullopt;
}

std::optional<std::string> update_tray_language(framework::App& app, const std::string& code) {
    auto state = app.try_state<TrayMenuState>();
    return update_tray_language(state.get(), code);
}

void show_selection_capture_feedback_native(framework::App& app, bool failure) {
    auto state = app.try_state<TrayMenuState>();
    if (!state) {
        log()->warn("[TRAY] Cannot show selection feedback because tray state is unavailable");
        return;
    }
    auto icon = icon_copy(*state);
    std::uint64_t generation = 0;
    {
        // The mark is set under the same lock as the generation, so an older
        // clearing worker can never wipe a newer mark.
        std::lock_guard lock(state->feedback_mutex);
        generation = ++state->feedback_generation;
        if (!icon) {
            log()->warn("[TRAY] Cannot show selection feedback because tray icon is unavailable");
            return;
        }
        if (auto error = icon->set_title(failure ? kFailureMark : kSuccessMark)) {
            log()->warn("[TRAY] Failed to show selection feedback title: {}", *error);
        }
    }
    try {
        framework::background_threads().start("snipdock-tray-selection-feedback", [state, generation] {
            std::this_thread::sleep_for(std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000));
            auto current = icon_copy(*state);
            if (!current) return;
            std::lock_guard lock(state->feedback_mutex);
            if (state->feedback_generation != generation) return;
            if (auto error = current->set_title("")) log()->warn("[TRAY] Failed to clear selection feedback title: {}", *error);
        });
    } catch (const std::system_error& e) {
        log()->warn("[TRAY] Failed to start selection feedback cleanup worker: {}", e.what());
    }
}

}  // namespace snipdock::tray
