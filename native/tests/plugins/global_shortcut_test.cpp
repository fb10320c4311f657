#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/global-shortcut/global_shortcut.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/thread_wakeups.hpp"

namespace gs = snipdock::plugins::global_shortcut;
using snipdock::testing::ChildProcess;
using snipdock::testing::voluntary_switches;
using snipdock::testing::XvfbDisplay;

namespace {

constexpr std::chrono::seconds kDeadline{10};

// What the grabber's thread reported, for the test thread to wait on.
class Events {
public:
    gs::EventHandler handler() {
        return [this](const gs::Accelerator& a, gs::ShortcutState s) {
            std::lock_guard lock(mutex_);
            seen_.push_back(a.text() + " " + gs::state_name(s));
            cv_.notify_all();
        };
    }
    // The first `n` events, or what arrived before the deadline.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kDeadline, [&] { return seen_.size() >= n; });
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
};

class GlobalShortcutGrabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = new XvfbDisplay(); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    std::unique_ptr<gs::ShortcutGrabber> connect(Events& events) {
        auto grabber = gs::ShortcutGrabber::connect(events.handler(), display_->name().c_str());
        if (!grabber.ok()) throw std::runtime_error(grabber.error());
        return std::move(grabber).value();
    }

    // Keys typed through the XTEST extension, as a user's keyboard would.
    static void type(const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"xdotool", "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        int status = -1;
        ChildProcess(argv, {display_->env()}).read_all(kDeadline, &status);
        ASSERT_EQ(status, 0) << "xdotool key failed";
    }

    static XvfbDisplay* display_;
};
XvfbDisplay* GlobalShortcutGrabs::display_ = nullptr;

TEST_F(GlobalShortcutGrabs, ReportsPressAndReleaseOfAGrabbedAcceleratorOnly) {
    Events events;
    auto grabber = connect(events);
    ASSERT_TRUE(grabber->register_accelerator("alt+v").ok());
    EXPECT_TRUE(grabber->is_registered("ALT+V"));
    EXPECT_FALSE(grabber->is_registered("alt+s"));
    // alt+x is not grabbed, so its press goes to the focused window: the
    // first event seen is the one of alt+v that follows it.
    type({"alt+x", "alt+v"});
    EXPECT_EQ(events.wait_for(2), (std::vector<std::string>{"alt+v Pressed", "alt+v Released"}));
}

TEST_F(GlobalShortcutGrabs, CatchesTheAcceleratorWithNumLockAndCapsLockOn) {
    Events events;
    auto grabber = connect(events);
    ASSERT_TRUE(grabber->register_accelerator("alt+v").ok());
    struct Case {
        const char* lock_key;
    };
    for (Case c : {Case{"Num_Lock"}, Case{"Caps_Lock"}}) {
        SCOPED_TRACE(c.lock_key);
        events.clear();
        type({c.lock_key, "alt+v", c.lock_key});  // on, the shortcut, off again
        EXPECT_EQ(events.wait_for(2), (std::vector<std::string>{"alt+v Pressed", "alt+v Released"}));
    }
}

TEST_F(GlobalShortcutGrabs, ASecondClientIsRefusedAndKeepsNoPartOfTheGrab) {
    Events first_events, second_events;
    auto first = connect(first_events);
    auto second = connect(second_events);
    ASSERT_TRUE(first->register_accelerator("alt+v").ok());

    auto refused = second->register_accelerator("alt+v");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "alt+v is already grabbed by another application");
    EXPECT_FALSE(second->is_registered("alt+v"));
    // Other accelerators of the refused client are untouched.
    EXPECT_TRUE(second->register_accelerator("alt+s").ok());

    // The first client keeps every variant: with NumLock on too, alt+v is its.
    type({"Num_Lock", "alt+v", "Num_Lock"});
    EXPECT_EQ(first_events.wait_for(2), (std::vector<std::string>{"alt+v Pressed", "alt+v Released"}));

    // Once the holder is gone the refused client can take it: it released
    // whatever variants it had got before the refusal.
    first.reset();
    ASSERT_TRUE(second->register_accelerator("alt+v").ok());
    type({"alt+v"});
    EXPECT_EQ(second_events.wait_for(2), (std::vector<std::string>{"alt+v Pressed", "alt+v Released"}));
}

// Another application's plain grab of alt+v refuses ours; our grab of the
// lock variants that did succeed before the refusal must not linger, or that
// application could not take them either.
TEST_F(GlobalShortcutGrabs, ARefusalGivesBackTheVariantsThatWereGrabbed) {
    ChildProcess holder({SNIPDOCK_KEY_GRAB_FIXTURE, "alt", "v"}, {display_->env()});
    ASSERT_EQ(holder.read_line(kDeadline), std::optional<std::string>("grabbed"));
    Events events;
    auto grabber = connect(events);
    auto refused = grabber->register_accelerator("alt+v");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "alt+v is already grabbed by another application");

    struct Case {
        const char* modifiers;
    };
    for (Case c : {Case{"alt,mod2"}, Case{"alt,lock"}, Case{"alt,mod2,lock"}}) {
        SCOPED_TRACE(c.modifiers);
        ChildProcess variant({SNIPDOCK_KEY_GRAB_FIXTURE, c.modifiers, "v"}, {display_->env()});
        EXPECT_EQ(variant.read_line(kDeadline), std::optional<std::string>("grabbed"));
    }
}

TEST_F(GlobalShortcutGrabs, RegisteringTwiceSucceedsAndBadTextsFailWithTheParserText) {
    Events events;
    auto grabber = connect(events);
    ASSERT_TRUE(grabber->register_accelerator("alt+v").ok());
    EXPECT_TRUE(grabber->register_accelerator("Alt+V").ok());
    auto bad = grabber->register_accelerator("alt+");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "\"alt+\" has an empty part");
}

TEST_F(GlobalShortcutGrabs, AfterStopNothingIsRegisteredAndTheKeysAreFree) {
    Events events;
    auto grabber = connect(events);
    ASSERT_TRUE(grabber->register_accelerator("alt+v").ok());
    grabber->stop(std::chrono::milliseconds{2000});
    auto late = grabber->register_accelerator("alt+s");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "the global shortcut service has stopped");
    // The stopped client's grab is gone: another client gets alt+v.
    Events other_events;
    grabber.reset();
    auto other = connect(other_events);
    EXPECT_TRUE(other->register_accelerator("alt+v").ok());
}

// An idle service costs nothing: the thread sleeps on its connection and its
// stop signal, not on a timer, and still answers both at once.
TEST_F(GlobalShortcutGrabs, TheIdleThreadSleepsUntilAKeyOrAStopWakesIt) {
    const std::string thread = gs::kThreadName;
    Events events;
    auto grabber = connect(events);
    ASSERT_TRUE(grabber->register_accelerator("alt+v").ok());
    const long before = voluntary_switches(thread);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(voluntary_switches(thread) - before, 2) << "wake-ups in one idle second";
    type({"alt+v"});
    EXPECT_EQ(events.wait_for(2), (std::vector<std::string>{"alt+v Pressed", "alt+v Released"}));
    snipdock::testing::LogCapture capture;
    capture.register_as(gs::kLogTarget);
    grabber->stop(kDeadline);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{}) << "the stop waited for the thread";
}

xcb_atom_t intern(xcb_connection_t* conn, const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// A top-level window on the test display that records the letters it is
// typed, published as belonging to the process `pid` (_NET_WM_PID), or to
// none when `pid` is 0.
class TypedWindow {
public:
    TypedWindow(const std::string& display, std::uint32_t pid) : conn_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot connect to " + display);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE;
        // Far from the pointer, which would otherwise route keys to it without the focus.
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 3000, 3000, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        if (pid != 0) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, intern(conn_, "_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        xcb_map_window(conn_, window_);
        sync();
        symbols_ = xcb_key_symbols_alloc(conn_);
    }
    ~TypedWindow() {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(conn_);
    }
    xcb_window_t id() const { return window_; }
    void minimize() {
        xcb_unmap_window(conn_, window_);
        sync();
    }
    void publish_as_panel() {
        const xcb_atom_t dock = intern(conn_, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, intern(conn_, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &dock);
        sync();
    }
    // What a window manager does when it activates the window.
    void take_focus() {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    // The focus on no window at all, as between a hide and the window
    // manager's next choice: keys typed now are lost.
    void drop_focus() {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        sync();
    }
    // The letters typed into the window until `last` arrives, or the deadline.
    std::string letters_until(char last) {
        std::string typed;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline && (typed.empty() || typed.back() != last)) {
            xcb_generic_event_t* ev = xcb_poll_for_event(conn_);
            if (!ev) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_, key->detail, 0);
                if (sym >= 'a' && sym <= 'z') typed.push_back(static_cast<char>(sym));
            }
            std::free(ev);
        }
        return typed;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t* conn_;
    xcb_window_t window_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
};

// The windows a window manager says it manages (_NET_CLIENT_LIST on the
// root), for as long as this lives.
class ManagedClients {
public:
    ManagedClients(const std::string& display, const std::vector<xcb_window_t>& clients)
        : conn_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        list_ = intern(conn_, "_NET_CLIENT_LIST");
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, list_, XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(clients.size()), clients.data());
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    ~ManagedClients() {
        xcb_delete_property(conn_, root_, list_);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        xcb_disconnect(conn_);
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    xcb_atom_t list_ = XCB_ATOM_NONE;
};

// The shortcut brings up a window that takes the focus a moment later, as a
// window manager gives it; the user has typed on meanwhile.
TEST_F(GlobalShortcutGrabs, KeysTypedRightAfterThePressWaitForOurWindowWhenTheHandlerHoldsThem) {
    struct Case {
        const char* name;
        bool hold;
        std::string letters;
    };
    for (const Case& c : {Case{"held", true, "abcz"}, Case{"not held: gone to where the focus was", false, "z"}}) {
        SCOPED_TRACE(c.name);
        TypedWindow ours(display_->name(), static_cast<std::uint32_t>(::getpid()));
        std::thread focusing;
        auto grabber = gs::ShortcutGrabber::connect(
            [&](const gs::Accelerator&, gs::ShortcutState state) {
                if (state != gs::ShortcutState::Pressed) return;
                if (c.hold) gs::hold_typed_keys_for_own_window();
                focusing = std::thread([&ours] {
                    // The window manager's own pace.
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    ours.take_focus();
                });
            },
            display_->name().c_str());
        ASSERT_TRUE(grabber.ok()) << grabber.error();
        ASSERT_TRUE(grabber.value()->register_accelerator("alt+v").ok());
        type({"alt+v", "a", "b", "c"});
        if (focusing.joinable()) focusing.join();
        type({"z"});
        EXPECT_EQ(ours.letters_until('z'), c.letters);
    }
}

// A hold that no window of ours answers ends by itself: the keyboard is
// never left frozen.
TEST_F(GlobalShortcutGrabs, AHoldNoWindowOfOursAnswersLetsTheKeysGoOnToTheFocusedWindow) {
    TypedWindow elsewhere(display_->name(), 1);
    elsewhere.take_focus();
    auto grabber = gs::ShortcutGrabber::connect(
        [](const gs::Accelerator&, gs::ShortcutState state) {
            if (state == gs::ShortcutState::Pressed) gs::hold_typed_keys_for_own_window();
        },
        display_->name().c_str());
    ASSERT_TRUE(grabber.ok()) << grabber.error();
    ASSERT_TRUE(grabber.value()->register_accelerator("alt+v").ok());
    type({"alt+v", "a", "b", "z"});
    EXPECT_EQ(elsewhere.letters_until('z'), "abz");
}

// The handler tells its hold what the press did. Shown again while it had the
// focus: the keys go to our window at once. Hidden: they go on once another
// application's window has the focus, and not while the focus is on no window
// or on one of the window manager's own (which publishes no process and is
// no managed client) as it chooses the next application, where they would be
// lost. With no other application's window on screen there is nothing to
// wait for: they go on where the window manager keeps the focus. The limit is
// an hour here, so only the verdict can have let them go.
TEST_F(GlobalShortcutGrabs, TheHandlersVerdictSendsTheHeldKeysToTheWindowTheUserGoesOnIn) {
    enum class Elsewhere { AnApplication, AnApplicationWithoutProcess, AMinimizedApplication, APanel };
    enum class Step { FocusOnNoWindow, FocusOnTheWindowManagers, FocusElsewhere };
    enum class Into { Ours, Elsewhere, TheWindowManagers };
    struct Case {
        const char* name;
        bool ours_focused;  // at the press
        bool shown;         // the verdict: our window shown, or hidden
        Elsewhere elsewhere;
        std::vector<Step> after_the_verdict;  // what the window manager does then
        Into into;
    };
    const Case cases[] = {
        {"hidden while another application had the focus", false, false, Elsewhere::AnApplication, {}, Into::Elsewhere},
        {"hidden while ours had it: no window, the window manager's, then another application's",
         true,
         false,
         Elsewhere::AnApplication,
         {Step::FocusOnNoWindow, Step::FocusOnTheWindowManagers, Step::FocusElsewhere},
         Into::Elsewhere},
        {"hidden while ours had it, the next application publishing no process",
         true,
         false,
         Elsewhere::AnApplicationWithoutProcess,
         {Step::FocusOnTheWindowManagers, Step::FocusElsewhere},
         Into::Elsewhere},
        {"hidden while ours had it, the only other application minimized",
         true,
         false,
         Elsewhere::AMinimizedApplication,
         {Step::FocusOnTheWindowManagers},
         Into::TheWindowManagers},
        {"hidden while ours had it, only a panel besides",
         true,
         false,
         Elsewhere::APanel,
         {Step::FocusOnTheWindowManagers},
         Into::TheWindowManagers},
        {"shown again while our window had the focus", true, true, Elsewhere::AnApplication, {}, Into::Ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypedWindow ours(display_->name(), static_cast<std::uint32_t>(::getpid()));
        TypedWindow elsewhere(display_->name(), c.elsewhere == Elsewhere::AnApplicationWithoutProcess ? 0 : 1);
        TypedWindow window_managers(display_->name(), 0);
        if (c.elsewhere == Elsewhere::AMinimizedApplication) elsewhere.minimize();
        if (c.elsewhere == Elsewhere::APanel) elsewhere.publish_as_panel();
        ManagedClients managed(display_->name(), {ours.id(), elsewhere.id()});
        (c.ours_focused ? ours : elsewhere).take_focus();
        std::thread deciding;
        auto grabber = gs::ShortcutGrabber::connect(
            [&](const gs::Accelerator&, gs::ShortcutState state) {
                if (state != gs::ShortcutState::Pressed) return;
                deciding = std::thread([&, hold = gs::hold_typed_keys_for_own_window()] {
                    // The event loop's toggle, a moment after the press.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (c.shown) {
                        hold.for_own_window();
                        return;
                    }
                    hold.for_another_window();
                    for (Step step : c.after_the_verdict) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        switch (step) {
                        case Step::FocusOnNoWindow:
                            ours.drop_focus();
                            break;
                        case Step::FocusOnTheWindowManagers:
                            window_managers.take_focus();
                            break;
                        case Step::FocusElsewhere:
                            elsewhere.take_focus();
                            break;
                        }
                    }
                });
            },
            display_->name().c_str(), std::chrono::hours(1));
        ASSERT_TRUE(grabber.ok()) << grabber.error();
        ASSERT_TRUE(grabber.value()->register_accelerator("alt+v").ok());
        type({"alt+v", "a", "b", "z"});
        TypedWindow& into = c.into == Into::Ours ? ours : c.into == Into::Elsewhere ? elsewhere : window_managers;
        EXPECT_EQ(into.letters_until('z'), "abz");
        if (deciding.joinable()) deciding.join();
    }
}

TEST(GlobalShortcutDisplay, NoDisplayIsAReadableFailure) {
    auto grabber = gs::ShortcutGrabber::connect([](const gs::Accelerator&, gs::ShortcutState) {}, ":9999");
    ASSERT_FALSE(grabber.ok());
    EXPECT_EQ(grabber.error().rfind("cannot connect to the X display :9999", 0), 0u) << grabber.error();
}

}  // namespace
