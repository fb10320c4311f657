/*
 * Checks that one capture at a time runs, and how the application waits for it when closing down.
 * start_capture claims a slot in the lifecycle and passes the worker to a thread starter; the slot
 * is freed when the worker returns or throws, or when no thread could be started. Quiescence waits
 * for a running capture and for its emitted note to be acknowledged, and refuses later starts.
 */
#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <thread>

#include "src/app_lifecycle.hpp"
#include "src/capture_lifecycle.hpp"
#include "src/selection_capture.hpp"
#include "tests/support/log_capture.hpp"

namespace snipdock::selection_capture {
namespace {

using namespace std::chrono_literals;
using capture_lifecycle::CaptureLifecycle;

constexpr const char* kIgnored = "info [SELECTION_CAPTURE] Ignoring capture while another capture is in flight";

// Starts workers on real threads and joins them when the test ends.
class CaptureStart : public ::testing::Test {
protected:
    // A test that joins a worker itself must also clear the list, since a thread cannot be joined
    // twice. A held worker must be released before this point, or the join never returns.
    void TearDown() override {
        for (auto& t : threads) t.join();
    }
    ThreadStarter starter() {
        return [this](std::function<void()> body) { threads.emplace_back(std::move(body)); };
    }
    // A worker that runs until `release` is set.
    std::function<void(Clock::time_point)> held_worker() {
        // Usable once per test: setting `running` a second time would throw.
        return [this](Clock::time_point) {
            running.set_value();
            release_future.wait();
        };
    }
    void release() { release_promise.set_value(); }
    bool quiesce(std::chrono::milliseconds limit) {
        return capture_lifecycle::quiesce_after_gate_closed(*lifecycle, limit).ok();
    }

    std::shared_ptr<CaptureLifecycle> lifecycle = std::make_shared<CaptureLifecycle>();
    std::vector<std::thread> threads;
    std::promise<void> running;
    std::promise<void> release_promise;
    // Taken from release_promise, so it has to be declared after it.
    std::shared_future<void> release_future = release_promise.get_future().share();
    snipdock::testing::LogCapture logs;
    void SetUp() override { logs.register_as("snipdock_lib::selection_capture"); }
};

TEST_F(CaptureStart, TheWorkerGetsADeadline750msAfterTheStart) {
    std::promise<Clock::time_point> given;
    // The start time is passed in, so the deadline can be compared exactly, however late the
    // thread gets to run.
    const auto now = Clock::now();
    ASSERT_TRUE(start_capture(lifecycle, now, starter(), [&](Clock::time_point d) { given.set_value(d); }));
    EXPECT_EQ(given.get_future().get(), now + 750ms);
}

TEST_F(CaptureStart, ASecondPressWhileACaptureRunsIsIgnored) {
    ASSERT_TRUE(start_capture(lifecycle, Clock::now(), starter(), held_worker()));
    // Makes sure that the first worker is really running when the second press comes.
    running.get_future().wait();
    bool second_ran = false;
    EXPECT_FALSE(start_capture(lifecycle, Clock::now(), starter(), [&](Clock::time_point) { second_ran = true; }));
    EXPECT_EQ(logs.count(kIgnored), 1u);
    release();
    // Releasing alone is not enough: only after the join is it certain that the worker body has
    // ended and freed the slot.
    threads.front().join();
    threads.clear();
    EXPECT_FALSE(second_ran);

    // The slot is free again once the worker returned.
    std::promise<void> third;
    EXPECT_TRUE(start_capture(lifecycle, Clock::now(), starter(), [&](Clock::time_point) { third.set_value(); }));
    third.get_future().wait();
}

TEST_F(CaptureStart, AWorkerThatThrowsStillFreesTheSlot) {
    ASSERT_TRUE(start_capture(lifecycle, Clock::now(), starter(), [](Clock::time_point) {
        throw std::runtime_error("worker failed");
    }));
    // The starter here is a bare thread: the throw must not escape the body.
    threads.front().join();
    threads.clear();
    // Succeeds only if the slot was freed, as quiescence would otherwise wait out its limit and
    // fail.
    EXPECT_TRUE(quiesce(2s));
}

TEST_F(CaptureStart, NoThreadFreesTheSlotAndSaysSo) {
    // Throws what std::thread throws when the system has no thread to give.
    ThreadStarter refusing = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_FALSE(start_capture(lifecycle, Clock::now(), refusing, [](Clock::time_point) {}));
    EXPECT_EQ(logs.count("warning [SELECTION_CAPTURE] Failed to start native selection capture worker: "), 1u);
    std::promise<void> next;
    EXPECT_TRUE(start_capture(lifecycle, Clock::now(), starter(), [&](Clock::time_point) { next.set_value(); }));
    next.get_future().wait();
}

TEST_F(CaptureStart, QuiescenceWaitsForARunningCapture) {
    ASSERT_TRUE(start_capture(lifecycle, Clock::now(), starter(), held_worker()));
    running.get_future().wait();
    auto quiesced = std::async(std::launch::async, [&] { return quiesce(10s); });
    // Still waiting after 100 ms shows that the capture holds it up; the 10 s limit leaves ample
    // time to release the worker.
    EXPECT_EQ(quiesced.wait_for(100ms), std::future_status::timeout);
    release();
    EXPECT_TRUE(quiesced.get());
}

TEST_F(CaptureStart, QuiescenceWaitsForTheNoteOfACaptureToBeAcknowledged) {
    ASSERT_TRUE(start_capture(lifecycle, Clock::now(), starter(), [&](Clock::time_point) {
        capture_lifecycle::emit_selection_capture_event(
            *lifecycle, [](const std::string&, const std::string&) {}, "picked");
    }));
    // With the worker joined, the unacknowledged note is all that can still hold quiescence back.
    threads.front().join();
    threads.clear();
    auto quiesced = std::async(std::launch::async, [&] { return quiesce(10s); });
    EXPECT_EQ(quiesced.wait_for(100ms), std::future_status::timeout);
    // A note the web client could not save is acknowledged all the same.
    capture_lifecycle::acknowledge_selection_capture(*lifecycle, false);
    EXPECT_TRUE(quiesced.get());
}

TEST_F(CaptureStart, NothingStartsAfterQuiescence) {
    ASSERT_TRUE(quiesce(2s));
    bool ran = false;
    EXPECT_FALSE(start_capture(lifecycle, Clock::now(), starter(), [&](Clock::time_point) { ran = true; }));
    // The start is refused before the starter is called, and logged with the same line as a second
    // press.
    EXPECT_TRUE(threads.empty());
    EXPECT_FALSE(ran);
    EXPECT_EQ(logs.count(kIgnored), 1u);
}

}  // namespace
}  // namespace snipdock::selection_capture
