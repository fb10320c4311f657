/*
 * Checks how shutdown waits for native selection capture to drain. One worker slot and a count of
 * renderer events still owed an acknowledgement decide when the wait may end; a deadline turns it
 * into an error text instead. The first tests drive CaptureLifecycle directly, the middle ones go
 * through the emit and acknowledge helpers and their log lines, and the QuiesceCommand tests put
 * the NativeSetupGate in front, which has to be closed before the drain can succeed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/lifecycle/failure_text.hpp"
#include "tests/support/log_capture.hpp"
#include "src/app_lifecycle.hpp"
#include "src/capture_lifecycle.hpp"

using namespace std::chrono_literals;
using snipdock::capture_lifecycle::CaptureLifecycle;
using snipdock::app_lifecycle::NativeSetupGate;
using snipdock::capture_lifecycle::quiesce_after_gate_closed;
using snipdock::capture_lifecycle::quiesce_native_selection_capture;
using snipdock::testing::failure_text;

// With no worker and nothing owed there is nothing to wait for, so the two seconds are a ceiling,
// not a delay.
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

    // The wait blocks, so it runs on its own thread. Its ten seconds lie far beyond the 50 ms
    // probe below, so a timeout there means still waiting, not expired. The future's destructor
    // joins the task, and it is destroyed before lc, which the task uses.
    auto quiesced = std::async(std::launch::async, [&] { return failure_text(quiesce_after_gate_closed(lc, 10s)); });
    lc.finish_selection_capture_worker();
    // Two events were noted, so this brings the count from 2 to 1; a finished worker alone must
    // not end the wait.
    EXPECT_TRUE(lc.acknowledge_selection_capture_renderer_event());
    EXPECT_EQ(quiesced.wait_for(50ms), std::future_status::timeout);  // one acknowledgement still owed
    EXPECT_TRUE(lc.acknowledge_selection_capture_renderer_event());
    EXPECT_EQ(quiesced.get(), std::nullopt);
}

TEST(CaptureLifecycle, DeadlineWithAnOwedAcknowledgementFailsAndARetryDrains) {
    CaptureLifecycle lc;
    lc.note_renderer_event();
    EXPECT_EQ(failure_text(quiesce_after_gate_closed(lc, 20ms)),
              std::optional<std::string>("Native selection capture did not quiesce before the shutdown deadline"));
    // Nothing was cancelled: the late acknowledgement still counts off.
    EXPECT_EQ(lc.pending_acknowledgements(), 1u);
    EXPECT_TRUE(lc.acknowledge_selection_capture_renderer_event());
    EXPECT_EQ(failure_text(quiesce_after_gate_closed(lc, 2s)), std::nullopt);
}

// The count must stop at zero: going below it would leave a debt that no acknowledgement could
// settle.
TEST(CaptureLifecycle, AcknowledgementWithNothingOwedReleasesNothing) {
    CaptureLifecycle lc;
    EXPECT_FALSE(lc.acknowledge_selection_capture_renderer_event());
    EXPECT_EQ(lc.pending_acknowledgements(), 0u);
}

TEST(CaptureLifecycle, ACaptureEventIsOwedBeforeItIsEmitted) {
    CaptureLifecycle lc;
    std::vector<std::pair<std::string, std::string>> emitted;
    std::uint64_t owed_while_emitting = 0;
    snipdock::capture_lifecycle::emit_selection_capture_event(
        lc,
        [&](const std::string& event, const std::string& text) {
            // Read inside the callback because a renderer may answer as soon as the event is out.
            // Counted only afterwards, that answer would find nothing owed and the event would
            // then stay owed.
            owed_while_emitting = lc.pending_acknowledgements();
            emitted.emplace_back(event, text);
        },
        "  picked\n");
    EXPECT_EQ(owed_while_emitting, 1u);
    EXPECT_EQ(emitted, (std::vector<std::pair<std::string, std::string>>{{"capture-selection-as-note", "  picked\n"}}));
    EXPECT_EQ(lc.pending_acknowledgements(), 1u);
}

TEST(CaptureLifecycle, AnEventThatCannotBeEmittedIsNotOwed) {
    snipdock::testing::LogCapture logs;
    logs.register_as("snipdock_lib::capture_lifecycle");
    CaptureLifecycle lc;
    // The throw must not leave the helper. The count has to be back at 0 afterwards, since a
    // renderer that never got the event will not acknowledge it and shutdown would wait out its
    // deadline.
    snipdock::capture_lifecycle::emit_selection_capture_event(
        lc, [](const std::string&, const std::string&) { throw std::runtime_error("no webview"); }, "picked");
    EXPECT_EQ(lc.pending_acknowledgements(), 0u);
    EXPECT_EQ(logs.count("error [SELECTION_CAPTURE] Failed to emit capture-selection-as-note: no webview"), 1u);
    EXPECT_EQ(failure_text(quiesce_after_gate_closed(lc, 2s)), std::nullopt);
}

// The two warnings are independent: one follows handled, the other follows owed, so {false, false}
// gives one of each.
TEST(CaptureLifecycle, AcknowledgementsWarnWhenUnsavedOrUnowed) {
    struct Case {
        bool owed;
        bool handled;
        std::size_t unsaved_warnings;
        std::size_t unowed_warnings;
    } cases[] = {{true, true, 0, 0}, {true, false, 1, 0}, {false, true, 0, 1}, {false, false, 1, 1}};
    for (const auto& c : cases) {
        snipdock::testing::LogCapture logs;
        logs.register_as("snipdock_lib::capture_lifecycle");
        CaptureLifecycle lc;
        if (c.owed) lc.note_renderer_event();
        snipdock::capture_lifecycle::acknowledge_selection_capture(lc, c.handled);
        EXPECT_EQ(lc.pending_acknowledgements(), 0u);
        EXPECT_EQ(logs.count("warning [SELECTION_CAPTURE] Renderer received capture but did not persist a Note"),
                  c.unsaved_warnings)
            << c.owed << c.handled;
        EXPECT_EQ(logs.count("warning [SELECTION_CAPTURE] Ignoring renderer acknowledgement with no pending event"),
                  c.unowed_warnings)
            << c.owed << c.handled;
    }
}

TEST(QuiesceCommand, ClosesTheNativeSetupGateForGoodAfterItsHolder) {
    NativeSetupGate gate;
    CaptureLifecycle lc;
    std::promise<void> release;
    std::promise<void> holding;
    std::thread holder([&] {
        auto hold = gate.enter();
        holding.set_value();
        release.get_future().wait();
    });
    // Without this wait quiescing could close the gate before the holder enters, and there would
    // be no holder to wait for.
    holding.get_future().wait();
    auto quiesced = std::async(std::launch::async, [&] { return failure_text(quiesce_native_selection_capture(gate, lc)); });
    EXPECT_EQ(quiesced.wait_for(100ms), std::future_status::timeout) << "went past the gate's holder";
    release.set_value();
    holder.join();
    EXPECT_EQ(quiesced.get(), std::nullopt);
    EXPECT_TRUE(gate.closed());
    // Entering a closed gate still returns a hold, so a caller has to ask it whether the gate is
    // closed.
    EXPECT_TRUE(gate.enter().closed());
    EXPECT_FALSE(lc.try_begin_worker());
}

TEST(QuiesceCommand, FailsAfterTwoSecondsWithAnAcknowledgementOwedAndSucceedsOnceItCame) {
    NativeSetupGate gate;
    CaptureLifecycle lc;
    lc.note_renderer_event();
    // This call runs into the real deadline. The gate stays closed after the failure, so the last
    // call below also shows that quiescing works on a gate already closed.
    EXPECT_EQ(failure_text(quiesce_native_selection_capture(gate, lc)),
              std::optional<std::string>("Native selection capture did not quiesce before the shutdown deadline"));
    EXPECT_TRUE(gate.closed());
    EXPECT_FALSE(lc.try_begin_worker());
    snipdock::capture_lifecycle::acknowledge_selection_capture(lc, true);
    EXPECT_EQ(failure_text(quiesce_native_selection_capture(gate, lc)), std::nullopt);
}
