#include "src/tray.hpp"

#include <chrono>
#include <thread>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "src/app_lifecycle.hpp"
#include "src/desktop_window.hpp"
#include "src/log_target.hpp"

namespace snipdock::tray {

namespace {
auto log() { return logging::target("snipdock_lib::tray"); }

using framework::Failure;
using framework::Outcome;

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

Outcome<void> setup_tray_icon(framework::App& app) {
    auto state = app.try_state<TrayMenuState>();
    if (!state) return Failure{"Failed to create tray icon: tray state is unavailable"};
    auto backend = app.try_state<TrayBackend>();
    if (!backend || !backend->build) return Failure{"Failed to create tray icon: no tray backend is available"};
    framework::App* handle = &app;
    TrayParts parts;
    try {
        parts = backend->build(app, app.state<TrayLanguage>()->get(),
                               [handle](const std::string& id) { on_menu_event(*handle, id); });
    } catch (const std::exception& e) {
        return Failure{e.what()};
    }
    {
        std::lock_guard lock(state->show_hide_mutex);
        state->show_hide = parts.show_hide;
    }
    {
        std::lock_guard lock(state->quit_mutex);
        state->quit = parts.quit;
    }
    if (!parts.icon) return Failure{"Failed to create tray icon: the tray backend built no icon"};
    {
        std::lock_guard lock(state->icon_mutex);
        state->icon = parts.icon;
    }
    log()->info("[TRAY] Tray icon created");
    return framework::success();
}

void on_menu_event(framework::App& app, const std::string& item_id) {
    if (item_id == "quit") {
        if (auto quit = app_lifecycle::tray_quit_app(app); !quit.ok()) {
            log()->error("[TRAY] Failed to quit app: {}", quit.error());
        }
    } else if (item_id == "show_hide") {
        auto* window = desktop_window::main_window(app);
        if (!window) {
            log()->error("[TRAY] Failed to get main window for show_hide");
            return;
        }
        desktop_window::handle_window_visibility_if_native_open(app, *window);
    }
}

Outcome<void> update_tray_language(TrayMenuState* state, TrayLanguage& current, const std::string& code) {
    AppLanguage language = language_from_code(code);
    if (language == current.get()) return framework::success();
    if (state) {
        {
            std::lock_guard lock(state->show_hide_mutex);
            if (state->show_hide) {
                if (auto relabelled = state->show_hide->set_text(show_hide_label(language)); !relabelled.ok()) {
                    return Failure{"Failed to update show/hide tray label: " + relabelled.error()};
                }
            }
        }
        {
            std::lock_guard lock(state->quit_mutex);
            if (state->quit) {
                if (auto relabelled = state->quit->set_text(quit_label(language)); !relabelled.ok()) {
                    return Failure{"Failed to update quit tray label: " + relabelled.error()};
                }
            }
        }
    }
    log()->info("[TRAY] Updated tray language to {}", debug_name(language));
    current.set(language);
    return framework::success();
}

Outcome<void> update_tray_language(framework::App& app, const std::string& code) {
    auto state = app.try_state<TrayMenuState>();
    return update_tray_language(state.get(), *app.state<TrayLanguage>(), code);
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
        if (auto shown = icon->set_title(failure ? kFailureMark : kSuccessMark); !shown.ok()) {
            log()->warn("[TRAY] Failed to show selection feedback title: {}", shown.error());
        }
    }
    try {
        framework::background_threads().start("snipdock-tray-selection-feedback", [state, generation] {
            std::this_thread::sleep_for(std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000));
            auto current = icon_copy(*state);
            if (!current) return;
            std::lock_guard lock(state->feedback_mutex);
            if (state->feedback_generation != generation) return;
            if (auto cleared = current->set_title(""); !cleared.ok()) {
                log()->warn("[TRAY] Failed to clear selection feedback title: {}", cleared.error());
            }
        });
    } catch (const std::system_error& e) {
        log()->warn("[TRAY] Failed to start selection feedback cleanup worker: {}", e.what());
    }
}

}  // namespace snipdock::tray
