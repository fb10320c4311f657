#include "framework/application.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "framework/engine_settings.hpp"
#include "framework/event_queue.hpp"
#include "framework/page_script.hpp"
#include "framework/schemes.hpp"

namespace snipdock::framework {

namespace {
AutomationSupport* g_automation = nullptr;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(request);
            if (is_own_origin_url(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                // Other origins never load inside the app; external links go
                // through the URL opener facility.
                spdlog::warn("[NAVIGATION] refused navigation away from the app origin");
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

using FrameworkCommand = void (*)(App&, Invocation&);

// Commands the framework answers itself, reached as "framework:<name>". The
// page-start script of every window calls them, so they belong to every
// window: they pass the sender check like any request, but no grant governs
// them. start_dragging can only hand the window manager a press the user is
// holding on that very window, which a title bar would honour anyway.
const std::map<std::string_view, FrameworkCommand>& framework_commands() {
    static const std::map<std::string_view, FrameworkCommand> table = {
        {"start_dragging",
         [](App& app, Invocation& inv) {
             Window* w = app.window(inv.window_label);
             if (!w) inv.responder.reject("Failed to get window " + inv.window_label);
             else if (auto error = w->start_dragging()) inv.responder.reject(*error);
             else inv.responder.resolve_null();
         }},
    };
    return table;
}

std::string os_platform_name() {
#if defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}
}  // namespace

void set_automation_support(AutomationSupport* support) { g_automation = support; }
AutomationSupport* automation_support() { return g_automation; }

App::App() : events_(std::make_unique<EventQueue>(*this)) {}

App::~App() {
    // Its threads may still be in a handler: the pool is never torn down under them.
    if (!stop_pool(kWorkerPoolStopLimit)) (void)pool_.release();
    windows_.clear();
    if (main_loop_) g_main_loop_unref(static_cast<GMainLoop*>(main_loop_));
}

Window* App::window(std::string_view label) const {
    for (const auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

std::vector<Window*> App::windows_for_events() const {
    std::vector<Window*> out;
    out.reserve(windows_.size());
    for (const auto& w : windows_) out.push_back(w.get());
    return out;
}

ResourceTable* App::resources(std::string_view label) const {
    // The list of windows is fixed once built, so reading it from workers is safe.
    Window* w = window(label);
    return w ? &w->resources() : nullptr;
}

void App::emit(std::string event, Json payload) {
    events_->push(std::move(event), payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit(std::string event, const OrderedJson& payload) {
    events_->push(std::move(event), payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

void App::run_on_main(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(p);
            try {
                (*f)();
            } catch (const std::exception& e) {
                spdlog::error("[MAIN_LOOP] task failed: {}", e.what());
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

asio::thread_pool& App::pool() {
    std::call_once(pool_once_, [this] {
        unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
        pool_ = std::make_unique<asio::thread_pool>(n);
    });
    return *pool_;
}

bool App::stop_pool(std::chrono::milliseconds limit) {
    if (!pool_ || pool_abandoned_) return !pool_abandoned_;
    // Work still queued when the loop has ended has nobody left to answer,
    // and a service that never finishes (a timer waiting for its next tick)
    // must not keep the process alive: stop, then wait only for what runs,
    // and only so long: a handler stuck in a system call must not hold the
    // quit up either.
    pool_->stop();
    auto joined = std::make_shared<std::promise<void>>();
    auto done = joined->get_future();
    asio::thread_pool* pool = pool_.get();
    std::thread([pool, joined] {
        pool->join();
        joined->set_value();
    }).detach();
    if (done.wait_for(limit) == std::future_status::ready) return true;
    spdlog::warn("[ASYNC] worker pool handlers still running {} ms after the event loop ended", limit.count());
    pool_abandoned_ = true;
    return false;
}

void App::spawn(std::function<void()> fn) {
    asio::post(pool(), [fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            spdlog::error("[ASYNC] task failed: {}", e.what());
        }
    });
}

void App::publish(const RunEvent& event) {
    auto to_plugins = [&] {
        for (const auto& p : plugins_) {
            try {
                p->on_run_event(*this, event);
            } catch (const std::exception& e) {
                spdlog::error("[RUN_EVENT] plugin {} failed: {}", p->name(), e.what());
            }
        }
    };
    auto to_hooks = [&] {
        for (const auto& hook : run_event_hooks_) {
            try {
                hook(*this, event);
            } catch (const std::exception& e) {
                spdlog::error("[RUN_EVENT] handler failed: {}", e.what());
            }
        }
    };
    // Facilities may take a while to stop (threads joined within their
    // limits), and work reaching the application meanwhile would wait on a
    // loop that no longer turns: the application hears the exit first, so it
    // can refuse that work at once.
    if (std::holds_alternative<Exit>(event)) {
        to_hooks();
        to_plugins();
    } else {
        to_plugins();
        to_hooks();
    }
}

void App::request_exit(int code) {
    if (exiting()) return;
    // Observers veto through the event they are handed: keep that very object.
    RunEvent ev = ExitRequested{code};
    publish(ev);
    if (!std::get<ExitRequested>(ev).prevented) exit(code);
}

void App::exit(int code) {
    if (exiting()) return;
    exit_code_ = code;
    publish(Exit{code});
    if (main_loop_) g_main_loop_quit(static_cast<GMainLoop*>(main_loop_));
}

Plugin* App::plugin(std::string_view name) const {
    auto it = plugins_by_name_.find(name);
    return it == plugins_by_name_.end() ? nullptr : it->second.get();
}

bool App::allowed_sender(WebKitWebView* view, const std::string& origin, std::string& label_out) const {
    for (const auto& w : windows_) {
        if (w->webview() != view) continue;
        // Only our own page may call in: the view must show our origin, and the
        // request must come from a document of that origin (an opaque "null"
        // origin, from a sandboxed frame for instance, is refused).
        if (!is_own_origin_url(webkit_web_view_get_uri(view))) return false;
        if (!origin.empty() && origin != kAppOrigin) return false;
        label_out = w->label();
        return true;
    }
    return false;
}

void App::dispatch(Invocation inv) {
    const std::string command = inv.command;
    Responder responder = inv.responder;
    try {
        if (command.rfind(kFrameworkCommandPrefix, 0) == 0) {
            auto it = framework_commands().find(std::string_view(command).substr(kFrameworkCommandPrefix.size()));
            if (it == framework_commands().end()) responder.reject("Command " + command + " not found");
            else it->second(*this, inv);
            return;
        }
        if (command.rfind("plugin:", 0) == 0) {
            std::string rest = command.substr(7);
            auto bar = rest.find('|');
            if (bar == std::string::npos || bar == 0 || bar + 1 == rest.size()) {
                responder.reject("Command " + command + " not found");
                return;
            }
            std::string plugin_name = rest.substr(0, bar);
            std::string plugin_command = rest.substr(bar + 1);
            const auto& perms = context_.permissions;
            if (!perms || !perms->allows(inv.window_label, plugin_name, plugin_command)) {
                responder.reject("Command " + command + " not allowed by ACL");
                return;
            }
            if (plugin_name == "resources" && plugin_command == "close") {
                auto rid = inv.args().get<std::uint32_t>("rid");
                ResourceTable* table = resources(inv.window_label);
                if (!table || !table->close(rid)) {
                    responder.reject("Resource " + std::to_string(rid) + " does not exist");
                    return;
                }
                responder.resolve_null();
                return;
            }
            Plugin* p = plugin(plugin_name);
            if (!p || !p->handle(plugin_command, inv)) responder.reject("Command " + command + " not found");
            return;
        }
        if (!invoke_handler_ || !invoke_handler_(inv)) responder.reject("Command " + command + " not found");
    } catch (const CommandError& e) {
        responder.reject(e.what());
    } catch (const std::exception& e) {
        spdlog::error("[IPC] command {} failed: {}", command, e.what());
        responder.reject(e.what());
    } catch (...) {
        responder.reject("Command " + command + " failed");
    }
}

int App::run() {
    if (exit_code_) return *exit_code_;
    auto* loop = g_main_loop_new(nullptr, FALSE);
    main_loop_ = loop;
    // Setup runs as the loop's first event, once every window exists.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* app = static_cast<App*>(p);
            for (auto& hook : app->setup_hooks_) {
                if (app->exiting()) break;
                hook(*app);
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    if (!exit_code_) g_main_loop_run(loop);
    stop_pool(kWorkerPoolStopLimit);
    return exit_code_.value_or(0);
}

Builder::Builder() : app_(new App()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    std::string name = plugin->name();
    if (app_->plugins_by_name_.count(name)) throw std::logic_error("plugin registered twice: " + name);
    app_->plugins_by_name_.emplace(name, plugin);
    app_->plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    app_->invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    app_->setup_hooks_.push_back(std::move(hook));
    return *this;
}

Builder& Builder::on_run_event(RunEventHook hook) {
    app_->run_event_hooks_.push_back(std::move(hook));
    return *this;
}

std::unique_ptr<App> Builder::build(Context context) {
    App& app = *app_;
    app.context_ = std::move(context);
    if (app.context_.windows.empty()) throw std::runtime_error("the application describes no window");
    if (auto problem = app.context_.bridge.problem()) throw std::runtime_error(*problem);

    // The webview's storage and cache live under the application's identifier,
    // not under whatever the executable happens to be called.
    const std::string& id = app.context_.package.identifier;
    if (id.empty()) throw std::runtime_error("the application has no identifier");
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* web_context = new_resident_web_context(data_manager);
    g_object_unref(data_manager);
    register_schemes(app, web_context);
    if (g_automation) g_automation->on_context_created(app, web_context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = page_start_script(app.context_.bridge, os_platform_name());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    for (const auto& p : app.plugins_) {
        std::string own = p->page_script();
        if (own.empty()) continue;
        WebKitUserScript* plugin_script =
            webkit_user_script_new(own.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, plugin_script);
        webkit_user_script_unref(plugin_script);
    }

    for (const auto& config : app.context_.windows) {
        bool automated = g_automation && g_automation->controlled_by_automation();
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", content, "is-controlled-by-automation",
                                                  automated ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        apply_resident_page_settings(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

        auto window = std::make_unique<Window>(app, config, view);
        Window* w = window.get();
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                             if (ev != WEBKIT_LOAD_FINISHED) return;
                             auto* w = static_cast<Window*>(p);
                             w->app().publish(PageLoaded{w->label()});
                         }),
                         w);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
                             auto* w = static_cast<Window*>(p);
                             bool crashed = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
                             spdlog::error("[WEBVIEW] web process of window {} ended ({})", w->label(),
                                           crashed ? "crashed" : "terminated");
                             w->resources().clear();
                             w->app().publish(WebProcessTerminated{w->label(), crashed});
                             // The page holds the exit protocol's other half:
                             // without it a pending exit could never complete.
                             if (!w->app().exiting()) w->reload();
                         }),
                         w);
        app.windows_.push_back(std::move(window));
        std::string url = std::string(kAppOrigin) + (config.url.empty() || config.url[0] != '/' ? "/" : "") + config.url;
        webkit_web_view_load_uri(view, url.c_str());
        if (config.visible) w->show();
    }
    g_object_unref(content);
    g_object_unref(web_context);

    for (const auto& p : app.plugins_) p->setup(app);
    return std::move(app_);
}

}  // namespace snipdock::framework
