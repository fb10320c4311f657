#pragma once
// The tray's language, its menu state and capture feedback. Drawing the icon
// and its menu belongs to a tray backend that start-up installs (the indicator
// backend, `tray_indicator`); when it cannot build the icon the application
// runs without one (relabelling then only changes the stored items and the
// language, and feedback logs the missing icon).
//
// Every change of a title or a menu text is made on the event loop: a thread
// other than the loop queues it there and waits, and holds none of the
// TrayMenuState locks while it waits, so the loop never blocks on a waiter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/main_thread.hpp"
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

// A menu item whose text can change. Called on the event loop only.
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual framework::Outcome<void> set_text(const std::string& text) = 0;
};

// The icon itself; the title is the short feedback mark next to it. Called on
// the event loop only.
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

// Builds one tray, step by step, on the event loop. Each step's failure is the
// backend's own reason; setup_tray_icon says which step it was.
class TrayBuilder {
public:
    virtual ~TrayBuilder() = default;
    virtual framework::Outcome<std::shared_ptr<MenuItem>> create_item(const std::string& id,
                                                                      const std::string& label) = 0;
    // The menu of the items created so far, in the order they were created.
    virtual framework::Outcome<void> build_menu() = 0;
    virtual framework::Outcome<void> load_icon(std::string_view png) = 0;
    // The icon with the loaded image and the built menu; a click on an item
    // reaches `on_menu_event` with the item's id, on the event loop.
    virtual framework::Outcome<std::shared_ptr<TrayIcon>> create_icon(
        std::function<void(const std::string& item_id)> on_menu_event) = 0;
};

// Managed by start-up: where setup_tray_icon gets its builder.
struct TrayBackend {
    std::function<std::unique_ptr<TrayBuilder>(framework::App& app)> builder;
};

// The tray icon image carried in the executable: 22x22 RGBA PNG, a black
// clipboard outline on a transparent background.
std::string_view builtin_icon_png();

// Creates the tray in `state` with the items labelled for `language`; the
// items stay stored when a later step fails. Fails with the text the setup
// step reports.
framework::Outcome<void> setup_tray_icon(TrayMenuState& state, AppLanguage language, TrayBuilder& builder,
                                         std::function<void(const std::string& item_id)> on_menu_event);
framework::Outcome<void> setup_tray_icon(framework::App& app);
void on_menu_event(framework::App& app, const std::string& item_id);

// The IPC command `update_tray_language`, on the event loop; `state` is null
// without a tray.
framework::Outcome<void> update_tray_language(TrayMenuState* state, TrayLanguage& current, const std::string& code);
// The same from any thread.
framework::Outcome<void> update_tray_language(framework::App& app, const std::string& code);

inline constexpr const char* kSuccessMark = "\u2713";
inline constexpr const char* kFailureMark = "\u2013";
// How long a feedback mark stays in the title.
inline constexpr std::chrono::nanoseconds kFeedbackDuration = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// How capture feedback reaches the event loop and starts its clearing worker.
struct FeedbackThreads {
    framework::MainPoster post;
    // How long a thread other than the loop waits for a title change.
    std::chrono::milliseconds wait{1000};
    // Starts a detached worker; throws std::system_error when it cannot.
    std::function<void(std::string_view name, std::function<void()> fn)> start;
    std::function<void(std::chrono::nanoseconds)> sleep;
};
FeedbackThreads feedback_threads(framework::App& app);

void show_selection_capture_feedback(const std::shared_ptr<TrayMenuState>& state, bool failure,
                                     const FeedbackThreads& threads);
void show_selection_capture_feedback_native(framework::App& app, bool failure);

}  // namespace snipdock::tray
