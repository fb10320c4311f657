#include <gtest/gtest.h>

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

TEST(GlobalShortcutDisplay, NoDisplayIsAReadableFailure) {
    auto grabber = gs::ShortcutGrabber::connect([](const gs::Accelerator&, gs::ShortcutState) {}, ":9999");
    ASSERT_FALSE(grabber.ok());
    EXPECT_EQ(grabber.error().rfind("cannot connect to the X display :9999", 0), 0u) << grabber.error();
}

}  // namespace
