/*
 * Checks which look at the clipboard counts as the newly copied selection, and the course of the
 * worker around that decision. The rules run against scripted looks on a simulated clock that
 * moves only by the pauses and the cost of each look, so timing is exact and takes no real time.
 * The worker runs with each step replaced by one that records itself, and the whole trace is
 * compared, so a step that is missing, extra or out of order fails the test. What goes to the log
 * is checked apart from that.
 */
#include "src/selection_capture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/capture/sim_clock.hpp"
#include "tests/support/log_capture.hpp"

namespace snipdock::selection_capture {
namespace {

using namespace std::chrono_literals;
using framework::Failure;
using framework::Outcome;
using selection_target::kCaptureTimedOut;
using testing::SimClock;

// The process the copy keystroke is aimed at, and some other one that may own the clipboard.
constexpr std::uint32_t kTarget = 42;
constexpr std::uint32_t kOther = 9;

// One scripted look at the clipboard: what it answers and how long it takes.
struct Look {
    Outcome<CaptureObservation> answer;
    std::chrono::milliseconds cost = 2ms;
};
// The process comes before the owner window; both are plain numbers, so swapping them would
// compile and test something else.
Look seen(std::optional<std::string> text, std::optional<std::uint32_t> pid, std::optional<std::uint32_t> owner,
          std::chrono::milliseconds cost = 2ms) {
    return {CaptureObservation{std::move(text), pid, owner}, cost};
}
Look failed(std::string error) { return {Failure{std::move(error)}}; }

struct RulesRun {
    // Stays without a value when the capture succeeded.
    std::optional<std::string> error;
    std::vector<std::string> captured;
    std::vector<std::chrono::milliseconds> look_times;  // since the start
};

// Runs the rules on a simulated clock; the script's last look repeats.
RulesRun run_rules(const CaptureObservation& snapshot, const std::vector<Look>& script, bool require_source_process = true,
              std::chrono::milliseconds time_left = 750ms) {
    SimClock clock;
    const auto start = clock.now();
    RulesRun run;
    std::size_t next = 0;
    ObservationLoop loop{
        [&] { return clock.now(); },
        [&](Clock::duration d) { clock.advance(d); },
        [&](Clock::time_point) {
            // Noted before the look's cost is added, so these are the times at which looks begin.
            run.look_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
            // A script of two looks is read as 0, 1, 1, 1 and so on. It must not be empty: size()
            // - 1 would wrap around and the index would run past the end.
            const Look& look = script[std::min(next++, script.size() - 1)];
            clock.advance(look.cost);
            return look.answer;
        },
        [&](const std::string& text) { run.captured.push_back(text); },
    };
    auto result = capture_selection_from_observations(snapshot, require_source_process, kTarget, start + time_left, loop);
    if (!result.ok()) run.error = result.error();
    return run;
}

using Texts = std::vector<std::string>;

// Text counts when it is not blank, comes from the target's process where that is required, and
// differs from the snapshot's text. The same text counts only if both owners are known and differ,
// since that alone shows it was copied again; an unknown owner on either side proves nothing.
// Blank includes Unicode spaces, but the text itself is compared and handed on byte for byte.
TEST(CaptureRules, WhatCountsAsTheNewlyCopiedSelection) {
    const CaptureObservation held{"held before", kOther, 5};
    struct Case {
        const char* name;
        CaptureObservation snapshot;
        std::vector<Look> script;
        bool require_source_process;
        Texts captured;
    } cases[] = {
        {"new text from the target's process", held,
         {seen("held before", kOther, 5), seen("picked", kTarget, 7)}, true, {"picked"}},
        {"the same text under the same owner is what was there", held,
         {seen("held before", kTarget, 5)}, true, {}},
        {"the same text under another owner was copied again", held,
         {seen("held before", kTarget, 7)}, true, {"held before"}},
        {"the same text with the new owner unknown", held,
         {seen("held before", kTarget, std::nullopt)}, true, {}},
        {"the same text with the snapshot's owner unknown", {"held before", kOther, std::nullopt},
         {seen("held before", kTarget, 7)}, true, {}},
        {"new text published by another process", held,
         {seen("picked", kOther, 7)}, true, {}},
        {"new text whose process is unknown", held,
         {seen("picked", std::nullopt, 7)}, true, {}},
        {"new text from another process when the process is not required", held,
         {seen("picked", kOther, 7)}, false, {"picked"}},
        {"nobody owns the clipboard", held,
         {seen(std::nullopt, std::nullopt, 0)}, true, {}},
        {"an empty clipboard before: the first text from the target", {std::nullopt, std::nullopt, 0},
         {seen(std::nullopt, std::nullopt, 0), seen("held before", kTarget, 7)}, true, {"held before"}},
        {"blank texts are never a selection", {std::nullopt, std::nullopt, 0},
         {seen("", kTarget, 7), seen(" \t\r\n", kTarget, 7), seen("\u00a0\u2003\u3000\u2028", kTarget, 7)}, true, {}},
        {"the selection is handed on untrimmed", held,
         {seen("  picked\n", kTarget, 7)}, true, {"  picked\n"}},
        {"text that differs only in trailing white space is new", {"picked", kTarget, 7},
         {seen("picked ", kTarget, 7)}, true, {"picked "}},
        {"bytes that are not UTF-8 are content, not blank", {std::nullopt, std::nullopt, 0},
         {seen("\xff", kTarget, 7)}, true, {"\xff"}},
        {"read errors mean look again", held,
         {failed("clipboard is busy with another operation"), failed(capture_observation::kReadInFlight),
          seen("picked", kTarget, 7)}, true, {"picked"}},
        {"a read that timed out ends the capture", held,
         {failed(capture_observation::kReadTimedOut), seen("picked", kTarget, 7)}, true, {}},
        {"a selection found only after the deadline is dropped", held,
         {seen("picked", kTarget, 7, 800ms)}, true, {}},
    };
    for (const auto& c : cases) {
        RulesRun run = run_rules(c.snapshot, c.script, c.require_source_process);
        EXPECT_EQ(run.captured, c.captured) << c.name;
        // The expected error follows from the captured texts: a run that captures nothing ends in
        // the capture timeout, whatever the reason. That holds for a read that timed out, whose
        // own error is not passed on, and for the 800 ms look, which begins at 20 ms and ends at
        // 820 ms, past the 750 ms deadline.
        const std::optional<std::string> error = c.captured.empty() ? std::optional<std::string>(kCaptureTimedOut)
                                                                    : std::nullopt;
        EXPECT_EQ(run.error, error) << c.name;
    }
}

TEST(CaptureRules, LooksEvery20msAfterThePreviousLookUntilTheDeadline) {
    // A round takes 25 ms, a 20 ms pause and a 5 ms look, so looks begin at 20, 45 and 70 ms. At
    // that pace the last one begins at 745 ms and ends right on the deadline.
    RulesRun run = run_rules({"held before", kOther, 5}, {seen("held before", kOther, 5, 5ms)});
    // Stops the test here if there are too few looks, as the lines below index the first three.
    ASSERT_GE(run.look_times.size(), 3u);
    EXPECT_EQ(run.look_times[0], 20ms);
    EXPECT_EQ(run.look_times[1], 45ms);
    EXPECT_EQ(run.look_times[2], 70ms);
    EXPECT_LT(run.look_times.back(), 750ms);
    // A last pause shorter than 20 ms still ends in a look when time remains after it.
    EXPECT_GT(run.look_times.back(), 750ms - 25ms);
    EXPECT_EQ(run.error, std::optional<std::string>(kCaptureTimedOut));
}

TEST(CaptureRules, NoLookOnceTheDeadlineHasPassed) {
    // The script would give a valid selection at the first look, so only the missing time can keep
    // it from being captured.
    RulesRun run = run_rules({"held before", kOther, 5}, {seen("picked", kTarget, 7)}, true, 0ms);
    EXPECT_TRUE(run.look_times.empty());
    EXPECT_EQ(run.error, std::optional<std::string>(kCaptureTimedOut));
}

TEST(CaptureRules, LogsTheFirstReadFailureOnlyAndATimedOutRead) {
    // Has to exist before the run, whose log lines it collects.
    snipdock::testing::LogCapture logs;
    logs.register_as("snipdock_lib::selection_capture");
    run_rules({"held before", kOther, 5},
              {failed("first failure"), failed("second failure"), failed(capture_observation::kReadTimedOut)});
    // The first two failures only lead to another look, and just the first is logged. The
    // timed-out read ends the run and gets its own warning, even though a failure was logged
    // before it.
    EXPECT_EQ(logs.count("[SELECTION_CAPTURE] Clipboard read failed after native copy: first failure"), 1u);
    EXPECT_EQ(logs.count("second failure"), 0u);
    EXPECT_EQ(logs.count("warning [SELECTION_CAPTURE] Clipboard read timed out after native copy"), 1u);
}

TEST(CaptureRules, RemainingTime) {
    const auto now = Clock::time_point{} + 1h;
    auto left = selection_capture_remaining(now + 30ms, now);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left.value(), 30ms);
    // A deadline equal to now is already over, so a successful answer is always more than zero.
    for (auto deadline : {now, now - 1ms}) {
        auto none = selection_capture_remaining(deadline, now);
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error(), kCaptureTimedOut);
    }
}

// The worker's course, recorded step by step.
struct WorkerScript {
    // The defaults describe a run that succeeds; each case below changes only the part it is
    // about.
    Outcome<selection_target::SelectionTarget> target = selection_target::SelectionTarget{0x1400007, kTarget};
    Outcome<CaptureObservation> snapshot = CaptureObservation{"held before", kOther, 5};
    Outcome<void> copy = framework::success();
    std::vector<Look> after_copy = {seen("picked", kTarget, 7)};
    bool emit_error_throws = false;
};

std::vector<std::string> run_worker(const WorkerScript& script) {
    SimClock clock;
    const auto deadline = clock.now() + 750ms;
    std::vector<std::string> trace;
    // The worker looks through the same function before and after the copy. The first call is
    // answered as the snapshot, and later ones come from after_copy.
    bool snapshot_taken = false;
    std::size_t next = 0;
    CaptureWorkerSteps steps;
    steps.find_target = [&](Clock::time_point d) {
        // A wrong deadline is recorded as a different step, so it shows up as a mismatch in the
        // trace.
        trace.push_back(d == deadline ? "target" : "target with another deadline");
        return script.target;
    };
    steps.reserve_read_priority = [&] {
        trace.push_back("priority");
        // A shared_ptr made from a null pointer and a deleter still runs the deleter when its last
        // owner goes. That puts the moment the priority is given back into the trace.
        return std::shared_ptr<void>(nullptr, [&](void*) { trace.push_back("priority back"); });
    };
    steps.send_copy = [&](const selection_target::SelectionTarget& t, Clock::time_point) {
        // The window id is written in decimal here, so the expected text is built with to_string
        // as well.
        trace.push_back("copy to " + std::to_string(t.window_id) + "/" + std::to_string(t.process_id));
        return script.copy;
    };
    steps.emit_error = [&](const std::string& message) {
        // Recorded before the throw, so the attempt is in the trace even when sending fails.
        trace.push_back("error: " + message);
        if (script.emit_error_throws) throw std::runtime_error("no webview");
    };
    steps.show_failure_feedback = [&] { trace.push_back("failure mark"); };
    steps.loop.now = [&] { return clock.now(); };
    steps.loop.sleep = [&](Clock::duration d) { clock.advance(d); };
    steps.loop.observe = [&](Clock::time_point) -> Outcome<CaptureObservation> {
        clock.advance(2ms);
        if (!snapshot_taken) {
            snapshot_taken = true;
            trace.push_back("snapshot");
            return script.snapshot;
        }
        // Looks after the copy leave no trace entry, as their number depends on timing; only their
        // outcome is recorded. Each takes the 2 ms above plus its own cost.
        const Look& look = script.after_copy[std::min(next++, script.after_copy.size() - 1)];
        clock.advance(look.cost);
        return look.answer;
    };
    steps.loop.emit_capture = [&](const std::string& text) { trace.push_back("captured: " + text); };
    // The priority has to be given back before this returns, or its entry would be missing from
    // the returned trace.
    run_capture_worker(steps, deadline);
    return trace;
}

using Trace = std::vector<std::string>;

// Once the priority is taken, each course ends by giving it back, after the capture or the error
// has been emitted. Failures to find a target come before that, so neither the priority nor the
// snapshot appears in them.
TEST(CaptureWorker, CourseAndFailures) {
    const std::string copy_to = "copy to " + std::to_string(0x1400007) + "/42";
    struct Case {
        const char* name;
        WorkerScript script;
        Trace trace;
    };
    std::vector<Case> cases;
    cases.push_back({"a selection is captured", {}, {"target", "priority", "snapshot", copy_to, "captured: picked",
                                                     "priority back"}});
    {
        WorkerScript s;
        // Having no target is an ordinary outcome: the user sees the failure mark and no error
        // event is emitted. The same goes for our own window below.
        s.target = Failure{selection_target::kNoActiveApp};
        cases.push_back({"no active app: the failure mark, no event", s, {"target", "failure mark"}});
    }
    {
        WorkerScript s;
        s.target = Failure{selection_target::kOwnWindowActive};
        cases.push_back({"our own window is active: the failure mark, no event", s, {"target", "failure mark"}});
    }
    {
        WorkerScript s;
        // Only the exact no-target text gets the failure mark; a message that adds details to it
        // is reported as an error.
        const std::string longer =
            std::string(selection_target::kNoActiveApp) + " (xdotool returned an invalid window id: x).";
        s.target = Failure{longer};
        cases.push_back({"a longer text that begins like the no-target one", s, {"target", "error: " + longer}});
    }
    {
        WorkerScript s;
        s.target = Failure{"Linux selection capture requires xdotool on an X11 session. (gone)"};
        cases.push_back({"xdotool missing", s,
                         {"target", "error: Linux selection capture requires xdotool on an X11 session. (gone)"}});
    }
    {
        WorkerScript s;
        // Without a snapshot there is nothing to compare a copied text with, so the keystroke is
        // not sent.
        s.snapshot = Failure{capture_observation::kReadInFlight};
        cases.push_back({"the snapshot fails: no copy keystroke", s,
                         {"target", "priority", "snapshot", std::string("error: ") + capture_observation::kReadInFlight,
                          "priority back"}});
    }
    {
        WorkerScript s;
        s.copy = Failure{selection_target::kActiveAppChanged};
        cases.push_back({"the copy keystroke fails", s,
                         {"target", "priority", "snapshot", copy_to,
                          std::string("error: ") + selection_target::kActiveAppChanged, "priority back"}});
    }
    {
        WorkerScript s;
        // Repeats the snapshot's text, process and owner, so the looks go on until the 750 ms are
        // used up.
        s.after_copy = {seen("held before", kOther, 5)};
        cases.push_back({"nothing new was copied", s,
                         {"target", "priority", "snapshot", copy_to, std::string("error: ") + kCaptureTimedOut,
                          "priority back"}});
    }
    {
        WorkerScript s;
        s.after_copy = {seen("held before", kOther, 5)};
        // Same trace as the case before: the exception stays inside the worker and does not keep
        // the priority from being given back.
        s.emit_error_throws = true;
        cases.push_back({"an error event that cannot be sent is ignored", s,
                         {"target", "priority", "snapshot", copy_to, std::string("error: ") + kCaptureTimedOut,
                          "priority back"}});
    }
    for (const auto& c : cases) EXPECT_EQ(run_worker(c.script), c.trace) << c.name;
}

TEST(CaptureWorker, LogsWhyItFailed) {
    struct Case {
        const char* name;
        WorkerScript script;
        std::string line;
    };
    std::vector<Case> cases;
    {
        WorkerScript s;
        // Logged at debug level, while the real failures below are warnings.
        s.target = Failure{selection_target::kOwnWindowActive};
        cases.push_back({"no target", s,
                         std::string("debug [SELECTION_CAPTURE] No external selection target: ") +
                             selection_target::kOwnWindowActive});
    }
    {
        WorkerScript s;
        s.target = Failure{"xdotool failed"};
        cases.push_back({"target failure", s, "warning [SELECTION_CAPTURE] Cannot capture target selection: xdotool failed"});
    }
    {
        WorkerScript s;
        s.snapshot = Failure{"clipboard is busy with another operation"};
        cases.push_back({"snapshot", s,
                         "warning [SELECTION_CAPTURE] Cannot snapshot clipboard before native copy: clipboard is busy "
                         "with another operation"});
    }
    {
        WorkerScript s;
        s.copy = Failure{"no keys"};
        cases.push_back({"copy", s, "warning [SELECTION_CAPTURE] Native copy failed: no keys"});
    }
    cases.push_back({"success", {}, "info [SELECTION_CAPTURE] Native copy produced a new text selection"});
    for (const auto& c : cases) {
        // A fresh capture for each case, so the count covers that one run only.
        snipdock::testing::LogCapture logs;
        logs.register_as("snipdock_lib::selection_capture");
        run_worker(c.script);
        EXPECT_EQ(logs.count(c.line), 1u) << c.name;
    }
}

}  // namespace
}  // namespace snipdock::selection_capture
