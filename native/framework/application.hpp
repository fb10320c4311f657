#pragma once
// The application builder, the running application handle and its managed state.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/context.hpp"
#include "framework/ipc.hpp"
#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/run_event.hpp"
#include "framework/window.hpp"

namespace asio {
class thread_pool;
}

namespace snipdock::framework {

class EventQueue;

// Type-keyed shared state that commands and plugins reach through the App.
class StateRegistry {
public:
    // A type registered again keeps its first value: whoever looked it up
    // already holds that one, and a silent swap would split the state in two.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        entries_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(std::type_index(typeid(T)));
        if (it == entries_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    std::shared_ptr<T> get() const {
        auto v = try_get<T>();
        if (!v) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return v;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

// Names under this prefix are the framework's own commands (application.cpp),
// never the application's.
inline constexpr std::string_view kFrameworkCommandPrefix = "framework:";
// What the page-start script's drag region calls.
inline constexpr const char* kStartDraggingCommand = "framework:start_dragging";

// The application's own commands: return false for a name it does not know.
using InvokeHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<void(class App&)>;
using RunEventHook = std::function<void(class App&, const RunEvent&)>;

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return context_; }

    template <class T>
    std::shared_ptr<T> state() const { return state_.get<T>(); }
    template <class T>
    std::shared_ptr<T> try_state() const { return state_.try_get<T>(); }
    template <class T>
    void manage(std::shared_ptr<T> value) { state_.manage<T>(std::move(value)); }

    // Main thread only.
    Window* window(std::string_view label) const;
    std::vector<Window*> windows_for_events() const;
    // Shared by the main thread and IPC workers.
    ResourceTable* resources(std::string_view label) const;

    // Delivers `event` with `payload` to every window's page. Never blocks;
    // safe from any thread; events reach the page in emission order.
    void emit(std::string event, Json payload);
    void emit(std::string event, const OrderedJson& payload);

    // Runs `fn` on the main thread's event loop (queued even when called there).
    void run_on_main(std::function<void()> fn);
    // Runs `fn` on the asynchronous worker pool, created on first use.
    void spawn(std::function<void()> fn);
    asio::thread_pool& pool();

    // Main thread. ExitRequested goes to every observer; unless one prevents
    // it, the application exits with `code`.
    void request_exit(int code);
    // Main thread. Ends the event loop: Exit goes to every observer (the
    // application's own hooks before the facilities), run() returns `code`.
    void exit(int code);
    bool exiting() const { return exit_code_.has_value(); }

    Plugin* plugin(std::string_view name) const;

    // Runs the event loop until exit; returns the exit code. Services on the
    // worker pool should stop on the Exit run event; whatever is still queued
    // on the pool after the loop ends is dropped, and handlers still running
    // get kWorkerPoolStopLimit to end.
    int run();
    static constexpr std::chrono::milliseconds kWorkerPoolStopLimit{3000};
    // True when pool handlers outlived that limit: they may still use the
    // application, which must then stay standing until the process ends.
    bool workers_abandoned() const { return pool_abandoned_; }

    // Framework internals (the schemes and windows call these).
    void dispatch(Invocation inv);
    void publish(const RunEvent& event);
    bool allowed_sender(WebKitWebView* view, const std::string& origin_header, std::string& label_out) const;

private:
    friend class Builder;
    App();
    bool stop_pool(std::chrono::milliseconds limit);

    Context context_;
    StateRegistry state_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_by_name_;
    InvokeHandler invoke_handler_;
    std::vector<SetupHook> setup_hooks_;
    std::vector<RunEventHook> run_event_hooks_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::unique_ptr<EventQueue> events_;
    std::unique_ptr<asio::thread_pool> pool_;
    std::once_flag pool_once_;
    bool pool_abandoned_ = false;
    std::optional<int> exit_code_;
    void* main_loop_ = nullptr;  // GMainLoop*
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        app_->manage<T>(std::move(value));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    // Runs on the event loop's first iteration, after the windows exist.
    Builder& setup(SetupHook hook);
    Builder& on_run_event(RunEventHook hook);
    // Creates the configured windows (GTK must be initialised). Throws
    // std::runtime_error with a readable reason on failure.
    std::unique_ptr<App> build(Context context);

private:
    std::unique_ptr<App> app_;
};

// Test builds link an automation layer that lets WebKit's WebDriver drive the
// main view; release builds do not have this hook set.
struct AutomationSupport {
    virtual ~AutomationSupport() = default;
    virtual void on_context_created(App& app, WebKitWebContext* context) = 0;
    virtual bool controlled_by_automation() const = 0;
};
void set_automation_support(AutomationSupport* support);
AutomationSupport* automation_support();

}  // namespace snipdock::framework
