#include "runtime.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app_lifecycle.hpp"
#include "clipboard_commands.hpp"
#include "deep_links.hpp"
#include "desktop_window.hpp"
#include "framework/application.hpp"
#include "framework/window.hpp"
#include "log_target.hpp"
#include "native_commands.hpp"
#include "settings.hpp"
#include "telemetry.hpp"
#include "tray.hpp"

#if SNIPDOCK_HAVE_MANIFEST
#include "manifest/context.hpp"
#else
#include "framework/directory_assets.hpp"
#endif
#if SNIPDOCK_HAVE_PLUGIN_APP
#include "plugins/app/app.hpp"
#endif
#if SNIPDOCK_HAVE_PLUGIN_OS
#include "plugins/os/os.hpp"
#endif
#if SNIPDOCK_HAVE_PLUGIN_STORE
#include "plugins/store/store.hpp"
#endif
#if SNIPDOCK_HAVE_PLUGIN_OPENER
#include "plugins/opener/opener.hpp"
#endif
#if SNIPDOCK_HAVE_PLUGIN_AUTOSTART
#include "plugins/autostart/autostart.hpp"
#endif

namespace snipdock::runtime {

namespace {
auto log() { return logging::target("snipdock_lib::runtime"); }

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

framework::Context build_application_context() {
#if SNIPDOCK_HAVE_MANIFEST
    return manifest::create_context_on_dedicated_thread();
#else
    framework::Context ctx;
    ctx.package = {"SnipDock", SNIPDOCK_VERSION, "dev.snipdock.app"};
    framework::WindowConfig main;
    main.label = "main";
    main.title = "SnipDock";
    main.width = 420;
    main.height = 640;
    main.decorations = false;
    main.transparent = true;
    main.visible = false;
    ctx.windows.push_back(main);
    ctx.assets = std::make_shared<framework::DirectoryAssets>(SNIPDOCK_CLIENT_DIST);
    ctx.permissions = std::make_shared<framework::StaticPermissions>("main", std::set<std::string>{});
    return ctx;
#endif
}

// Facilities in the order they are initialised and see run events.
void register_facilities([[maybe_unused]] framework::Builder& builder) {
    // 1 single-instance guard: registered here once it exists.
#if SNIPDOCK_HAVE_PLUGIN_OS
    builder.plugin(plugins::os::make_plugin());
#endif
#if SNIPDOCK_HAVE_PLUGIN_STORE
    builder.plugin(plugins::store::make_plugin());
#endif
    // 4 clipboard-manager
    // 5 opener: needs the allow-list of the application description.
    // 6 dialog
    // 7 deep-link, 8 updater
    // 9 log
#if SNIPDOCK_HAVE_PLUGIN_AUTOSTART
    builder.plugin(plugins::autostart::make_plugin({{"--snipdock-autostart"}, std::nullopt, std::nullopt, std::nullopt}));
#endif
    // 11 window-state, 12 global-shortcut
#if SNIPDOCK_HAVE_PLUGIN_APP
    builder.plugin(plugins::app::make_plugin());
#endif
}

// Each load of the main webview's page renews the deep-link generation at its
// start, so a page being replaced can no longer take links meant for the next.
void watch_main_page_loads(framework::App& app) {
    framework::Window* main = desktop_window::main_window(app);
    if (!main) return;
    g_signal_connect(main->webview(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                         if (ev == WEBKIT_LOAD_STARTED) deep_links::on_main_page_load_started();
                     }),
                     nullptr);
}

void keep_main_window_hidden(framework::App& app) {
    framework::Window* window = desktop_window::main_window(app);
    if (!window) {
        log()->error("[STARTUP] CRITICAL: Main window not found!");
        return;
    }
    log()->info("[STARTUP] Main window found - checking visibility...");
    auto visible = desktop_window::is_visible(app, *window);
    if (auto* error = std::get_if<std::string>(&visible)) {
        log()->error("[STARTUP] Failed to check window visibility: {}", *error);
    } else {
        log()->info("[STARTUP] Window visibility status: {}", std::get<bool>(visible));
    }
    if (auto error = desktop_window::set_always_on_top(app, *window, false)) {
        log()->error("[WINDOW] Failed to clear always_on_top during hidden startup: {}", *error);
    }
    if (auto error = desktop_window::hide(app, *window)) {
        log()->error("[WINDOW] Failed to keep window hidden during startup: {}", *error);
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
    if (auto error = tray::setup_tray_icon(app)) {
        telemetry::capture_native_error("Tray setup failed during startup", *error);
        log()->warn("[TRAY] Continuing startup without a tray icon");
    }
    log()->info("[STARTUP] Desktop tray setup completed; waiting for renderer before shortcuts and clipboard polling");
    log()->info("[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ===");
    log()->info("[STARTUP] Native shell is ready; renderer will start shortcuts and clipboard polling");

    clipboard_commands::manage_polling_state(app);
    // Start-up deep links and the open-URL subscription arrive with the
    // deep-link facility.
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
    if (const auto* focus = std::get_if<framework::WindowFocusChanged>(&event)) {
        desktop_window::on_focus_changed(app, *focus);
        return;
    }
    app_lifecycle::on_run_event(app, event);
}
}  // namespace

std::filesystem::path store_file_path(framework::App& app) {
    const std::string& id = app.context().package.identifier;
#if SNIPDOCK_HAVE_PLUGIN_STORE
    return plugins::store::store_directory(id) / plugins::store::kStoreFileName;
#else
    const char* base = g_get_user_data_dir();
    return std::filesystem::path(base ? base : "") / id / "app-store.json";
#endif
}

int run(int argc, char** argv, RunOptions options) {
    // Held for the life of the process: reports stay possible until the end.
    [[maybe_unused]] auto sentry_guard = telemetry::init_sentry_guard();
    gtk_init(&argc, &argv);
    try {
        framework::Builder builder;
        register_facilities(builder);
        for (auto& p : options.extra_plugins) builder.plugin(p);
        builder.invoke_handler(native_commands::handle_invocation);
        builder.setup(setup_step);
        builder.on_run_event(on_run_event);
        framework::Context context = build_application_context();
        if (!options.extra_grants.empty()) {
            context.permissions = std::make_shared<CompositePermissions>(
                context.permissions, std::make_shared<framework::StaticPermissions>("main", options.extra_grants));
        }
        std::unique_ptr<framework::App> app;
        try {
            app = builder.build(std::move(context));
        } catch (const std::exception& e) {
            telemetry::capture_native_error("Failed to build the SnipDock application", e.what());
            std::fprintf(stderr, "SnipDock failed to run: %s\n", e.what());
            return 101;
        }
        app_lifecycle::install_exit_signal_handlers(*app);
        int code = app->run();
        return code;
    } catch (const std::exception& e) {
        telemetry::capture_native_error("Failed to build the SnipDock application", e.what());
        std::fprintf(stderr, "SnipDock failed to run: %s\n", e.what());
        return 101;
    }
}

}  // namespace snipdock::runtime
