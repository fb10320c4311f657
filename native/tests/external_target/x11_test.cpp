// Against a display of our own: the CLIPBOARD owner queries, and the paste
// keystroke reaching a real GTK entry under a window manager.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <future>
#include <thread>

#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "src/selection_target.hpp"
#include "platform/x11_selection_owner.hpp"
#include "src/x11_clipboard.hpp"
#include "xcb_fixture.hpp"

namespace st = snipdock::selection_target;
namespace xq = snipdock::x11_clipboard;
using snipdock::testing::ChildProcess;
using snipdock::testing::ScopedEnv;
using snipdock::testing::XvfbDisplay;
using namespace std::chrono_literals;

namespace {

xq::Clock::time_point soon() { return xq::Clock::now() + 5s; }

struct X11QueryTest : ::testing::Test {
    XvfbDisplay display;
    ScopedEnv env{"DISPLAY", display.name()};
    std::shared_ptr<xq::X11QueryState> state = std::make_shared<xq::X11QueryState>();

    // Until the last query thread has ended (it clears the flag on its way out).
    void wait_idle() {
        auto until = xq::Clock::now() + 5s;
        while (state->in_flight.load() && xq::Clock::now() < until) std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(state->in_flight.load());
    }
};

TEST_F(X11QueryTest, AnswersTheOwnerAndThePidItPublishes) {
    EXPECT_EQ(xq::x11_clipboard_owner_until(state, soon()), 0u);
    wait_idle();
    EXPECT_EQ(xq::clipboard_source_pid_until(state, soon()), std::nullopt);
    wait_idle();

    fixture::X owner;
    owner.own(owner.atom("CLIPBOARD"));
    EXPECT_EQ(xq::x11_clipboard_owner_until(state, soon()), owner.window);
    wait_idle();
    // An owner that publishes no process id.
    EXPECT_EQ(xq::clipboard_source_pid_until(state, soon()), std::nullopt);
    wait_idle();

    struct Case {
        const char* name;
        std::uint8_t format;
        std::vector<std::uint32_t> value;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {"a process id", 32, {4242}, 4242},
        {"the first of two values", 32, {77, 88}, 77},
        {"process 0", 32, {0}, std::nullopt},
        {"no value", 32, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xcb_change_property(owner.conn, XCB_PROP_MODE_REPLACE, owner.window, owner.atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, c.format, static_cast<std::uint32_t>(c.value.size()), c.value.data());
        xcb_flush(owner.conn);
        (void)owner.atom("SYNC");  // a round trip: the change has reached the server
        EXPECT_EQ(xq::clipboard_source_pid_until(state, soon()), c.pid);
        wait_idle();
    }
    // Of another format (16-bit units) it is no process id.
    const std::uint16_t half[] = {4242, 0};
    xcb_change_property(owner.conn, XCB_PROP_MODE_REPLACE, owner.window, owner.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        16, 2, half);
    (void)owner.atom("SYNC");
    EXPECT_EQ(xq::clipboard_source_pid_until(state, soon()), std::nullopt);
}

// The window manager's active window as xdotool reads it, asked directly.
TEST_F(X11QueryTest, AnswersTheActiveWindowAndItsProcess) {
    namespace platform = snipdock::platform;
    const auto answer = [] {
        auto active = platform::active_window(soon());
        return active ? std::optional<std::pair<std::uint32_t, std::uint32_t>>({active->window, active->pid}) : std::nullopt;
    };
    EXPECT_EQ(answer(), std::nullopt) << "no window manager has named one";
    fixture::X app;
    const auto set = [&](xcb_window_t on, const char* name, xcb_atom_t type, std::uint32_t value) {
        xcb_change_property(app.conn, XCB_PROP_MODE_REPLACE, on, app.atom(name), type, 32, 1, &value);
        (void)app.atom("SYNC");  // a round trip: the change has reached the server
    };
    set(app.screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, app.window);
    EXPECT_EQ(answer(), std::nullopt) << "an active window that publishes no process";
    set(app.window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 4242);
    EXPECT_EQ(answer(), (std::pair<std::uint32_t, std::uint32_t>{app.window, 4242}));
    set(app.screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, XCB_WINDOW_NONE);
    EXPECT_EQ(answer(), std::nullopt) << "the window manager says none is active";
}

TEST_F(X11QueryTest, NoDisplayIsNoAnswer) {
    ScopedEnv none{"DISPLAY", ":65000"};
    EXPECT_EQ(xq::x11_clipboard_owner_until(state, soon()), std::nullopt);
    wait_idle();
    EXPECT_EQ(xq::clipboard_source_pid_until(state, soon()), std::nullopt);
    EXPECT_EQ(snipdock::platform::held_modifier_keys(soon()), std::nullopt);
}

// Runs xdotool on the test's display; keys it presses stay down after it ends.
void press(const XvfbDisplay& display, std::vector<std::string> args) {
    args.insert(args.begin(), st::kXdotoolPath);
    ChildProcess run(args, {display.env()});
    run.read_all(5s);
}

// The held modifiers once the display's answer has `count` of them (the keys
// xdotool sent reach the server after its process is gone).
std::optional<std::vector<std::uint8_t>> held_once(std::size_t count) {
    std::optional<std::vector<std::uint8_t>> held;
    for (auto until = xq::Clock::now() + 5s; xq::Clock::now() < until; std::this_thread::sleep_for(5ms)) {
        held = snipdock::platform::held_modifier_keys(soon());
        if (held && held->size() == count) break;
    }
    return held;
}

// What a keystroke lets go of first: the modifier keys down now, no others.
TEST_F(X11QueryTest, AnswersTheHeldModifierKeys) {
    EXPECT_EQ(snipdock::platform::held_modifier_keys(soon()), std::vector<std::uint8_t>{});
    // Shift comes after the letter, so once it is seen the letter was judged too.
    press(display, {"keydown", "a", "Shift_L"});
    auto shift = held_once(1);
    ASSERT_TRUE(shift);
    EXPECT_EQ(shift->size(), 1u) << "a letter held with Shift is no modifier";
    press(display, {"keydown", "Alt_L"});
    auto both = held_once(2);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_LT(both->front(), both->back()) << "each keycode once, lowest first";
    EXPECT_NE(std::find(both->begin(), both->end(), shift->front()), both->end());
    press(display, {"keyup", "a", "Shift_L", "Alt_L"});
    EXPECT_EQ(held_once(0), std::vector<std::uint8_t>{});
}

TEST_F(X11QueryTest, OneQueryAtATimeOnItsNamedThreadAndNoneAfterTheDeadline) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::string> thread_name;
    // Outlives its caller's deadline: the caller gets none, the flag stays set.
    auto first = xq::run_x11_query_until(state, xq::Clock::now() + 50ms, [&, released](xq::Clock::time_point) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name.set_value(name);
        released.wait();
        return std::optional<std::uint32_t>{1};
    });
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(thread_name.get_future().get(), "snipdock-x11-qu");  // the kernel keeps 15 bytes
    EXPECT_TRUE(state->in_flight.load());
    bool second_ran = false;
    auto second = xq::run_x11_query_until(state, soon(), [&](xq::Clock::time_point) {
        second_ran = true;
        return std::optional<std::uint32_t>{2};
    });
    EXPECT_EQ(second, std::nullopt);
    EXPECT_FALSE(second_ran);
    release.set_value();
    wait_idle();
    EXPECT_EQ(xq::run_x11_query_until(state, soon(), [](xq::Clock::time_point) { return std::optional<std::uint32_t>{3}; }), 3u);
    wait_idle();
    bool late_ran = false;
    EXPECT_EQ(xq::run_x11_query_until(state, xq::Clock::now() - 1ms, [&](xq::Clock::time_point) {
                  late_ran = true;
                  return std::optional<std::uint32_t>{4};
              }),
              std::nullopt);
    EXPECT_FALSE(late_ran);
    EXPECT_FALSE(state->in_flight.load());
}

// Until openbox announces itself on the root window: a window mapped before
// that may wait for the window manager to take it.
bool wait_for_window_manager(std::chrono::seconds limit) {
    fixture::X x;
    const xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
    for (auto until = xq::Clock::now() + limit; xq::Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        auto* reply = xcb_get_property_reply(
            x.conn, xcb_get_property(x.conn, 0, x.screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool announced = reply && xcb_get_property_value_length(reply) >= 4;
        std::free(reply);
        if (announced) return true;
    }
    return false;
}

// The paste as hide-and-paste sends it, to a GTK entry under openbox (which
// ignores keys xdotool aims at a window with --window).
TEST(PasteKeystroke, ReachesARealEntryUnderAWindowManager) {
    XvfbDisplay display;
    ScopedEnv env{"DISPLAY", display.name()};
    ChildProcess openbox({"openbox"}, {display.env()});
    ASSERT_TRUE(wait_for_window_manager(30s)) << "openbox did not start";
    ChildProcess target({SNIPDOCK_PASTE_TARGET_FIXTURE, "Paste Target"}, {display.env(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"});
    auto ready = target.read_line(30s);
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("no line");
    const std::uint64_t window = std::stoull(ready->substr(6));

    std::optional<st::SelectionTarget> found;
    for (auto until = st::Clock::now() + 15s; !found && st::Clock::now() < until;) {
        auto active = st::selection_capture_target(st::Clock::now() + 2s);
        if (active.ok() && active.value().window_id == window) {
            found = active.value();
        } else {
            ChildProcess activate({st::kXdotoolPath, "windowactivate", "--sync", std::to_string(window)}, {display.env()});
            activate.read_all(2s);
        }
    }
    ASSERT_TRUE(found) << "the fixture never became the active window";
    EXPECT_EQ(found->process_id, static_cast<std::uint32_t>(target.pid()));

    ChildProcess clip({"xclip", "-quiet", "-selection", "clipboard", "-i"}, {display.env()}, "pasted from the clipboard");
    auto state = std::make_shared<xq::X11QueryState>();
    for (auto until = st::Clock::now() + 10s; st::Clock::now() < until;) {
        auto owner = xq::x11_clipboard_owner_until(state, st::Clock::now() + 1s);
        if (owner && *owner != 0) break;
        std::this_thread::sleep_for(10ms);
    }

    const auto paste_reaches_the_entry = [&](const std::string& text) {
        auto sent = st::send_paste_to_target(found->window_id, found->process_id, st::Clock::now() + 5s);
        ASSERT_TRUE(sent.ok()) << sent.error();
        const std::string expected = "text \"" + text + "\"";
        std::optional<std::string> line;
        while ((line = target.read_line(10s)) && *line != expected) {
        }
        EXPECT_EQ(line, std::optional<std::string>(expected));
    };
    paste_reaches_the_entry("pasted from the clipboard");

    // Alt still held from the shortcut that started the paste: the entry gets
    // a plain ctrl+v, and Alt is not pressed again afterwards, where it would
    // stay down once the user had let go of it during the keystroke.
    press(display, {"keydown", "Alt_L"});
    ASSERT_EQ(held_once(1).value_or(std::vector<std::uint8_t>{}).size(), 1u) << "Alt never came down";
    paste_reaches_the_entry("pasted from the clipboardpasted from the clipboard");
    EXPECT_EQ(snipdock::platform::held_modifier_keys(soon()), std::vector<std::uint8_t>{});
}

}  // namespace
