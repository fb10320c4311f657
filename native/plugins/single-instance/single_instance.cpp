/*
 * Settles at start-up whether this process is the one instance, and lets that instance take later
 * launches. claim connects to the session bus, registers the launch object and asks for the name;
 * if another process has it and handing over is allowed, the arguments go there in a Launch call,
 * and the name is asked for again if that fails. Calls reaching the owner queue in the guard's own
 * context until attach runs its loop on a background thread, where on_call answers and passes them
 * on. The handler and the stop flags are shared with that thread under one mutex.
 */
#include "plugins/single-instance/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"

namespace snipdock::plugins::single_instance {

namespace {

// The reply codes of the bus's RequestName.
constexpr guint32 kDoNotQueue = 4;
// These two replies mean that this connection holds the name. The 4 above is a flag sent with the
// request, the 4 below a reply, so the equal numbers are unrelated.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// A bus object path takes letters, digits, underscores and slashes, so dots become slashes and
// hyphens underscores: "a.b-c" gives "/a/b_c". The owner and a later launch both derive the path
// here, which is how they agree on it.
std::string object_path(const std::string& name) {
    std::string out = "/" + name;
    std::replace(out.begin(), out.end(), '.', '/');
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}
std::string interface_name(const std::string& name) { return name + ".SingleInstance"; }

// Arguments travel as byte strings: a command line need not be UTF-8, and a
// D-Bus string must be.
const char* kIntrospection = R"(<node><interface name="@">
  <method name="Launch"><arg type="aay" name="args" direction="in"/><arg type="ay" name="cwd" direction="in"/></method>
</interface></node>)";

// Takes over the error and frees it, so the caller must not touch the pointer afterwards. A null
// error gives a fixed text.
std::string error_text(GError* error) {
    std::string out = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return out;
}

// The buffer is PATH_MAX zero bytes and is cut back to the length getcwd wrote. On failure the
// result is empty, and the launch is then handed over with an empty directory.
std::string current_directory() {
    std::string out(PATH_MAX, '\0');
    if (!getcwd(out.data(), out.size())) return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace

// The members outside Shared belong to whoever calls claim, attach and stop; started and stopped
// are read without the mutex, so those calls must not overlap.
struct Guard::Impl {
    // Shared with the bus thread, which may outlive a bounded stop.
    struct Shared {
        GMainContext* context = nullptr;
        GMainLoop* loop = nullptr;
        std::mutex mutex;
        std::condition_variable finished_cv;
        // Set by the bus thread as its last step; stop waits for it.
        bool finished = false;
        // Set by stop and never cleared. on_call checks it under the mutex before copying the
        // handler.
        bool stopping = false;
        LaunchHandler handler;
        // Runs when the last holder lets go, which is either Impl or the bus thread's lambda. Both
        // pointers are null until claim fills them.
        ~Shared() {
            if (loop) g_main_loop_unref(loop);
            if (context) g_main_context_unref(context);
        }
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    bool started = false;
    bool stopped = false;

    // Runs on the thread that attach starts, because the object was registered with that thread's
    // context as the default.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* shared = static_cast<Shared*>(data);
        if (g_strcmp0(method, "Launch") != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no such method");
            return;
        }
        GVariant* arg_list = nullptr;
        GVariant* cwd_bytes = nullptr;
        // The "@" takes each child out as a whole variant with a reference of its own, hence the
        // two unrefs below. GDBus has matched the parameter types against the introspection data
        // before this call.
        g_variant_get(parameters, "(@aay@ay)", &arg_list, &cwd_bytes);
        std::vector<std::string> args;
        gsize count = 0;
        // The array is ours to free, but the strings in it still belong to arg_list, so they are
        // copied before that is released.
        const gchar** strv = g_variant_get_bytestring_array(arg_list, &count);
        for (gsize i = 0; i < count; ++i) args.emplace_back(strv[i]);
        g_free(strv);
        std::string cwd = g_variant_get_bytestring(cwd_bytes);
        g_variant_unref(arg_list);
        g_variant_unref(cwd_bytes);
        // The later launch ends as soon as its arguments are here; handling
        // them (showing the window) is this process's affair.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The handler is copied under the lock and called without it. Called under the lock, a
        // slow handler would keep stop waiting for the mutex itself, past its limit.
        LaunchHandler handler;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) return;
            handler = shared->handler;
        }
        if (handler) handler(args, cwd);
    }
};

Guard::Guard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Does not wait, and does nothing after an earlier stop. claim relies on it too: each outcome
// without a guard drops the last reference and so closes the connection.
Guard::~Guard() { stop(std::chrono::milliseconds{0}); }

// The handler is stored before the thread starts, so the first queued launch already finds it. A
// second call replaces the handler but starts no second thread.
void Guard::attach(LaunchHandler handler) {
    auto shared = impl_->shared;
    {
        std::lock_guard lock(shared->mutex);
        shared->handler = std::move(handler);
    }
    if (impl_->started) return;
    impl_->started = true;
    // Launches that came in before now wait in the context until this loop runs.
    framework::background_threads().start(kThreadName, [shared] {
        // Makes this context the default for asynchronous GIO work that a handler begins on this
        // thread.
        g_main_context_push_thread_default(shared->context);
        g_main_loop_run(shared->loop);
        g_main_context_pop_thread_default(shared->context);
        // The flag changes under the mutex, so stop cannot check it, miss the notification and
        // then sleep for its whole limit.
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->finished_cv.notify_all();
    });
}

void Guard::stop(std::chrono::milliseconds limit) {
    if (impl_->stopped) return;
    impl_->stopped = true;
    auto shared = impl_->shared;
    {
        std::unique_lock lock(shared->mutex);
        shared->stopping = true;
        g_main_loop_quit(shared->loop);
        // Waiting releases the mutex, which the thread needs to set finished. With a limit of 1500
        // ms and a handler that takes 4000 ms, this gives up after 1500 and the thread ends later,
        // holding its own reference to shared. Without attach there is no thread to set the flag,
        // so the wait is skipped.
        if (impl_->started) shared->finished_cv.wait_for(lock, limit, [&] { return shared->finished; });
    }
    // claim can give up halfway, so each of these is released only if it was set.
    if (impl_->registration) g_dbus_connection_unregister_object(impl_->connection, impl_->registration);
    if (impl_->node) g_dbus_node_info_unref(impl_->node);
    if (impl_->connection) {
        // Closing gives the name up; done in the background so that a bus
        // that stopped answering cannot hold the exit.
        g_dbus_connection_close(impl_->connection, nullptr, nullptr, nullptr);
        // The pending close holds its own reference to the connection, so ours can go at once.
        g_object_unref(impl_->connection);
    }
    impl_->registration = 0;
    impl_->node = nullptr;
    impl_->connection = nullptr;
}

namespace {

// Leaves guard null. no_bus is true for the two connection failures at the start of claim and
// false when another instance owns the name, so a caller can tell these apart.
Claim unguarded(std::string reason, bool no_bus = false) {
    Claim c;
    c.kind = Claim::Kind::Unguarded;
    c.reason = std::move(reason);
    c.no_bus = no_bus;
    return c;
}

Claim refused(std::string reason) {
    Claim c;
    c.kind = Claim::Kind::Refused;
    c.reason = std::move(reason);
    return c;
}

// Owns the name, or answers whether someone else does.
enum class Ask { Owned, Taken, Failed };
// Blocks for up to 5000 ms. Without kDoNotQueue the bus would put this process in line and give it
// the name later, when the owner ends. reason is filled in for Failed alone.
Ask request_name(GDBusConnection* connection, const std::string& name, std::string& reason) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        reason = "the session bus refused the name " + name + ": " + error_text(error);
        return Ask::Failed;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    // A reply of 1 or 4 means owned; another code, such as 3 for a name held elsewhere, counts as
    // taken.
    return code == kPrimaryOwner || code == kAlreadyOwner ? Ask::Owned : Ask::Taken;
}

bool hand_over(GDBusConnection* connection, const Options& options, const std::vector<std::string>& args,
               std::string& reason) {
    std::vector<const gchar*> strv;
    for (const auto& a : args) strv.push_back(a.c_str());
    // The length of -1 passed below means that the array ends at a null entry.
    strv.push_back(nullptr);
    std::string cwd = current_directory();
    GError* error = nullptr;
    // NO_AUTO_START makes the call fail when the owner is gone, instead of having the bus start a
    // service for the name. An owner that has not called attach yet answers once its loop runs,
    // and that wait counts against hand_over_limit. Success means the arguments arrived, not that
    // they were handled.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, options.name.c_str(), object_path(options.name).c_str(), interface_name(options.name).c_str(),
        "Launch",
        g_variant_new("(@aay@ay)", g_variant_new_bytestring_array(strv.data(), -1), g_variant_new_bytestring(cwd.c_str())),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(options.hand_over_limit.count()), nullptr, &error);
    if (!reply) {
        reason = "the running instance did not take the launch: " + error_text(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

Claim claim(const Options& options, const std::vector<std::string>& args) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return unguarded("no session bus: " + error_text(error), true);
    // A private connection, not the one GIO shares within the process, so stop can close it
    // without cutting off other users. It also leaves exit-on-close off: losing the bus does not
    // end the process.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection) return unguarded("no session bus: " + error_text(error), true);

    // From here on the guard owns the connection, and each early return below releases it through
    // the destructor.
    auto impl = std::make_unique<Guard::Impl>();
    impl->connection = connection;
    impl->shared->context = g_main_context_new();
    impl->shared->loop = g_main_loop_new(impl->shared->context, FALSE);
    auto guard = std::make_shared<Guard>(std::move(impl));
    Guard::Impl& own = *guard->impl_;
    std::string xml = kIntrospection;
    xml.replace(xml.find('@'), 1, interface_name(options.name));
    own.node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (!own.node) return refused("the launch interface is unusable: " + error_text(error));
    // Registered before the name is asked for, so that no launch finds the
    // name without the object; calls are dispatched on the guard's own context.
    static const GDBusInterfaceVTable vtable = {&Guard::Impl::on_call, nullptr, nullptr, {nullptr}};
    // GDBus keeps the context that is the thread's default at registration and dispatches calls
    // there, so the push must surround it. The pop comes before the error check to restore the
    // caller's default either way.
    g_main_context_push_thread_default(own.shared->context);
    own.registration = g_dbus_connection_register_object(connection, object_path(options.name).c_str(),
                                                         own.node->interfaces[0], &vtable, own.shared.get(), nullptr,
                                                         &error);
    g_main_context_pop_thread_default(own.shared->context);
    if (!own.registration) return refused("the launch object is unusable: " + error_text(error));

    // The name's owner after asking for it: this process, or nobody it can
    // settle on (the bus refused); nothing when another process owns it.
    auto own_or_refuse = [&]() -> std::optional<Claim> {
        std::string why;
        switch (request_name(connection, options.name, why)) {
            case Ask::Owned: {
                Claim c;
                c.kind = Claim::Kind::Primary;
                c.guard = guard;
                return c;
            }
            case Ask::Failed:
                return refused(why);
            case Ask::Taken:
                break;
        }
        return std::nullopt;
    };
    if (auto settled = own_or_refuse()) return *settled;
    if (!options.hand_over) return unguarded("another instance owns " + options.name);
    std::string reason;
    if (hand_over(connection, options, args, reason)) {
        Claim c;
        c.kind = Claim::Kind::HandedOver;
        return c;
    }
    // An owner that ended while we handed over left the name free; one that
    // is still there and did not answer is hung or busy, and keeps the name.
    if (auto settled = own_or_refuse()) return *settled;
    // A hung owner ends here: the hand-over times out, the second request still finds the name
    // taken, and the user sees the hand-over's reason.
    return refused(reason);
}

namespace {

// With a null guard, as in an unguarded run, both setup and the exit event do nothing.
class SingleInstancePlugin final : public framework::Plugin {
public:
    SingleInstancePlugin(std::shared_ptr<Guard> guard, AppLaunchHandler on_launch, std::chrono::milliseconds limit)
        : guard_(std::move(guard)), on_launch_(std::move(on_launch)), limit_(limit) {}
    std::string name() const override { return "single-instance"; }
    void setup(framework::App& app) override {
        if (!guard_) return;
        framework::App* handle = &app;
        auto on_launch = on_launch_;
        // on_launch is called on the guard's thread, not on the one that runs setup.
        guard_->attach([handle, on_launch](const std::vector<std::string>& args, const std::string& cwd) {
            on_launch(*handle, args, cwd);
        });
    }
    // This plugin has no commands of its own.
    bool handle(const std::string&, framework::Invocation&) override { return false; }
    void on_run_event(framework::App&, const framework::RunEvent& event) override {
        if (guard_ && std::holds_alternative<framework::Exit>(event)) guard_->stop(limit_);
    }

private:
    std::shared_ptr<Guard> guard_;
    AppLaunchHandler on_launch_;
    std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin(std::shared_ptr<Guard> guard, AppLaunchHandler on_launch,
                                               std::chrono::milliseconds stop_limit) {
    return std::make_shared<SingleInstancePlugin>(std::move(guard), std::move(on_launch), stop_limit);
}

}  // namespace snipdock::plugins::single_instance
