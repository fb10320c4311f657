/*
 * Checks how one look at the clipboard is put together and how a single read is bounded in time.
 * The first tests drive observe_clipboard with a scripted clipboard on a simulated clock, where
 * each question moves time forward, so owner changes and deadlines fall at exact milliseconds. The
 * later ones run read_text_until on real threads and probe the read gate afterwards: whoever
 * claims the gate must give it back, and a read that outlives its caller keeps it until it
 * returns.
 */
#include "src/capture_observation.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/background_threads.hpp"
#include "src/clipboard_tracking.hpp"
#include "src/selection_capture.hpp"
#include "tests/capture/sim_clock.hpp"

namespace snipdock::capture_observation {

// The test library finds this by the argument's namespace, so it stands outside the unnamed one.
// Text that is present prints in quotes, which tells the text "none" from no text at all.
void PrintTo(const CaptureObservation& o, std::ostream* out) {
    auto field = [](const auto& v) { return v ? ::testing::PrintToString(*v) : std::string("none"); };
    *out << "{text " << field(o.text) << ", pid " << field(o.source_pid) << ", owner " << field(o.clipboard_owner)
         << "}";
}

namespace {

using namespace std::chrono_literals;
using framework::Failure;
using framework::Outcome;
using testing::SimClock;

constexpr const char* kNoTextError =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

// Success becomes no value, so one comparison with a case's expected error covers both outcomes.
std::optional<std::string> failure_of(const Outcome<CaptureObservation>& o) {
    if (o.ok()) return std::nullopt;
    return o.error();
}

// Who holds the clipboard from `from` (after the world's start) on.
struct Holder {
    std::chrono::milliseconds from;
    std::uint32_t owner;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> text;
};

// A clipboard whose holders change on the simulated clock. A read returns the
// text of whoever held the clipboard when it began and takes `read_cost`; each
// owner or process question takes a millisecond.
struct World {
    SimClock clock;
    Clock::time_point start = clock.now();
    // Must not be empty, and must be sorted by `from`: the lookup takes the last entry whose time
    // has come.
    std::vector<Holder> timeline;
    std::chrono::milliseconds read_cost = 3ms;
    std::set<int> unknown_owner_answers;  // which owner questions (from 0) get no answer
    std::optional<std::string> read_error;
    int reads = 0;
    int owner_questions = 0;

    // With entries from 0 ms and 2 ms, the first holds at 1 ms and the second from exactly 2 ms
    // on.
    const Holder& holder() const {
        const Holder* h = &timeline.front();
        for (const auto& next : timeline) {
            if (clock.now() - start >= next.from) h = &next;
        }
        return *h;
    }

    // The functions keep a pointer to this World, so it must stay in place while they are used.
    // They ignore the deadline they are given; overrunning it shows only on the clock.
    ObservationSources sources() {
        return {
            [this] { return clock.now(); },
            [this](Clock::time_point) -> Outcome<std::string> {
                ++reads;
                // The holder is picked before the clock moves: a change during the read leaves the
                // old text in the answer, which is the situation the owner questions have to
                // expose.
                Holder h = holder();
                clock.advance(read_cost);
                if (read_error) return Failure{*read_error};
                if (!h.text) return Failure{kNoTextError};
                return *h.text;
            },
            [this](Clock::time_point) -> std::optional<std::uint32_t> {
                // Questions are numbered across the whole run, repeated looks included, and an
                // unanswered one still counts and still costs its millisecond.
                const bool answered = !unknown_owner_answers.count(owner_questions++);
                auto owner = holder().owner;
                clock.advance(1ms);
                if (!answered) return std::nullopt;
                return owner;
            },
            [this](Clock::time_point) {
                auto pid = holder().pid;
                clock.advance(1ms);
                return pid;
            },
        };
    }
};

// Owner 100 holds from 0 ms, 101 from 2 ms and so on up to 1998 ms, well past the 750 ms deadline.
// A 3 ms read is longer than any one holding, so the owners asked before and after it always
// differ.
std::vector<Holder> owner_changing_every_2ms() {
    std::vector<Holder> timeline;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        timeline.push_back({std::chrono::milliseconds(2 * i), 100 + i, 42, "text " + std::to_string(i)});
    }
    return timeline;
}

// Owner 0 is a definite answer, nobody holds the clipboard, while no value means the question went
// unanswered. In the owner-change case the first question, at 0 ms, gets 5; the 3 ms read ends
// after the change at 2 ms, so the next gets 7 and the look is repeated. A single unanswered owner
// question does not repeat the look: text and process are kept and only the owner is left out.
TEST(CaptureObservation, OneLookWithinTheDeadline) {
    struct Case {
        const char* name;
        std::vector<Holder> timeline;
        std::set<int> unknown_owner_answers;
        std::optional<std::string> read_error;
        std::chrono::milliseconds read_cost;
        std::chrono::milliseconds time_left;
        std::optional<CaptureObservation> expected;
        std::optional<std::string> error;
    } cases[] = {
        {"a steady owner vouches for its text and process",
         {{0ms, 7, 42, "picked"}}, {}, std::nullopt, 3ms, 750ms,
         CaptureObservation{"picked", 42, 7}, std::nullopt},
        {"an owner change during the read takes the look again",
         {{0ms, 5, 9, "old"}, {2ms, 7, 42, "picked"}}, {}, std::nullopt, 3ms, 750ms,
         CaptureObservation{"picked", 42, 7}, std::nullopt},
        {"no owner: no text, no process, owner 0",
         {{0ms, 0, std::nullopt, std::nullopt}}, {}, std::nullopt, 3ms, 750ms,
         CaptureObservation{std::nullopt, std::nullopt, 0}, std::nullopt},
        {"no owner answer before the read: the owner is unknown",
         {{0ms, 7, 42, "picked"}}, {0}, std::nullopt, 3ms, 750ms,
         CaptureObservation{"picked", 42, std::nullopt}, std::nullopt},
        {"no owner answer after the read: the owner is unknown",
         {{0ms, 7, 42, "picked"}}, {1}, std::nullopt, 3ms, 750ms,
         CaptureObservation{"picked", 42, std::nullopt}, std::nullopt},
        {"an owner that never holds still runs into the deadline",
         owner_changing_every_2ms(), {}, std::nullopt, 3ms, 750ms,
         std::nullopt, kReadTimedOut},
        {"a read error saying there is no text is no text",
         {{0ms, 7, 42, "ignored"}}, {}, "CLIPBOARD IS EMPTY", 3ms, 750ms,
         CaptureObservation{std::nullopt, 42, 7}, std::nullopt},
        {"any other read error is the answer",
         {{0ms, 7, 42, "ignored"}}, {}, "clipboard is busy with another operation", 3ms, 750ms,
         std::nullopt, "clipboard is busy with another operation"},
        {"a read that outlasts the deadline",
         {{0ms, 7, 42, "picked"}}, {}, std::nullopt, 800ms, 750ms,
         std::nullopt, kReadTimedOut},
        {"owner questions that end past the deadline",
         {{0ms, 7, 42, "picked"}}, {}, std::nullopt, 3ms, 5ms,
         std::nullopt, kReadTimedOut},
    };
    for (const auto& c : cases) {
        World world;
        world.timeline = c.timeline;
        world.unknown_owner_answers = c.unknown_owner_answers;
        world.read_error = c.read_error;
        world.read_cost = c.read_cost;
        auto observed = observe_clipboard(world.sources(), world.start + c.time_left);
        // This also catches a failure where a value was expected, since such cases carry no error;
        // the value is compared only when there is one.
        EXPECT_EQ(failure_of(observed), c.error) << c.name;
        if (c.expected && observed.ok()) {
            EXPECT_EQ(observed.value(), *c.expected) << c.name;
        }
    }
}

TEST(CaptureObservation, NothingIsReadOnceTheDeadlineHasPassed) {
    World world;
    world.timeline = {{0ms, 7, 42, "picked"}};
    // A deadline equal to the current time already counts as passed.
    EXPECT_EQ(failure_of(observe_clipboard(world.sources(), world.start)), std::optional<std::string>(kReadTimedOut));
    EXPECT_EQ(world.reads, 0);
    EXPECT_EQ(world.owner_questions, 0);
}

// The match ignores case and accepts a phrase inside a longer message. "unavailable" does not
// contain "not available", so the shutdown message remains a real error, as does an empty one.
TEST(CaptureObservation, ReadErrorsThatMeanNoText) {
    struct Case {
        std::string error;
        bool no_text;
    } cases[] = {
        {kNoTextError, true},
        {"The clipboard contents were NOT AVAILABLE", true},
        {"not in the Requested Format", true},
        {"clipboard is busy with another operation", false},
        {"clipboard is unavailable during shutdown", false},
        {kPluginPanicked, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(means_no_text(c.error), c.no_text) << c.error;
}

// The previous owner's text, read just as the target takes the clipboard over,
// comes with the target's process and new owner. Taken at face value it would
// pass for the target's newly copied selection.
TEST(CaptureObservation, TextReadAcrossAnOwnerChangeIsNeverTakenForTheNewSelection) {
    World world;
    // The first look begins after the loop's 20 ms pause and the holder changes at 22 ms, in the
    // middle of it: the owner is 5 before the 3 ms read and 7 after it. That look is discarded and
    // only the repeated one, wholly under owner 7, reaches the loop.
    world.timeline = {{0ms, 5, 9, "old clipboard text"}, {22ms, 7, 42, "picked"}};
    const CaptureObservation snapshot{"old clipboard text", 9, 5};
    std::vector<std::string> captured;
    selection_capture::ObservationLoop loop{
        [&] { return world.clock.now(); },
        [&](Clock::duration d) { world.clock.advance(d); },
        [&](Clock::time_point deadline) { return observe_clipboard(world.sources(), deadline); },
        [&](const std::string& text) { captured.push_back(text); },
    };
    auto result = selection_capture::capture_selection_from_observations(snapshot, true, 42, world.start + 750ms, loop);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(captured, std::vector<std::string>{"picked"});
}

// The read runs on real threads against the real read gate.
class ReadTextUntil : public ::testing::Test {
protected:
    // A read may outlive the call that started it, so each test waits for the background threads
    // before the next begins.
    void TearDown() override { ASSERT_TRUE(framework::background_threads().wait_idle(5s)); }
    std::shared_ptr<clipboard_tracking::ClipboardReadGate> gate = std::make_shared<clipboard_tracking::ClipboardReadGate>();
};

TEST_F(ReadTextUntil, AnswersTheReadAndFreesTheGate) {
    struct Case {
        const char* name;
        TextRead read;
        Outcome<std::string> expected;
    } cases[] = {
        {"text", [] { return Outcome<std::string>("selected"); }, Outcome<std::string>("selected")},
        {"a read error", [] { return Outcome<std::string>(Failure{"clipboard is busy with another operation"}); },
         Outcome<std::string>(Failure{"clipboard is busy with another operation"})},
        {"a throwing read", []() -> Outcome<std::string> { throw std::runtime_error("boom"); },
         Outcome<std::string>(Failure{kPluginPanicked})},
    };
    for (const auto& c : cases) {
        auto answer = read_text_until(gate, c.read, Clock::now() + 5s);
        ASSERT_EQ(answer.ok(), c.expected.ok()) << c.name;
        if (answer.ok()) EXPECT_EQ(answer.value(), c.expected.value()) << c.name;
        else EXPECT_EQ(answer.error(), c.expected.error()) << c.name;
        // Checked right after the answer, so the gate has to be free by the time the caller gets
        // it, also when the read threw. The probe claims the gate itself and must return it for
        // the next case.
        EXPECT_TRUE(gate->try_begin_polling_read()) << c.name << ": the gate was not given back";
        gate->finish_read_worker();
    }
}

TEST_F(ReadTextUntil, APollingReadInFlightUntilTheDeadline) {
    // The test plays the polling read and holds the gate past the 50 ms, so the failure names a
    // read in flight rather than a timeout, and the read passed in never starts.
    ASSERT_TRUE(gate->try_begin_polling_read());
    bool read_ran = false;
    auto answer = read_text_until(gate, [&] { read_ran = true; return Outcome<std::string>("x"); }, Clock::now() + 50ms);
    EXPECT_EQ(answer.ok() ? std::string() : answer.error(), kReadInFlight);
    EXPECT_FALSE(read_ran);
    gate->finish_read_worker();
}

TEST_F(ReadTextUntil, WaitsForAPollingReadThatEndsInTime) {
    ASSERT_TRUE(gate->try_begin_polling_read());
    std::thread poller([&] {
        std::this_thread::sleep_for(30ms);
        gate->finish_read_worker();
    });
    auto answer = read_text_until(gate, [] { return Outcome<std::string>("after the poll"); }, Clock::now() + 5s);
    // Joined before the assertion: leaving the test with a joinable thread would terminate the
    // process.
    poller.join();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "after the poll");
}

TEST_F(ReadTextUntil, AStalledReadTimesOutAndKeepsTheGateUntilItReturns) {
    std::promise<void> release;
    // The read takes its own copy of the shared future, as it is still waiting after
    // read_text_until has returned.
    auto released = release.get_future().share();
    auto answer = read_text_until(
        gate, [released] { released.wait(); return Outcome<std::string>("late"); }, Clock::now() + 50ms);
    EXPECT_EQ(answer.ok() ? std::string() : answer.error(), kReadTimedOut);
    EXPECT_FALSE(gate->try_begin_polling_read()) << "the stalled read still runs";
    // The read has to be let go before waiting for idle threads, or that wait would run out.
    release.set_value();
    ASSERT_TRUE(framework::background_threads().wait_idle(5s));
    EXPECT_TRUE(gate->try_begin_polling_read());
    gate->finish_read_worker();
}

TEST_F(ReadTextUntil, NoTimeLeftOnceTheGateIsClaimed) {
    bool read_ran = false;
    // The gate is free here, so the answer is the timeout and not a read in flight; the probe
    // below shows that no claim is left behind.
    auto answer = read_text_until(gate, [&] { read_ran = true; return Outcome<std::string>("x"); }, Clock::now());
    EXPECT_EQ(answer.ok() ? std::string() : answer.error(), kReadTimedOut);
    EXPECT_FALSE(read_ran);
    EXPECT_TRUE(gate->try_begin_polling_read());
    gate->finish_read_worker();
}

}  // namespace
}  // namespace snipdock::capture_observation
