// Capture feedback in the tray title: which mark shows, which worker clears
// it, and that every title change is made on the event loop. The loop is a
// thread of the test's own; the clearing workers are kept and run by the test
// at the moment it chooses, so no test waits on a clock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/tray.hpp"
#include "tests/support/log_capture.hpp"

namespace tray = snipdock::tray;
using snipdock::framework::Failure;
using snipdock::framework::Outcome;

namespace {

// A stand-in for the event loop: one thread running queued jobs in order.
class TestLoop {
public:
    // The thread starts inside this initializer, so `run()` may lock the mutex before the
    // constructor body is reached. That works because `thread_` is the last member declared and
    // the others are already built.
    TestLoop() : thread_([this] { run(); }) {}
    ~TestLoop() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the loop cannot check its wait condition, miss the
            // change and then sleep through the notification, which would leave `join()` waiting
            // forever.
            stopping_ = true;
        }
        wake_.notify_all();
        // Jobs queued before the stop still run, because `run()` returns only once the queue is
        // empty; joining here keeps the mutex and the queue alive until then.
        thread_.join();
    }
    bool post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            // A refused job is dropped and the caller learns it from `false`, which `threads.post`
            // hands on to the code under test.
            if (stopping_ || refusing_) return false;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
        return true;
    }
    void refuse() {
        std::lock_guard lock(mutex_);
        refusing_ = true;
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs without the lock, so it can post further jobs itself and other threads
            // can post meanwhile. The lock is taken again before the queue is next looked at.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool refusing_ = false;
    std::thread thread_;
};

struct TitleChange {
    std::string title;
    std::thread::id thread;
};

// Records each title with the thread that set it. Titles are set on the loop thread and read on
// the test's thread, so both sides take the mutex.
class FakeIcon : public tray::TrayIcon {
public:
    Outcome<void> set_title(const std::string& title) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure check, so a title that is answered with a failure still
        // appears in `titles()`: the attempt counts, not its success.
        changes_.push_back({title, std::this_thread::get_id()});
        if (failure_) return Failure{*failure_};
        return snipdock::framework::success();
    }
    std::vector<TitleChange> changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& c : changes()) out.push_back(c.title);
        return out;
    }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

private:
    std::mutex mutex_;
    std::vector<TitleChange> changes_;
    std::optional<std::string> failure_;
};

struct Worker {
    std::string name;
    std::function<void()> run;
};

class TrayFeedback : public ::testing::Test {
protected:
    void SetUp() override {
        capture.register_as("snipdock_lib::tray");
        state->icon = icon;
        threads.post = [this](std::function<void()> job) { return loop.post(std::move(job)); };
        threads.wait = std::chrono::seconds(10);  // only reached when a job is lost: a failure anyway
        threads.start = [this](std::string_view name, std::function<void()> fn) {
            // Throws what the `std::thread` constructor throws when the system cannot start
            // another thread.
            if (refuse_workers) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            workers.push_back({std::string(name), std::move(fn)});
        };
        threads.sleep = [this](std::chrono::nanoseconds d) { slept.push_back(d); };
    }
    // From a thread that is not the loop, as the capture worker calls it.
    void feedback(bool failure) { tray::show_selection_capture_feedback(state, failure, threads); }
    std::uint64_t generation() {
        std::lock_guard lock(state->feedback_mutex);
        return state->feedback_generation;
    }

    snipdock::testing::LogCapture capture;
    TestLoop loop;
    std::shared_ptr<tray::TrayMenuState> state = std::make_shared<tray::TrayMenuState>();
    // A second owner besides `state->icon`, so the recorded titles stay readable after a test
    // resets the state's pointer.
    std::shared_ptr<FakeIcon> icon = std::make_shared<FakeIcon>();
    tray::FeedbackThreads threads;
    std::vector<Worker> workers;
    std::vector<std::chrono::nanoseconds> slept;
    bool refuse_workers = false;
};

}  // namespace

TEST_F(TrayFeedback, MarkShowsAndItsWorkerClearsItAfterOneAndAHalfSeconds) {
    feedback(false);
    // Read straight after the call, with no waiting here: the mark has to be on the icon by the
    // time `feedback()` returns.
    EXPECT_EQ(icon->titles(), (std::vector<std::string>{"\u2713"}));
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0].name, "snipdock-tray-selection-feedback");
    workers[0].run();
    EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(1500)}));
    EXPECT_EQ(icon->titles(), (std::vector<std::string>{"\u2713", ""}));
}

TEST_F(TrayFeedback, TitleChangesAreMadeOnTheEventLoop) {
    feedback(true);
    workers.at(0).run();
    auto changes = icon->changes();
    // One change comes from showing the mark and one from clearing it. Both must carry the loop
    // thread's id, although the call and the worker ran on the test's thread.
    ASSERT_EQ(changes.size(), 2u);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.title);
        EXPECT_EQ(change.thread, loop.id());
    }
}

TEST_F(TrayFeedback, NewerFeedbackOwnsTheTitleUntilItsOwnWorkerClearsIt) {
    struct Case {
        const char* name;
        bool first_failure, second_failure;
        std::vector<std::string> shown;  // the titles set before any worker runs
    };
    const Case cases[] = {
        {"two captures one second apart", false, false, {"\u2713", "\u2713"}},
        {"nothing to copy right after a capture", false, true, {"\u2713", "\u2013"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workers.clear();
        slept.clear();
        // Each case needs an empty title history, so it gets its own icon. The generation is not
        // reset between the cases, so nothing here may depend on its absolute value.
        auto fresh = std::make_shared<FakeIcon>();
        state->icon = fresh;
        feedback(c.first_failure);
        feedback(c.second_failure);
        EXPECT_EQ(fresh->titles(), c.shown);
        ASSERT_EQ(workers.size(), 2u);
        workers[0].run();  // finds a newer generation: leaves the mark alone
        EXPECT_EQ(fresh->titles(), c.shown);
        workers[1].run();
        // Just one empty title is added though two workers ran: in the second case the whole
        // history is the check mark, the dash, then empty.
        auto cleared = c.shown;
        cleared.push_back("");
        EXPECT_EQ(fresh->titles(), cleared);
    }
}

TEST_F(TrayFeedback, WithoutAnIconTheGenerationStillMovesOn) {
    state->icon.reset();
    feedback(false);
    feedback(true);
    EXPECT_EQ(generation(), 2u);
    EXPECT_TRUE(workers.empty());
    EXPECT_EQ(capture.count("warning [TRAY] Cannot show selection feedback because tray icon is unavailable"), 2u);
    EXPECT_TRUE(icon->titles().empty());

    // An icon that appears later is still cleared only by the newest worker.
    state->icon = icon;
    feedback(false);
    EXPECT_EQ(generation(), 3u);
    // The two calls without an icon started no worker, so the third call's worker is at index 0.
    workers.at(0).run();
    EXPECT_EQ(icon->titles(), (std::vector<std::string>{"\u2713", ""}));
}

TEST_F(TrayFeedback, FailuresAreLoggedAndNeverStopTheFeedback) {
    icon->fail_with("indicator is gone");
    feedback(false);
    ASSERT_EQ(workers.size(), 1u);  // the clearing is still attempted
    workers[0].run();
    EXPECT_EQ(capture.count("warning [TRAY] Failed to show selection feedback title: indicator is gone"), 1u);
    EXPECT_EQ(capture.count("warning [TRAY] Failed to clear selection feedback title: indicator is gone"), 1u);

    refuse_workers = true;
    feedback(false);
    EXPECT_EQ(capture.count("warning [TRAY] Failed to start selection feedback cleanup worker:"), 1u);
    // Two calls make generation 2: the second one counts although its worker could not be started.
    EXPECT_EQ(generation(), 2u);
}

TEST_F(TrayFeedback, AWorkerWhoseIconIsGoneEndsQuietly) {
    feedback(false);
    {
        std::lock_guard lock(state->icon_mutex);
        state->icon.reset();
    }
    // The worker has nothing left to clear; the fake, still held by the fixture, shows it by
    // having received no empty title.
    workers.at(0).run();
    EXPECT_EQ(icon->titles(), (std::vector<std::string>{"\u2713"}));
}

TEST_F(TrayFeedback, AnEndedLoopTurnsTheChangeIntoALoggedFailure) {
    loop.refuse();
    feedback(false);
    EXPECT_TRUE(icon->titles().empty());
    EXPECT_EQ(capture.count("warning [TRAY] Failed to show selection feedback title:"), 1u);
    workers.at(0).run();
    EXPECT_EQ(capture.count("warning [TRAY] Failed to clear selection feedback title:"), 1u);
}
