#pragma once
// The tray's language, its menu state and capture feedback. Drawing the icon
// and its menu belongs to a tray backend that start-up installs; without one
// the application runs without a tray icon (relabelling then only changes the
// stored language, and feedback logs the missing icon).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/outcome.hpp"
#include "src/locked_value.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::tray {

enum class AppLanguage : std::uint8_t { En, Es, Pt };

// Exactly "es" and "pt" select those languages; everything else is English.
AppLanguage language_from_code(const std::string& code);
const char* debug_name(AppLanguage language);
const char* show_hide_label(AppLanguage language);
const char* quit_label(AppLanguage language);

// Managed state: the language the tray's labels are in (English at first).
struct TrayLanguage : LockedValue<AppLanguage> {
    TrayLanguage() : LockedValue(AppLanguage::En) {}
};

// A menu item whose text can change.
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual framework::Outcome<void> set_text(const std::string& text) = 0;
};

// The icon itself; the title is the short feedback mark next to it. set_title
// may be called from any thread and must not wait for the event loop (it is
// called with the feedback lock held).
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual framework::Outcome<void> set_title(const std::string& title) = 0;
};

// Managed state: the tray's parts, each behind its own lock, and the
// generation of the newest capture feedback.
struct TrayMenuState {
    std::mutex icon_mutex;
    std::shared_ptr<TrayIcon> icon;
    std::mutex show_hide_mutex;
    std::shared_ptr<MenuItem> show_hide;
    std::mutex quit_mutex;
    std::shared_ptr<MenuItem> quit;
    std::mutex feedback_mutex;
    std::uint64_t feedback_generation = 0;
};

// What a tray backend builds: the two items and the icon with its menu, whose
// clicks come back as item ids ("show_hide", "quit").
struct TrayParts {
    std::shared_ptr<MenuItem> show_hide;
    std::shared_ptr<MenuItem> quit;
    std::shared_ptr<TrayIcon> icon;
};
// Managed at start-up by the tray backend, when one exists.
struct TrayBackend {
    std::function<TrayParts(framework::App& app, AppLanguage language,
                            std::function<void(const std::string& item_id)> on_menu_event)>
        build;
};

// Creates the tray; fails with the error text the setup step reports.
framework::Outcome<void> setup_tray_icon(framework::App& app);
void on_menu_event(framework::App& app, const std::string& item_id);

// The IPC command `update_tray_language`; `state` is null without a tray.
framework::Outcome<void> update_tray_language(TrayMenuState* state, TrayLanguage& current, const std::string& code);
framework::Outcome<void> update_tray_language(framework::App& app, const std::string& code);

inline constexpr const char* kSuccessMark = "\u2713";
inline constexpr const char* kFailureMark = "\u2013";
void show_selection_capture_feedback_native(framework::App& app, bool failure);

}  // namespace snipdock::tray
