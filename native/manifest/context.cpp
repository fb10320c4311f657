/*
 * Assembles the framework context from a description and an asset table, and works out which
 * package form the executable ships in. The explicit overload of the builder does the assembly;
 * the one without arguments feeds it the generated constants. The dedicated-thread wrapper runs a
 * builder on a large stack and passes the outcome back through a job record on the caller's stack,
 * which is read only after the join. A failure there ends the process, so the caller gets either a
 * complete context or no return at all.
 */
#include "manifest/context.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace snipdock::manifest {

// C linkage makes this name match the unmangled symbol that the generated source defines, even
// though the declaration sits inside a namespace.
extern "C" BundleMarker snipdock_bundle_marker;

namespace {

// Rounds to the nearest integer with halves away from zero, so 799.5 becomes 800 where a bare cast
// would give 799.
int pixels(double v) { return static_cast<int>(std::lround(v)); }

framework::WindowConfig window_config(const WindowSettings& w) {
    framework::WindowConfig c;
    c.label = w.label;
    c.title = w.title;
    c.width = pixels(w.width);
    c.height = pixels(w.height);
    if (w.min_width) c.min_width = pixels(*w.min_width);
    if (w.min_height) c.min_height = pixels(*w.min_height);
    c.resizable = w.resizable;
    c.decorations = w.decorations;
    c.transparent = w.transparent;
    c.visible = w.visible;
    c.always_on_top = w.always_on_top;
    c.skip_taskbar = w.skip_taskbar;
    c.center = w.center;
    c.focus = w.focus;
    c.focusable = w.focusable;
    c.shadow = w.shadow;
    c.maximizable = w.maximizable;
    c.minimizable = w.minimizable;
    c.closable = w.closable;
    // The result starts with a slash in every case: "" becomes "/", "a.html" becomes "/a.html" and
    // "/a.html" stays. Testing empty() first keeps front() off an empty string.
    c.url = w.page.empty() || w.page.front() != '/' ? "/" + w.page : w.page;
    return c;
}

[[noreturn]] void die(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    // _Exit need not write out buffered streams, so they are flushed here first.
    std::fflush(nullptr);
    // Other threads (crash reporting, logging) may already run: leave without
    // running static destructors under their feet.
    std::_Exit(101);
}

struct ContextJob {
    const std::function<framework::Context()>* builder;
    std::optional<framework::Context> result;
    std::string failure;
    bool failed = false;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Linux keeps 15 bytes of a thread name; the full name goes to the logs.
    std::string name(kContextThreadName);
    // The call refuses a name longer than 15 bytes instead of shortening it, so the cut is made
    // here and the thread shows up as "generated deskt".
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // An exception leaving a thread's start function would terminate the process before the
    // creator could report it, so it is turned into a flag and a message.
    try {
        job->result.emplace((*job->builder)());
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown exception";
    }
    return nullptr;
}

}  // namespace

framework::Json facility_settings(const Description& d) {
    // Starting from an explicit array keeps an empty endpoint list as [] rather than null.
    framework::Json endpoints = framework::Json::array();
    for (const auto& e : d.updater.endpoints) endpoints.push_back(e.text);
    return framework::Json{
        {"deep-link", {{"schemes", d.deep_link_schemes}}},
        {"updater",
         {{"endpoints", endpoints},
          {"signing_key", d.updater.signing_key},
          {"windows_install_mode", d.updater.windows_install_mode}}},
    };
}

framework::Context build_application_context(const Description& description, const AssetTable& table) {
    framework::Context ctx;
    ctx.package.product_name = description.package.product_name;
    ctx.package.version = description.package.version_text;
    ctx.package.identifier = description.identifier;
    // The page globals the web client reads (client/src/hosts/native-bridge.ts).
    ctx.bridge.global_prefix = "SNIPDOCK";
    for (const auto& w : description.windows)
        if (w.create) ctx.windows.push_back(window_config(w));
    // The provider keeps a reference to `table`, not a copy, so the table must outlive the context
    // and everyone sharing its assets.
    ctx.assets = std::make_shared<EmbeddedAssets>(table, active_policy(description));
    ctx.permissions = std::make_shared<PermissionTable>(description.permissions);
    ctx.default_window_icon = default_window_icon();
    ctx.bundle_type = bundle_type();
    ctx.plugins = facility_settings(description);
    return ctx;
}

framework::Context build_application_context() {
    return build_application_context(generated_description(), embedded_asset_table());
}

framework::Context create_context_on_dedicated_thread(const std::function<framework::Context()>& builder) {
    ContextJob job{&builder, std::nullopt, {}, false};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) die(kThreadPanicMessage);
    pthread_t thread;
    bool created = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                   pthread_create(&thread, &attr, &run_context_job, &job) == 0;
    // The attributes are needed only until pthread_create returns, so they are released on both
    // paths before the outcome is checked.
    pthread_attr_destroy(&attr);
    if (!created) die(kThreadPanicMessage);
    // The worker uses `job` and `builder` by address, so this function must not return before the
    // join, which also makes the worker's writes visible here.
    pthread_join(thread, nullptr);
    if (job.failed || !job.result) {
        std::fprintf(stderr, "%s: %s\n", kContextThreadName, job.failure.c_str());
        die(kContextPanicMessage);
    }
    return std::move(*job.result);
}

std::optional<std::string> bundle_type(const BundleMarker& marker) {
    // Length and pointer are checked before the text is touched. {"NSS", 3} gives "nsis"; a
    // lowercase "deb" matches nothing, as the comparison is exact.
    if (marker.length != 3 || !marker.text) return std::nullopt;
    std::string_view m(marker.text, marker.length);
    if (m == "DEB") return "deb";
    if (m == "RPM") return "rpm";
    if (m == "APP") return "appimage";
    if (m == "MSI") return "msi";
    if (m == "NSS") return "nsis";
    return std::nullopt;
}

std::optional<std::string> bundle_type() {
    // Read through a volatile view: the record is patched after linking, so the
    // compiler must not fold the value it saw at build time.
    const volatile BundleMarker& live = snipdock_bundle_marker;
    // Copied member by member because the implicit copy constructor does not accept a volatile
    // source.
    BundleMarker copy{live.text, live.length};
    return bundle_type(copy);
}

}  // namespace snipdock::manifest
