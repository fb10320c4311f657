// The polling task against a scripted host: delivery, acknowledgement, and the
// failure paths of the reads.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/log_capture.hpp"
#include "tests/clipboard/poller_host.hpp"

namespace snipdock::clipboard_poller {
namespace {

using namespace std::chrono_literals;
using plugins::clipboard_manager::Error;
using testing::count_of;
using testing::RecordedEvent;

// is_expected_clipboard_content_miss accepts this text, so a read that throws it means an empty
// clipboard, not a failed poll.
const std::string kNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

std::string not_available() { throw Error::clipboard(kNotAvailable); }
platform::RgbaImage no_image() { throw Error::clipboard(kNotAvailable); }

class PollerTask : public ::testing::Test {
protected:
    // The poller looks its logger up by target on every line: register ours under that name.
    void SetUp() override {
        // register_logger throws if the name is taken, so a logger left under it has to go first.
        spdlog::drop(kTarget);
        spdlog::register_logger(log.logger(kTarget));
    }
    // The registry belongs to the whole process and would otherwise hand this test's logger to the
    // next one.
    void TearDown() override { spdlog::drop(kTarget); }
    static constexpr const char* kTarget = "snipdock_lib::clipboard_poller";
    testing::LogCapture log;
    testing::PollerUnderTest poller;
};

TEST_F(PollerTask, AnnouncesResendsUntilAcknowledgedThenAnnouncesTheNextChange) {
    poller.host->set_reads(not_available, no_image);
    poller.start(20);
    ASSERT_TRUE(poller.host->wait([](auto&, int reads) { return reads >= 3; }, 2s));
    EXPECT_TRUE(poller.host->events().empty()) << "an empty clipboard announces nothing";

    poller.host->set_reads([] { return std::string("abc"); }, no_image);
    const std::string fp = text_fingerprint_part("abc");
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return ev.size() >= 3; }, 2s));
    for (const auto& e : poller.host->events()) {
        EXPECT_EQ(e.name, "clipboard-changed");
        // Comparing the dumped text also fixes the order of the keys, eventId first.
        EXPECT_EQ(e.payload.dump(), R"({"eventId":1,"fingerprint":")" + fp + R"("})");
    }
    // Three events are one announcement and at least two resends, all under id 1, so there are two
    // or more retry lines but a single change line.
    EXPECT_GE(log.count("Retrying clipboard source delivery"), 2u);
    EXPECT_EQ(log.count("Clipboard changed! Emitting event"), 1u);

    EXPECT_TRUE(poller.tracking.acknowledgements.acknowledge(1, fp).ok());
    int reads = poller.host->text_reads();
    std::this_thread::sleep_for(30ms);  // let a poll in flight finish
    // Taken after the pause: a poll that looked for the acknowledgement just before it was stored
    // may still send once, and that event must not count as a resend.
    std::size_t settled = poller.host->events().size();
    ASSERT_TRUE(poller.host->wait([&](auto&, int r) { return r >= reads + 5; }, 2s));
    EXPECT_EQ(poller.host->events().size(), settled) << "re-sent after the acknowledgement";

    poller.host->set_reads([] { return std::string("abcd"); }, no_image);
    ASSERT_TRUE(poller.host->wait([&](auto& ev, int) { return ev.size() > settled; }, 2s));
    // `settled` is the index of the first event after the pause. Its id is 2 although id 1 went
    // out several times, since resends draw no new id.
    EXPECT_EQ(poller.host->events()[settled].payload["eventId"], 2u);
}

TEST_F(PollerTask, TextAndImageMakeOneFingerprintAndInvalidImagesAreIgnored) {
    platform::RgbaImage img{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    poller.host->set_reads([] { return std::string("abc"); }, [&] { return img; });
    poller.start(20);
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 2s));
    EXPECT_EQ(poller.host->events()[0].payload["fingerprint"],
              text_fingerprint_part("abc") + "_" + image_fingerprint(img));

    // The buffer has the right size, 8001 * 10 * 4 = 320040 bytes, so only the width makes the
    // image invalid. The fingerprint then shrinks to the text part, which is a change and goes out
    // as id 2.
    platform::RgbaImage too_wide{8001, 10, std::vector<std::uint8_t>(8001 * 10 * 4)};
    poller.host->set_reads([] { return std::string("abc"); }, [&] { return too_wide; });
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return ev.back().payload["eventId"] == 2u; }, 2s));
    EXPECT_EQ(poller.host->events().back().payload["fingerprint"], text_fingerprint_part("abc"));
}

TEST_F(PollerTask, PermissionErrorReportedOnceUntilACleanPoll) {
    const std::string denied = "Unknown error while interacting with the clipboard: permission denied";
    poller.host->set_reads([&]() -> std::string { throw Error::clipboard(denied); }, no_image);
    poller.start(20);
    ASSERT_TRUE(poller.host->wait([](auto&, int reads) { return reads >= 6; }, 2s));
    auto events = poller.host->events();
    // Several polls have failed by now, yet the page was told once.
    EXPECT_EQ(count_of(events, "permission-error"), 1u);
    EXPECT_EQ(count_of(events, "clipboard-changed"), 0u) << "a poll with a read error is skipped";
    EXPECT_EQ(events[0].payload.dump(), "null");
    EXPECT_EQ(log.count("[CLIPBOARD_POLLER] Permission error: " + denied), 1u);

    poller.host->set_reads(not_available, no_image);
    int reads = poller.host->text_reads();
    // Waits for two more reads, so that the poll of the first is over before the error comes back.
    // An empty clipboard counts as a clean poll, and the next denial is reported again.
    ASSERT_TRUE(poller.host->wait([&](auto&, int r) { return r >= reads + 2; }, 2s));
    poller.host->set_reads([&]() -> std::string { throw Error::clipboard(denied); }, no_image);
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return count_of(ev, "permission-error") == 2; }, 2s));
}

TEST_F(PollerTask, AHangingReadIsLoggedOnceAndLaterPollsSkipSilently) {
    std::atomic<bool> hang{true};
    poller.host->set_reads(
        [&] {
            // exchange lets only the first read hang; 1200 ms is longer than the poller waits for
            // it. Atomic, because reads may run on different threads.
            if (hang.exchange(false)) std::this_thread::sleep_for(1200ms);
            return std::string("after the hang");
        },
        no_image);
    poller.start(20);
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 4s));
    EXPECT_EQ(log.count("[CLIPBOARD_POLLER] Clipboard text read timed out; skipping poll"), 1u);
    EXPECT_EQ(log.count("Clipboard image read timed out"), 0u);
    // The polls skipped during the hang drew no id.
    EXPECT_EQ(poller.host->events()[0].payload["eventId"], 1u);
    EXPECT_EQ(poller.host->events()[0].payload["fingerprint"], text_fingerprint_part("after the hang"));
}

TEST_F(PollerTask, APanickingPluginIsLoggedOnceAndNothingIsAnnounced) {
    // Anything other than the plugin's own Error takes this path, whatever its message says.
    poller.host->set_reads([]() -> std::string { throw std::logic_error("bug"); }, no_image);
    poller.start(20);
    ASSERT_TRUE(poller.host->wait([](auto&, int reads) { return reads >= 5; }, 2s));
    EXPECT_EQ(log.count("[CLIPBOARD_POLLER] Upstream clipboard plugin panicked; skipping poll (SNIPDOCK-M/N)"), 1u);
    EXPECT_TRUE(poller.host->events().empty());
}

TEST_F(PollerTask, AFailedEmitIsLoggedAndTheSameEventGoesOutAgain) {
    // Set before the start so that the very first emit throws. The host does not record it, so
    // events()[0] below is the second attempt, still with id 1.
    poller.host->fail_next_emit();
    poller.host->set_reads([] { return std::string("x"); }, no_image);
    poller.start(20);
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 2s));
    EXPECT_EQ(log.count("[CLIPBOARD_POLLER] Failed to emit clipboard source event 1: the page is gone"), 1u);
    EXPECT_EQ(poller.host->events()[0].payload["eventId"], 1u);
}

TEST_F(PollerTask, SelectionCapturePriorityStopsPollingReads) {
    poller.host->set_reads([] { return std::string("x"); }, no_image);
    {
        // Reserved before the start, so not even the first poll may read. At a 20 ms interval, 150
        // ms leaves room for several polls; the end of the block gives the priority back, and
        // reading begins.
        auto priority = poller.tracking.read_gate.reserve_selection_priority();
        poller.start(20);
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(poller.host->text_reads(), 0);
    }
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 2s));
}

// Quitting waits for the task: it must end from a long sleep at once, and from
// a read in flight as soon as that read returns, and read nothing afterwards.
TEST_F(PollerTask, StopEndsTheTaskFromASleepOrARead) {
    struct Case {
        const char* what;
        std::uint64_t interval_ms;
        std::chrono::milliseconds read_time;
    };
    // The first case can pass only if stop() wakes the task, as the 5 s limit is far below its 50
    // s sleep. In the second, stop() comes while the 300 ms read is still running.
    for (const Case& c : {Case{"asleep between polls", 50000, 0ms}, Case{"inside a slow read", 20, 300ms}}) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's poller, so each case counts its reads from zero. The log is still
        // shared, which is why the stop lines are compared with `stops_before`.
        testing::PollerUnderTest poller;
        // The read time is copied into the function, which then does not depend on the loop's `c`.
        poller.host->set_reads(
            [t = c.read_time] {
                std::this_thread::sleep_for(t);
                return std::string("x");
            },
            no_image);
        const std::size_t stops_before = log.count("[CLIPBOARD_POLLER] Polling stopped");
        auto task = poller.start(c.interval_ms);
        ASSERT_TRUE(poller.host->wait([](auto&, int reads) { return reads >= 1; }, 2s));
        task->stop();
        EXPECT_TRUE(task->wait_finished(5s)) << "the task did not end after stop()";
        EXPECT_EQ(log.count("[CLIPBOARD_POLLER] Polling stopped"), stops_before + 1);
        const int reads = poller.host->text_reads();
        // Five intervals of the 20 ms case, enough for a task that was still running to read
        // again.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(poller.host->text_reads(), reads) << "a read began after stop()";
    }
}

// What the application does at exit: its pool is stopped and joined while the
// task sleeps; joining must return, and a second stop() is harmless.
TEST_F(PollerTask, ThePoolCanBeJoinedOnceTheTaskIsStopped) {
    poller.host->set_reads([] { return std::string("x"); }, no_image);
    auto task = poller.start(50000);
    // Once the event is out, the first poll has done its work and a 50 s sleep is next.
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 2s));
    task->stop();
    task->stop();
    // join() has no time limit of its own, so it runs on another thread and the test waits on the
    // future. The 10 s allowed are shorter than the sleep, so a task that merely slept to its end
    // would fail here.
    auto joined = std::async(std::launch::async, [&] { poller.pool->join(); });
    EXPECT_EQ(joined.wait_for(10s), std::future_status::ready) << "the worker pool never became idle";
}

}  // namespace
}  // namespace snipdock::clipboard_poller
