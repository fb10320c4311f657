#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/lifecycle/failure_text.hpp"
#include "src/capture_lifecycle.hpp"

using namespace std::chrono_literals;
using snipdock::capture_lifecycle::CaptureLifecycle;
using snipdock::capture_lifecycle::quiesce_after_gate_closed;
using snipdock::testing::failure_text;

TEST(CaptureLifecycle, IdleQuiescesAtOnceAndRefusesCapturesAfterwards) {
    CaptureLifecycle lc;
    EXPECT_EQ(failure_text(quiesce_after_gate_closed(lc, 2s)), std::nullopt);
    EXPECT_FALSE(lc.accepting());
    EXPECT_FALSE(lc.try_begin_worker());
}

TEST(CaptureLifecycle, QuiescenceWaitsForTheWorkerAndEveryAcknowledgement) {
    CaptureLifecycle lc;
    ASSERT_TRUE(lc.try_begin_worker());
    EXPECT_FALSE(lc.try_begin_worker());  // one worker at a time
    lc.note_renderer_event();
    lc.note_renderer_event();

    auto quiesced = std::async(std::launch::async, [&] { return failure_text(quiesce_after_gate_closed(lc, 10s)); });
    lc.finish_worker();
    EXPECT_TRUE(lc.acknowledge_renderer_event());
    EXPECT_EQ(quiesced.wait_for(50ms), std::future_status::timeout);  // one acknowledgement still owed
    EXPECT_TRUE(lc.acknowledge_renderer_event());
    EXPECT_EQ(quiesced.get(), std::nullopt);
}

TEST(CaptureLifecycle, DeadlineWithAnOwedAcknowledgementFailsAndARetryDrains) {
    CaptureLifecycle lc;
    lc.note_renderer_event();
    EXPECT_EQ(failure_text(quiesce_after_gate_closed(lc, 20ms)),
              std::optional<std::string>("Native selection capture did not quiesce before the shutdown deadline"));
    // Nothing was cancelled: the late acknowledgement still counts off.
    EXPECT_EQ(lc.pending_acknowledgements(), 1u);
    EXPECT_TRUE(lc.acknowledge_renderer_event());
    EXPECT_EQ(failure_text(quiesce_after_gate_closed(lc, 2s)), std::nullopt);
}

TEST(CaptureLifecycle, AcknowledgementWithNothingOwedReleasesNothing) {
    CaptureLifecycle lc;
    EXPECT_FALSE(lc.acknowledge_renderer_event());
    EXPECT_EQ(lc.pending_acknowledgements(), 0u);
}
