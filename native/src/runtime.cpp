#include "src/runtime.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "framework/window.hpp"
#include "manifest/context.hpp"
#include "manifest/permission_table.hpp"
#include "plugins/app/app.hpp"
#include "plugins/autostart/autostart.hpp"
#include "plugins/clipboard-manager/plugin.hpp"
#include "plugins/deep-link/deep_link.hpp"
#include "plugins/dialog/dialog.hpp"
#include "plugins/global-shortcut/global_shortcut.hpp"
#include "plugins/image/image.hpp"
#include "plugins/log/log.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/os/os.hpp"
#include "plugins/single-instance/single_instance.hpp"
#include "plugins/store/store.hpp"
#include "plugins/updater/updater.hpp"
#include "plugins/window-state/window_state.hpp"
#include "plugins/window/window.hpp"
#include "src/app_lifecycle.hpp"
#include "src/capture_lifecycle.hpp"
#include "src/clipboard_poller.hpp"
#include "src/clipboard_tracking.hpp"
#include "src/deep_links.hpp"
#include "src/desktop_window.hpp"
#include "src/launch_refusal.hpp"
#include "src/log_target.hpp"
#include "src/native_commands.hpp"
#include "src/settings.hpp"
#include "src/shortcuts.hpp"
#include "src/telemetry.hpp"
#include "src/tray.hpp"
#include "src/tray_indicator.hpp"
#include "src/x11_clipboard.hpp"

namespace snipdock::runtime {

namespace {
auto log() { return logging::target("snipdock_lib::runtime"); }

// Quitting must end the process promptly whatever is running: each service
// gets this long to stop once the exit is under way. A clipboard read in
// flight keeps its own 500 ms deadline, so the poller fits well inside it.
constexpr std::chrono::milliseconds kServiceStopLimit{1500};
// Detached workers (reads, window verification, the 1.5 s tray feedback).
constexpr std::chrono::milliseconds kBackgroundThreadsLimit{3000};

// Facility commands pass the application's own table, and the grants of
// facilities only some builds carry (the test build's probe).
class CompositePermissions final : public framework::PermissionAuthority {
public:
    CompositePermissions(std::shared_ptr<const framework::PermissionAuthority> base,
                         std::shared_ptr<const framework::PermissionAuthority> extra)
        : base_(std::move(base)), extra_(std::move(extra)) {}
    bool allows(std::string_view window, std::string_view plugin, std::string_view command) const override {
        return (base_ && base_->allows(window, plugin, command)) || (extra_ && extra_->allows(window, plugin, command));
    }

private:
    std::shared_ptr<const framework::PermissionAuthority> base_, extra_;
};

// The URL opener's allow-list is the URL scope the description grants the
// main window for "open_url".
struct OpenerScope {
    std::vector<std::string> allow, deny;
};
OpenerScope opener_scope(const framework::Context& context) {
    OpenerScope out;
    auto table = std::dynamic_pointer_cast<const manifest::PermissionTable>(context.permissions);
    if (!table) return out;
    if (const manifest::UrlScope* scope = table->url_scope("main", "opener", "open_url")) {
        out.allow = scope->allow;
        out.deny = scope->deny;
    }
    return out;
}

// Facilities in the order they are initialised and see run events. The
// single-instance guard's claim on the bus was made before any of them (a
// later launch has ended by then); here it starts taking launches.
void register_facilities(framework::Builder& builder, const OpenerScope& scope,
                         std::shared_ptr<plugins::single_instance::Guard> guard, std::vector<std::string> args) {
    builder.plugin(plugins::single_instance::make_plugin(
        std::move(guard), [](framework::App& app, const std::vector<std::string>& launch, const std::string&) {
            deep_links::on_second_launch(app, launch);
        }));
    builder.plugin(plugins::os::make_plugin());
    builder.plugin(plugins::store::make_plugin());
    builder.plugin(plugins::clipboard_manager::make_plugin());
    builder.plugin(plugins::opener::make_plugin(scope.allow, scope.deny));
    builder.plugin(plugins::dialog::make_plugin());
    builder.plugin(plugins::deep_link::make_plugin(std::move(args)));
    // Manifest address and signing key come from the application context.
    builder.plugin(plugins::updater::make_plugin());
    builder.plugin(plugins::log::make_plugin());
    plugins::autostart::Options autostart;
    autostart.extra_args = {"--snipdock-autostart"};
    builder.plugin(plugins::autostart::make_plugin(std::move(autostart)));
    builder.plugin(plugins::window_state::make_plugin());
    // The global keyboard-shortcut service: the handler is installed now, the
    // accelerators are registered when the web client asks.
    auto global_shortcuts = plugins::global_shortcut::make_plugin(
        [](framework::App& app, const shortcuts::Accelerator& accelerator, shortcuts::ShortcutState state) {
            shortcuts::handle_shortcut_event(app, accelerator, state);
        },
        kServiceStopLimit);
    builder.plugin(global_shortcuts);
    builder.manage(std::make_shared<shortcuts::ShortcutService>(shortcuts::ShortcutService{
        [global_shortcuts](const std::string& accelerator) { return global_shortcuts->register_accelerator(accelerator); }}));
    // The framework's own command groups.
    builder.plugin(plugins::app::make_plugin());
    builder.plugin(plugins::window::make_plugin());
    builder.plugin(plugins::image::make_plugin());
}

// The application's own state, shared by its commands, run-event handlers and
// workers through the application rather than through globals.
void manage_application_state(framework::Builder& builder) {
    builder.manage(std::make_shared<app_lifecycle::ExitState>());
    builder.manage(std::make_shared<app_lifecycle::NativeSetupGate>());
    builder.manage(std::make_shared<app_lifecycle::WindowStateSaving>(
        app_lifecycle::WindowStateSaving{plugins::window_state::save_window_state}));
    builder.manage(std::make_shared<capture_lifecycle::CaptureLifecycle>());
    builder.manage(std::make_shared<clipboard_tracking::ClipboardTracking>());
    builder.manage(std::make_shared<deep_links::DeepLinkQueue>());
    builder.manage(std::make_shared<desktop_window::AppLifetime>());
    builder.manage(std::make_shared<desktop_window::WindowActivation>());
    builder.manage(std::make_shared<desktop_window::PasteReturnTarget>());
    builder.manage(std::make_shared<settings::StayOnTop>());
    builder.manage(std::make_shared<shortcuts::ShortcutTriggers>());
    builder.manage(std::make_shared<tray::TrayLanguage>());
    builder.manage(std::make_shared<tray::TrayBackend>(tray_indicator::backend()));
    builder.manage(std::make_shared<x11_clipboard::X11QueryState>());
}

// Each load of the main webview's page renews the deep-link generation at its
// start, so a page being replaced can no longer take links meant for the next.
void watch_main_page_loads(framework::App& app) {
    framework::Window* main = desktop_window::main_window(app);
    if (!main) return;
    // The application holds the queue for as long as the webview exists.
    g_signal_connect(main->webview(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer queue) {
                         if (ev == WEBKIT_LOAD_STARTED) {
                             deep_links::on_main_page_load_started(*static_cast<deep_links::DeepLinkQueue*>(queue));
                         }
                     }),
                     app.state<deep_links::DeepLinkQueue>().get());
}

void keep_main_window_hidden(framework::App& app) {
    framework::Window* window = desktop_window::main_window(app);
    if (!window) {
        log()->error("[STARTUP] CRITICAL: Main window not found!");
        return;
    }
    log()->info("[STARTUP] Main window found - checking visibility...");
    auto visible = desktop_window::is_visible(app, *window);
    if (!visible.ok()) {
        log()->error("[STARTUP] Failed to check window visibility: {}", visible.error());
    } else {
        log()->info("[STARTUP] Window visibility status: {}", visible.value());
    }
    if (auto cleared = desktop_window::set_always_on_top(app, *window, false); !cleared.ok()) {
        log()->error("[WINDOW] Failed to clear always_on_top during hidden startup: {}", cleared.error());
    }
    if (auto hidden = desktop_window::hide(app, *window); !hidden.ok()) {
        log()->error("[WINDOW] Failed to keep window hidden during startup: {}", hidden.error());
    }
    log()->info("[STARTUP] Window kept hidden - ready for tray and shortcuts");
}

void setup_step(framework::App& app) {
    log()->info("[STARTUP] === APP SETUP STARTED ===");
    app.manage(std::make_shared<tray::TrayMenuState>());
    settings::load_settings_at_startup(app);
    keep_main_window_hidden(app);
    watch_main_page_loads(app);

    log()->info("[STARTUP] Setting up tray...");
    if (auto tray_made = tray::setup_tray_icon(app); !tray_made.ok()) {
        telemetry::capture_native_error("Tray setup failed during startup", tray_made.error());
        log()->warn("[TRAY] Continuing startup without a tray icon");
    }
    log()->info("[STARTUP] Desktop tray setup completed; waiting for renderer before shortcuts and clipboard polling");
    log()->info("[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ===");
    log()->info("[STARTUP] Native shell is ready; renderer will start shortcuts and clipboard polling");

    app.manage(std::make_shared<clipboard_poller::PollingState>(2000));
    if (auto* links = dynamic_cast<plugins::deep_link::DeepLinkPlugin*>(app.plugin("deep-link"))) {
        deep_links::deliver_startup_links(app, links->startup_links());
        framework::App* handle = &app;
        links->listen([handle](const std::string& payload) { deep_links::on_open_urls(*handle, payload); });
        log()->info("[DEEP_LINK] Deep link handler initialized");
    }
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
    if (std::holds_alternative<framework::Exit>(event)) {
        desktop_window::mark_application_ended(app);
        clipboard_poller::stop_polling(app, kServiceStopLimit);
        return;
    }
    if (const auto* focus = std::get_if<framework::WindowFocusChanged>(&event)) {
        desktop_window::on_focus_changed(app, *focus);
        return;
    }
    app_lifecycle::on_run_event(app, event);
}
}  // namespace

std::filesystem::path store_file_path(framework::App& app) {
    return plugins::store::store_directory(app.context().package.identifier) / plugins::store::kStoreFileName;
}

int run(int argc, char** argv, RunOptions options) {
    // Held for the life of the process: reports stay possible until the end.
    [[maybe_unused]] auto sentry_guard = telemetry::init_sentry_guard();
    gtk_init(&argc, &argv);
    framework::Context context = manifest::create_context_on_dedicated_thread();
    const std::vector<std::string> args(argv, argv + argc);
    // A launch the test driver makes must never hand itself over: the driver
    // would wait for a browser that has gone.
    auto* automation = framework::automation_support();
    plugins::single_instance::Options guard_options;
    guard_options.name = context.package.identifier;
    guard_options.hand_over = !(automation && automation->controlled_by_automation());
    auto claim = plugins::single_instance::claim(guard_options, args);
    // Handed over: the running instance has this launch's arguments, and
    // nothing of this process (not even its log) has started.
    if (claim.kind == plugins::single_instance::Claim::Kind::HandedOver) return 0;
    plugins::log::init_logging(
        plugins::log::default_logging(context.package.identifier, context.package.product_name));
    if (claim.kind == plugins::single_instance::Claim::Kind::Refused) {
        launch_refusal::tell_user(claim.reason);
        return launch_refusal::kRefusedStatus;
    }
    if (claim.kind == plugins::single_instance::Claim::Kind::Unguarded) {
        log()->warn("[SINGLE_INSTANCE] Running without the single-instance guard: {}", claim.reason);
    }
    // Read from the description's own table, before any wrapping below.
    const OpenerScope scope = opener_scope(context);
    if (!options.extra_grants.empty()) {
        context.permissions = std::make_shared<CompositePermissions>(
            context.permissions, std::make_shared<framework::StaticPermissions>("main", options.extra_grants));
    }
    std::unique_ptr<framework::App> app;
    try {
        framework::Builder builder;
        register_facilities(builder, scope, claim.guard, args);
        manage_application_state(builder);
        for (auto& p : options.extra_plugins) builder.plugin(p);
        builder.invoke_handler(native_commands::handle_invocation);
        builder.setup(setup_step);
        builder.on_run_event(on_run_event);
        app = builder.build(std::move(context));
    } catch (const std::exception& e) {
        telemetry::capture_native_error("Building the SnipDock application failed", e.what());
        std::fprintf(stderr, "SnipDock failed to run: %s\n", e.what());
        return 101;
    }
    app_lifecycle::install_exit_signal_handlers(*app);
    int status = app->run();
    if (!framework::background_threads().wait_idle(kBackgroundThreadsLimit)) {
        // They may still reach into the application: leave it standing for
        // the few moments until the process is gone.
        log()->warn("[APP] {} background threads still running at exit", framework::background_threads().running());
        (void)app.release();
    } else if (app->workers_abandoned()) {
        (void)app.release();
    }
    return status;
}

}  // namespace snipdock::runtime
