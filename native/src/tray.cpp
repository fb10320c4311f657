/*
 * Creates the tray through a builder taken from managed state, routes clicks on its two items,
 * relabels them when the language changes and shows a short mark in the icon's title after a
 * selection capture. Setup fills TrayMenuState, and the relabelling and feedback paths later take
 * their items and icon from there, skipping what is still null. Relabelling and feedback started
 * with an App go to the event loop through loop_poster and wait for the result. The overloads with
 * plain parameters hold the logic and need no App.
 */
#include "src/tray.hpp"

#include <chrono>
#include <thread>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "framework/main_thread.hpp"
#include "src/app_lifecycle.hpp"
#include "src/desktop_window.hpp"
#include "src/log_target.hpp"

namespace snipdock::tray {

namespace {
auto log() { return logging::target("snipdock_lib::tray"); }

using framework::Failure;
using framework::Outcome;

// The pointer is copied under the lock, so callers use the icon without holding icon_mutex and it
// stays alive even if the state's pointer is replaced meanwhile. Null until setup has stored an
// icon.
std::shared_ptr<TrayIcon> icon_copy(TrayMenuState& state) {
    std::lock_guard lock(state.icon_mutex);
    return state.icon;
}

// How long a thread other than the event loop waits for a tray change.
constexpr std::chrono::milliseconds kLoopWait{1000};

// Refuses once the application has ended, so a late worker does not wait
// for a loop that will never run its job.
framework::MainPoster loop_poster(framework::App& app) {
    // The poster keeps its own handle on the lifetime but only a reference to the app, so the app
    // may be touched only inside with_live_app.
    auto lifetime = app.state<desktop_window::AppLifetime>();
    return [&app, lifetime](std::function<void()> job) {
        return lifetime->with_live_app([&] { app.run_on_main(std::move(job)); });
    };
}
}  // namespace

// The comparison is exact: "es" gives Es, while "ES", "es-MX" and an empty code all end as En.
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

// Spanish and Portuguese share one wording, so only English is tested. A language added to the
// enum would get "Mostrar/Ocultar" here but the English text from quit_label, so both need a look.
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

namespace {
// Drawn for the tray at the size indicator hosts ask for: a black clipboard
// outline, antialiased, on a transparent background.
constexpr unsigned char kIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x16, 0x08, 0x06, 0x00, 0x00, 0x00, 0xc4, 0xb4, 0x6c,
    0x3b, 0x00, 0x00, 0x00, 0x66, 0x49, 0x44, 0x41, 0x54, 0x38, 0xcb, 0x63, 0x60, 0x18, 0x20, 0xc0,
    0xc8, 0xc0, 0xc0, 0xd0, 0xc7, 0xc0, 0xc0, 0xf0, 0x1f, 0x0b, 0xee, 0x83, 0xca, 0x93, 0x05, 0x6c,
    0x71, 0x18, 0x0a, 0xc3, 0x36, 0xa4, 0x1a, 0x98, 0x46, 0xc0, 0x40, 0x74, 0x9c, 0x46, 0x0b, 0x43,
    0x89, 0x36, 0x1c, 0xa6, 0x50, 0x10, 0xea, 0x55, 0x7c, 0x86, 0xd9, 0x42, 0xd5, 0xc1, 0xf8, 0x44,
    0x19, 0xcc, 0x48, 0x64, 0xe4, 0x31, 0x92, 0x63, 0x30, 0x31, 0x00, 0xab, 0xc1, 0x4c, 0x44, 0x6a,
    0x26, 0x19, 0x8c, 0x1a, 0x3c, 0x6a, 0xf0, 0xa8, 0xc1, 0x83, 0xcd, 0x60, 0x01, 0x22, 0xcd, 0x20,
    0x56, 0x1d, 0xed, 0xca, 0x63, 0x72, 0x0c, 0xc7, 0x30, 0x14, 0x00, 0x77, 0x3f, 0x5a, 0x69, 0x17,
    0x00, 0xae, 0xa9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
};
}  // namespace

// The size has to be passed explicitly: the array's ninth byte is zero, so a view built from the
// pointer alone would end after eight bytes. The view refers to static data and stays valid for
// the whole run.
std::string_view builtin_icon_png() { return {reinterpret_cast<const char*>(kIconPng), sizeof kIconPng}; }

Outcome<void> setup_tray_icon(TrayMenuState& state, AppLanguage language, TrayBuilder& builder,
                              std::function<void(const std::string& item_id)> on_event) {
    // These ids are the strings on_menu_event compares against, so both places change together.
    // Show/hide is created first and therefore sits above quit in the menu.
    auto show_hide = builder.create_item("show_hide", show_hide_label(language));
    if (!show_hide.ok()) return Failure{"Failed to create show/hide tray menu item: " + show_hide.error()};
    auto quit = builder.create_item("quit", quit_label(language));
    if (!quit.ok()) return Failure{"Failed to create quit tray menu item: " + quit.error()};
    {
        // Each lock covers a single assignment and is released before the next is taken. No code
        // here holds two of the state's mutexes at once, so there is no lock order to keep.
        std::lock_guard lock(state.show_hide_mutex);
        state.show_hide = show_hide.value();
    }
    {
        std::lock_guard lock(state.quit_mutex);
        state.quit = quit.value();
    }
    // The menu and the image must be ready before create_icon, which joins them. The first failure
    // returns at once, leaving state.icon as it was, null on a first setup.
    if (auto menu = builder.build_menu(); !menu.ok()) return Failure{"Failed to build tray menu: " + menu.error()};
    if (auto image = builder.load_icon(builtin_icon_png()); !image.ok()) {
        return Failure{"Failed to load tray icon: " + image.error()};
    }
    auto icon = builder.create_icon(std::move(on_event));
    if (!icon.ok()) return Failure{"Failed to create tray icon: " + icon.error()};
    {
        std::lock_guard lock(state.icon_mutex);
        state.icon = icon.value();
    }
    log()->info("[TRAY] Tray icon created");
    return framework::success();
}

Outcome<void> setup_tray_icon(framework::App& app) {
    auto state = app.try_state<TrayMenuState>();
    if (!state) return Failure{"Failed to create tray icon: tray state is unavailable"};
    auto backend = app.try_state<TrayBackend>();
    // An empty function is refused along with a missing backend, because calling it would throw
    // std::bad_function_call.
    if (!backend || !backend->builder) return Failure{"Failed to create tray icon: no tray backend is available"};
    std::unique_ptr<TrayBuilder> builder = backend->builder(app);
    // The click handler keeps this plain pointer, so the app has to outlive the menu that can call
    // it. The builder is destroyed when this function returns; anything the tray needs later must
    // be owned by the icon or the items.
    framework::App* handle = &app;
    return setup_tray_icon(*state, app.state<TrayLanguage>()->get(), *builder,
                           [handle](const std::string& id) { on_menu_event(*handle, id); });
}

// A click has no caller to hand an error to, so failures are only logged. An id other than the two
// is ignored.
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

// The new language is stored only after both labels were set. If, going from En to Es, show/hide
// is relabelled but quit fails, the language stays En, so a second "es" passes the equality test
// and sets both again.
Outcome<void> update_tray_language(TrayMenuState* state, TrayLanguage& current, const std::string& code) {
    AppLanguage language = language_from_code(code);
    // Unknown codes count as English here: with En current, "fr" returns without touching an item
    // or logging.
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
    auto language = app.state<TrayLanguage>();
    // Failure has two layers: the outer result says whether the job was run in time, the inner
    // string carries the relabelling error, and nullopt means success. The job captures copies, so
    // it depends on none of this function's locals if the wait ends first.
    auto relabelled = framework::run_on_main_and_wait<std::optional<std::string>>(
        loop_poster(app),
        [state, language, code]() -> std::optional<std::string> {
            auto done = update_tray_language(state.get(), *language, code);
            if (!done.ok()) return done.error();
            return std::nullopt;
        },
        {kLoopWait, desktop_window::kApplicationEndedError, "the event loop did not relabel the tray in time"});
    if (!relabelled.ok()) return Failure{relabelled.error()};
    if (relabelled.value()) return Failure{*relabelled.value()};
    return framework::success();
}

namespace {
// Sets the title on the event loop unless a newer feedback has taken it over.
// The generation check and the change are one step there, so an older
// worker's clearing can never land on a newer mark; the lock is held only on
// the loop and never across a wait.
Outcome<void> set_title_for_generation(const std::weak_ptr<TrayMenuState>& weak, std::uint64_t generation,
                                       const std::string& title, const FeedbackThreads& threads) {
    auto changed = framework::run_on_main_and_wait<std::optional<std::string>>(
        threads.post,
        [weak, generation, title]() -> std::optional<std::string> {
            // A state that is gone, a missing icon and an outdated generation each return nullopt,
            // so the caller sees success with the title unchanged.
            auto state = weak.lock();
            if (!state) return std::nullopt;
            auto icon = icon_copy(*state);
            if (!icon) return std::nullopt;
            // Say capture 1 shows its mark and capture 2 raises the counter to 2 before the first
            // worker wakes. Clearing for 1 finds 2 and leaves the title alone; clearing for 2
            // matches and empties it.
            std::lock_guard lock(state->feedback_mutex);
            if (state->feedback_generation != generation) return std::nullopt;
            auto set = icon->set_title(title);
            if (!set.ok()) return set.error();
            return std::nullopt;
        },
        {threads.wait, desktop_window::kApplicationEndedError, "the event loop did not change the tray title in time"});
    if (!changed.ok()) return Failure{changed.error()};
    if (changed.value()) return Failure{*changed.value()};
    return framework::success();
}
}  // namespace

void show_selection_capture_feedback(const std::shared_ptr<TrayMenuState>& state, bool failure,
                                     const FeedbackThreads& threads) {
    const bool has_icon = icon_copy(*state) != nullptr;
    std::uint64_t generation = 0;
    {
        // Raising and reading the counter under one lock gives concurrent captures different
        // numbers. The lock must be released before the wait below, since the job on the loop
        // takes the same mutex and would be stuck until the wait ran out.
        std::lock_guard lock(state->feedback_mutex);
        generation = ++state->feedback_generation;
    }
    if (!has_icon) {
        log()->warn("[TRAY] Cannot show selection feedback because tray icon is unavailable");
        return;
    }
    std::weak_ptr<TrayMenuState> weak = state;
    // A failure is logged without returning: the worker below still starts and blanks the title if
    // this generation is the newest.
    if (auto shown = set_title_for_generation(weak, generation, failure ? kFailureMark : kSuccessMark, threads);
        !shown.ok()) {
        log()->warn("[TRAY] Failed to show selection feedback title: {}", shown.error());
    }
    try {
        // The worker sleeps 1.5 seconds holding only a weak pointer, so it does not keep the tray
        // state alive. It copies `threads` because the caller's object may be gone by then.
        threads.start("snipdock-tray-selection-feedback", [weak, generation, threads] {
            threads.sleep(kFeedbackDuration);
            if (auto cleared = set_title_for_generation(weak, generation, "", threads); !cleared.ok()) {
                log()->warn("[TRAY] Failed to clear selection feedback title: {}", cleared.error());
            }
        });
    } catch (const std::system_error& e) {
        // The exception ends here so that the capture is not disturbed. With no worker, the mark
        // stays until a later feedback replaces or clears it.
        log()->warn("[TRAY] Failed to start selection feedback cleanup worker: {}", e.what());
    }
}

FeedbackThreads feedback_threads(framework::App& app) {
    FeedbackThreads threads;
    threads.post = loop_poster(app);
    threads.wait = kLoopWait;
    threads.start = [](std::string_view name, std::function<void()> fn) {
        framework::background_threads().start(name, std::move(fn));
    };
    // Called on the worker, so this blocks that thread and not the event loop.
    threads.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return threads;
}

void show_selection_capture_feedback_native(framework::App& app, bool failure) {
    auto state = app.try_state<TrayMenuState>();
    if (!state) {
        log()->warn("[TRAY] Cannot show selection feedback because tray state is unavailable");
        return;
    }
    show_selection_capture_feedback(state, failure, feedback_threads(app));
}

}  // namespace snipdock::tray
