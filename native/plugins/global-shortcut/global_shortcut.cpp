#include "plugins/global-shortcut/global_shortcut.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/application.hpp"

namespace snipdock::plugins::global_shortcut {

namespace {

constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr int kHeldFocusPollMs = 5;
constexpr std::uint8_t kBadAccess = 10;

std::shared_ptr<spdlog::logger> log() {
    // spdlog's registry is process-wide, so the lock against registering the
    // target twice is too.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(kLogTarget)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(kLogTarget, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    spdlog::register_logger(logger);
    return logger;
}

template <class T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
};

// Set on the service's thread while a press is handled: where a handler's
// request to hold the typed keys goes, and the grabber that will hold them.
thread_local std::shared_ptr<TypedKeysHold::State>* t_hold_requested = nullptr;
thread_local std::weak_ptr<ShortcutGrabber::Shared> t_holder;

}  // namespace

struct TypedKeysHold::State {
    enum class Verdict { Undecided, OwnWindow, AnotherWindow };
    std::atomic<Verdict> verdict{Verdict::Undecided};
    std::weak_ptr<ShortcutGrabber::Shared> holder;
    // The focused window at the press; the service's thread alone uses it.
    std::uint32_t focus_at_press = 0;
};

TypedKeysHold hold_typed_keys_for_own_window() {
    if (!t_hold_requested) return {};
    auto state = std::make_shared<TypedKeysHold::State>();
    state->holder = t_holder;
    *t_hold_requested = state;
    return TypedKeysHold{std::move(state)};
}

const char* state_name(ShortcutState state) { return state == ShortcutState::Pressed ? "Pressed" : "Released"; }

// Everything the thread uses, so that a thread which outlives a bounded stop
// still has it.
struct ShortcutGrabber::Shared : std::enable_shared_from_this<ShortcutGrabber::Shared> {
    EventHandler handler;
    std::chrono::milliseconds hold_limit = kTypedKeysHoldLimit;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;

    std::mutex mutex;  // guards everything below
    xcb_key_symbols_t* symbols = nullptr;
    std::uint16_t num_lock = 0;  // the modifier bit NumLock sets, 0 if none
    std::vector<Accelerator> registered;
    // The accelerator whose press a held key started: its release is reported
    // for it whatever modifiers are still down by then.
    std::map<xcb_keycode_t, Accelerator> held;
    xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
    xcb_atom_t net_client_list = XCB_ATOM_NONE;
    xcb_atom_t net_wm_window_type = XCB_ATOM_NONE;
    xcb_atom_t net_wm_window_type_dock = XCB_ATOM_NONE;
    bool stopping = false;
    bool finished = false;
    std::condition_variable finished_cv;
    // Wakes the thread: for a stop, and after another thread talked to the
    // server (its replies may have brought events into xcb's queue, which
    // the socket no longer shows).
    int wake_fd = -1;

    ~Shared() {
        if (symbols) xcb_key_symbols_free(symbols);
        if (conn) xcb_disconnect(conn);  // ends our grabs too
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    // Lock held.
    void find_num_lock() {
        num_lock = 0;
        Freed<xcb_keycode_t> codes{xcb_key_symbols_get_keycode(symbols, kNumLockKeysym)};
        auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
        if (!reply || !codes.p) {
            std::free(reply);
            return;
        }
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int per = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8 && !num_lock; ++mod) {
            for (int k = 0; k < per && !num_lock; ++k) {
                for (const xcb_keycode_t* c = codes.p; *c != XCB_NO_SYMBOL; ++c) {
                    if (map[mod * per + k] == *c) num_lock = static_cast<std::uint16_t>(1 << mod);
                }
            }
        }
        std::free(reply);
    }

    // Lock held. The lock states a grab has to cover as well.
    std::vector<std::uint16_t> lock_variants() const {
        std::vector<std::uint16_t> out{0, XCB_MOD_MASK_LOCK};
        if (num_lock) {
            out.push_back(num_lock);
            out.push_back(static_cast<std::uint16_t>(num_lock | XCB_MOD_MASK_LOCK));
        }
        return out;
    }

    // Lock held. Modifiers that matter for identity: all but the locks.
    std::uint16_t identity_modifiers(std::uint16_t state) const {
        return static_cast<std::uint16_t>(state & 0xff & ~(XCB_MOD_MASK_LOCK | num_lock));
    }

    // The grabs freeze the keyboard at each press (the server queues what
    // follows, in order); this lets the queued keys go on, to whatever has
    // the focus now. Harmless when nothing is frozen.
    void thaw() {
        xcb_allow_events(conn, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
        xcb_flush(conn);
    }

    enum class Owner { Nobody, Ours, Another };
    struct Focus {
        xcb_window_t window = XCB_WINDOW_NONE;
        Owner owner = Owner::Nobody;
    };
    // The windows the window manager manages (_NET_CLIENT_LIST); nullopt
    // when no window manager publishes them.
    std::optional<std::vector<xcb_window_t>> managed_clients() {
        Freed<xcb_get_property_reply_t> list{xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, net_client_list, XCB_ATOM_WINDOW, 0, 4096), nullptr)};
        if (!list.p || list.p->type != XCB_ATOM_WINDOW || list.p->format != 32) return std::nullopt;
        const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(list.p));
        return std::vector<xcb_window_t>(first, first + xcb_get_property_value_length(list.p) / 4);
    }
    xcb_get_property_cookie_t ask_pid(xcb_window_t window) {
        return xcb_get_property(conn, 0, window, net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
    }
    std::optional<bool> published_as_ours(xcb_get_property_cookie_t asked) {
        Freed<xcb_get_property_reply_t> pid{xcb_get_property_reply(conn, asked, nullptr)};
        if (!pid.p || pid.p->format != 32 || xcb_get_property_value_length(pid.p) < 4) return std::nullopt;
        return *static_cast<std::uint32_t*>(xcb_get_property_value(pid.p)) == static_cast<std::uint32_t>(::getpid());
    }
    xcb_window_t focused_window() {
        Freed<xcb_get_input_focus_reply_t> focus{xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)};
        return focus.p ? focus.p->focus : xcb_window_t{XCB_WINDOW_NONE};
    }
    // The window with the keyboard focus and whose it is: the _NET_WM_PID of
    // that window or of its nearest ancestor that publishes one; a managed
    // window that publishes none is another application's all the same.
    // Anything else is nobody's, as the window of its own where openbox keeps
    // the focus until it has chosen the next client.
    Focus focus_now(const std::optional<std::vector<xcb_window_t>>& clients) {
        const xcb_window_t focused = focused_window();
        return {focused, owner_of(focused, clients)};
    }
    Owner owner_of(xcb_window_t window, const std::optional<std::vector<xcb_window_t>>& clients) {
        // None and PointerRoot are no window of anyone's, nor is the root.
        for (int depth = 0; depth < 8 && window > 1 && window != root; ++depth) {
            if (auto ours = published_as_ours(ask_pid(window))) return *ours ? Owner::Ours : Owner::Another;
            if (clients && std::find(clients->begin(), clients->end(), window) != clients->end()) {
                return Owner::Another;
            }
            Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr)};
            if (!tree.p) return Owner::Nobody;
            window = tree.p->parent;
        }
        return Owner::Nobody;
    }
    // Whether the window manager has another application's window on screen
    // to give the focus to once ours is gone. Panels take no focus.
    bool another_client_shown(const std::vector<xcb_window_t>& clients) {
        struct Asked {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t pid, type;
        };
        std::vector<Asked> asked;
        asked.reserve(clients.size());
        for (xcb_window_t c : clients) {
            asked.push_back({xcb_get_window_attributes(conn, c), ask_pid(c),
                             xcb_get_property(conn, 0, c, net_wm_window_type, XCB_ATOM_ATOM, 0, 32)});
        }
        // Every reply is collected, so that none is left behind in xcb.
        bool shown = false;
        for (const Asked& a : asked) {
            Freed<xcb_get_window_attributes_reply_t> attributes{
                xcb_get_window_attributes_reply(conn, a.attributes, nullptr)};
            const bool ours = published_as_ours(a.pid).value_or(false);
            Freed<xcb_get_property_reply_t> type{xcb_get_property_reply(conn, a.type, nullptr)};
            if (shown || ours || !attributes.p || attributes.p->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            bool dock = false;
            if (type.p && type.p->format == 32) {
                const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.p));
                const int n = xcb_get_property_value_length(type.p) / 4;
                dock = std::find(types, types + n, net_wm_window_type_dock) != types + n;
            }
            shown = !dock;
        }
        return shown;
    }

    // The held keys have found the window they wait for. Until the handler's
    // verdict, a window of ours that already had the focus at the press does
    // not count: that press may be hiding it. After a hide, the focus passes
    // through no window or one of the window manager's own before it reaches
    // the next application, and keys let go meanwhile are lost; unless no
    // other application is on screen, when there is no choice to wait for.
    bool hold_answered(const TypedKeysHold::State& hold) {
        using Verdict = TypedKeysHold::State::Verdict;
        const auto clients = managed_clients();
        const Focus focus = focus_now(clients);
        switch (hold.verdict.load()) {
        case Verdict::OwnWindow:
            return focus.owner == Owner::Ours;
        case Verdict::AnotherWindow:
            if (focus.owner == Owner::Another) return true;
            return focus.owner == Owner::Nobody && !(clients && another_client_shown(*clients));
        case Verdict::Undecided:
            break;
        }
        return focus.owner == Owner::Ours && focus.window != hold.focus_at_press;
    }

    void run() {
        pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
        const int fd = xcb_get_file_descriptor(conn);
        // While holding, the keys typed after a press wait for the window they
        // belong to to take the focus, until held_until at the latest.
        std::shared_ptr<TypedKeysHold::State> holding;
        auto held_until = std::chrono::steady_clock::time_point::min();
        t_holder = weak_from_this();
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
            }
            if (xcb_connection_has_error(conn)) {
                log()->error("[SHORTCUT] The global shortcut connection to the X server was lost");
                break;
            }
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
                const bool press = (ev->response_type & 0x7f) == XCB_KEY_PRESS;
                std::shared_ptr<TypedKeysHold::State> hold;
                t_hold_requested = &hold;
                deliver(ev);
                t_hold_requested = nullptr;
                std::free(ev);
                if (!press) continue;
                holding = std::move(hold);
                if (holding) {
                    holding->focus_at_press = focused_window();
                    held_until = std::chrono::steady_clock::now() + hold_limit;
                } else {
                    thaw();
                }
            }
            if (holding && (std::chrono::steady_clock::now() >= held_until || hold_answered(*holding))) {
                holding.reset();
                thaw();
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            // Held keys are waiting for the focus, which no event of ours announces: look again shortly.
            if (::poll(p, 2, holding ? kHeldFocusPollMs : -1) > 0 && (p[1].revents & POLLIN)) {
                std::uint64_t count = 0;
                (void)!::read(wake_fd, &count, sizeof count);
            }
        }
        if (holding) thaw();
        t_holder.reset();
        std::lock_guard lock(mutex);
        finished = true;
        finished_cv.notify_all();
    }

    void deliver(xcb_generic_event_t* ev) {
        const std::uint8_t type = ev->response_type & 0x7f;
        std::optional<std::pair<Accelerator, ShortcutState>> event;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (type == XCB_MAPPING_NOTIFY) {
                auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
                xcb_refresh_keyboard_mapping(symbols, mapping);
                if (mapping->request == XCB_MAPPING_MODIFIER) find_num_lock();
                return;
            }
            if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
            if (type == XCB_KEY_PRESS) {
                Accelerator pressed{identity_modifiers(key->state), xcb_key_symbols_get_keysym(symbols, key->detail, 0)};
                for (const Accelerator& a : registered) {
                    if (a == pressed) {
                        held[key->detail] = a;
                        event.emplace(a, ShortcutState::Pressed);
                        break;
                    }
                }
            } else if (auto it = held.find(key->detail); it != held.end()) {
                event.emplace(it->second, ShortcutState::Released);
                held.erase(it);
            }
        }
        if (!event) return;
        try {
            handler(event->first, event->second);
        } catch (const std::exception& e) {
            log()->error("[SHORTCUT] The handler of {} failed: {}", event->first.text(), e.what());
        }
    }
};

void TypedKeysHold::decide(bool own_window) const {
    if (!state_) return;
    state_->verdict.store(own_window ? State::Verdict::OwnWindow : State::Verdict::AnotherWindow);
    if (auto holder = state_->holder.lock()) holder->wake();
}

ShortcutGrabber::ShortcutGrabber(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

framework::Outcome<std::unique_ptr<ShortcutGrabber>> ShortcutGrabber::connect(EventHandler handler,
                                                                              const char* display,
                                                                              std::chrono::milliseconds hold_limit) {
    auto shared = std::make_shared<Shared>();
    shared->handler = std::move(handler);
    shared->hold_limit = hold_limit;
    int screen_number = 0;
    shared->conn = xcb_connect(display, &screen_number);
    if (int error = xcb_connection_has_error(shared->conn)) {
        const char* name = display ? display : std::getenv("DISPLAY");
        return framework::Failure{"cannot connect to the X display " + std::string(name ? name : "(none set)") +
                                  " (xcb error " + std::to_string(error) + ")"};
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(shared->conn));
    for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.data) return framework::Failure{"the X display has no screen " + std::to_string(screen_number)};
    shared->root = roots.data->root;
    shared->symbols = xcb_key_symbols_alloc(shared->conn);
    if (!shared->symbols) return framework::Failure{"cannot read the keyboard mapping of the X display"};
    {
        const std::pair<std::string_view, xcb_atom_t*> atoms[] = {
            {"_NET_WM_PID", &shared->net_wm_pid},
            {"_NET_CLIENT_LIST", &shared->net_client_list},
            {"_NET_WM_WINDOW_TYPE", &shared->net_wm_window_type},
            {"_NET_WM_WINDOW_TYPE_DOCK", &shared->net_wm_window_type_dock},
        };
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto& [name, atom] : atoms) {
            cookies.push_back(
                xcb_intern_atom(shared->conn, 0, static_cast<std::uint16_t>(name.size()), name.data()));
        }
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(shared->conn, cookies[i], nullptr)};
            if (reply.p) *atoms[i].second = reply.p->atom;
        }
    }
    shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake_fd < 0) return framework::Failure{"cannot start the global shortcut thread: no wake-up descriptor"};
    {
        std::lock_guard lock(shared->mutex);
        shared->find_num_lock();
    }
    try {
        std::thread([shared] { shared->run(); }).detach();
    } catch (const std::system_error& e) {
        return framework::Failure{std::string("cannot start the global shortcut thread: ") + e.what()};
    }
    return std::make_unique<ShortcutGrabber>(std::move(shared));
}

ShortcutGrabber::~ShortcutGrabber() { stop(std::chrono::milliseconds{0}); }

framework::Outcome<void> ShortcutGrabber::register_accelerator(const std::string& text) {
    auto parsed = parse_accelerator(text);
    if (!parsed.ok()) return framework::Failure{parsed.error()};
    const Accelerator accel = parsed.value();
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (s.stopping) return framework::Failure{"the global shortcut service has stopped"};
    for (const Accelerator& a : s.registered) {
        if (a == accel) return framework::success();
    }
    Freed<xcb_keycode_t> codes{xcb_key_symbols_get_keycode(s.symbols, accel.keysym)};
    if (!codes.p || *codes.p == XCB_NO_SYMBOL) {
        return framework::Failure{"no key of this keyboard types " + accel.text()};
    }
    struct Grab {
        xcb_keycode_t code;
        std::uint16_t modifiers;
        xcb_void_cookie_t cookie;
    };
    std::vector<Grab> grabs;
    for (const xcb_keycode_t* c = codes.p; *c != XCB_NO_SYMBOL; ++c) {
        for (std::uint16_t variant : s.lock_variants()) {
            const auto mods = static_cast<std::uint16_t>(accel.modifiers | variant);
            grabs.push_back({*c, mods,
                             xcb_grab_key_checked(s.conn, 1, s.root, mods, *c, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC)});
        }
    }
    std::optional<std::uint8_t> refused;
    for (Grab& g : grabs) {
        if (xcb_generic_error_t* error = xcb_request_check(s.conn, g.cookie)) {
            if (!refused || error->error_code == kBadAccess) refused = error->error_code;
            std::free(error);
        }
    }
    s.wake();
    if (refused) {
        // All variants or none: a half-grabbed shortcut would work only in some lock states.
        for (const Grab& g : grabs) xcb_ungrab_key(s.conn, g.code, s.root, g.modifiers);
        xcb_flush(s.conn);
        if (*refused == kBadAccess) return framework::Failure{accel.text() + " is already grabbed by another application"};
        return framework::Failure{"the X server refused to grab " + accel.text() + " (X error " +
                                  std::to_string(*refused) + ")"};
    }
    s.registered.push_back(accel);
    return framework::success();
}

bool ShortcutGrabber::is_registered(const std::string& text) {
    auto parsed = parse_accelerator(text);
    if (!parsed.ok()) return false;
    std::lock_guard lock(shared_->mutex);
    for (const Accelerator& a : shared_->registered) {
        if (a == parsed.value()) return true;
    }
    return false;
}

void ShortcutGrabber::stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->stopping = true;
    shared_->wake();
    if (!shared_->finished_cv.wait_for(lock, limit, [&] { return shared_->finished; }) && limit.count() > 0) {
        log()->warn("[SHORTCUT] The global shortcut thread did not stop within {} ms; it ends on its own",
                    limit.count());
    }
    // The keys are given back now rather than when the connection closes,
    // which a thread still in a handler would put off. The round trip makes
    // sure the server has done it before anyone else tries to grab them.
    if (!shared_->registered.empty()) {
        // A press the thread no longer handles must not leave the keyboard frozen.
        shared_->thaw();
        xcb_ungrab_key(shared_->conn, XCB_GRAB_ANY, shared_->root, XCB_MOD_MASK_ANY);
        std::free(xcb_get_input_focus_reply(shared_->conn, xcb_get_input_focus(shared_->conn), nullptr));
        shared_->registered.clear();
    }
}

GlobalShortcutPlugin::GlobalShortcutPlugin(AppHandler handler, std::chrono::milliseconds stop_limit)
    : handler_(std::move(handler)), stop_limit_(stop_limit) {}

void GlobalShortcutPlugin::setup(framework::App& app) {
    framework::App* handle = &app;
    auto grabber = ShortcutGrabber::connect([this, handle](const Accelerator& a, ShortcutState s) {
        if (handler_) handler_(*handle, a, s);
    });
    if (!grabber.ok()) {
        unavailable_ = "global shortcuts are unavailable: " + grabber.error();
        log()->warn("[SHORTCUT] {}", unavailable_);
        return;
    }
    grabber_ = std::move(grabber).value();
}

void GlobalShortcutPlugin::on_run_event(framework::App&, const framework::RunEvent& event) {
    if (!std::holds_alternative<framework::Exit>(event) || !grabber_) return;
    grabber_->stop(stop_limit_);
    log()->info("[SHORTCUT] Global shortcut service stopped");
    unavailable_ = "the global shortcut service has stopped";
}

framework::Outcome<void> GlobalShortcutPlugin::register_accelerator(const std::string& text) {
    if (!grabber_) return framework::Failure{unavailable_};
    return grabber_->register_accelerator(text);
}

std::shared_ptr<GlobalShortcutPlugin> make_plugin(AppHandler handler, std::chrono::milliseconds stop_limit) {
    return std::make_shared<GlobalShortcutPlugin>(std::move(handler), stop_limit);
}

}  // namespace snipdock::plugins::global_shortcut
