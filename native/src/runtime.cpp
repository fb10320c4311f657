#include "runtime.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "framework/application.hpp"
#include "framework/directory_assets.hpp"

namespace snipdock::runtime {

namespace {
framework::Context make_context(const RunOptions& options) {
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
    ctx.permissions = std::make_shared<framework::StaticPermissions>("main", options.extra_grants);
    return ctx;
}
}  // namespace

int run(int argc, char** argv, RunOptions options) {
    gtk_init(&argc, &argv);
    spdlog::info("[STARTUP] SnipDock {} starting", SNIPDOCK_VERSION);
    try {
        framework::Builder builder;
        for (auto& p : options.extra_plugins) builder.plugin(p);
        auto app = builder.build(make_context(options));
        return app->run();
    } catch (const std::exception& e) {
        spdlog::error("[STARTUP] {}", e.what());
        return 1;
    }
}

}  // namespace snipdock::runtime
