/*
 * Checks the state that clipboard polling relies on: the newest acknowledged event, the event ids,
 * the gate that lets one read run at a time, and the one-time start of the poller. The gate is
 * driven from two threads with real sleeps, so its time limits leave some slack. The other tests
 * run on one thread and check return values and what is stored afterwards.
 */
#include "src/clipboard_state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "src/app_lifecycle.hpp"

namespace snipdock::clipboard_state {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Acknowledgement, ValidatesAndKeepsTheNewest) {
    AcknowledgementRecord record;
    struct Case {
        std::uint64_t id;
        std::string fingerprint;
        std::optional<std::string> error;
        // The rows run in order on one record, so each expectation builds on the rows above it.
        // Refused input stores nothing. Id 3 after id 5 is no error but is ignored, while an equal
        // id replaces the entry. 256 characters are the most a fingerprint may have, and an empty
        // one is accepted.
        std::optional<ClipboardSourceAcknowledgement> stored_after;
    } cases[] = {
        {0, "x", kInvalidEventId, std::nullopt},
        {1, std::string(257, 'a'), kInvalidFingerprint, std::nullopt},
        {1, "caf\xC3\xA9", kInvalidFingerprint, std::nullopt},
        {5, std::string(256, 'a'), std::nullopt, ClipboardSourceAcknowledgement{std::string(256, 'a'), 5}},
        {3, "older", std::nullopt, ClipboardSourceAcknowledgement{std::string(256, 'a'), 5}},
        {5, "same id replaces", std::nullopt, ClipboardSourceAcknowledgement{"same id replaces", 5}},
        {9, "", std::nullopt, ClipboardSourceAcknowledgement{"", 9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record.acknowledge(c.id, c.fingerprint), c.error) << c.id;
        EXPECT_EQ(record.latest(), c.stored_after) << c.id;
    }
}

TEST(EventIds, StartAtOneAndCountUp) {
    // Starting at 1 keeps 0 free, the id that an acknowledgement refuses.
    EventIdCounter ids;
    EXPECT_EQ(ids.next(), 1u);
    EXPECT_EQ(ids.next(), 2u);
    EXPECT_EQ(ids.next(), 3u);
}

TEST(ReadGate, PollerAndCaptureClaims) {
    ClipboardReadGate gate;
    EXPECT_TRUE(gate.try_begin_polling_read());
    EXPECT_FALSE(gate.try_begin_polling_read()) << "a second polling read while one is in flight";
    {
        // The priority lasts as long as this object, so the closing brace of the block gives it
        // back.
        auto priority = gate.reserve_selection_priority();
        // The capture's claim waits for the polling read to finish.
        std::thread finisher([&] {
            std::this_thread::sleep_for(50ms);
            gate.finish_read_worker();
        });
        auto t = Clock::now();
        EXPECT_TRUE(gate.begin_selection_read_until(Clock::now() + 2s));
        // The bound is below the 50 ms sleep because the finisher's sleep may begin before `t` is
        // taken.
        EXPECT_GE(Clock::now() - t, 40ms);
        finisher.join();
        gate.finish_read_worker();
        // Nothing is in flight any more, so the priority alone is what refuses the poller.
        EXPECT_FALSE(gate.try_begin_polling_read()) << "poller claims while the capture holds priority";
        EXPECT_TRUE(gate.begin_selection_read_until(Clock::now())) << "granted at once with nothing in flight";
        // In flight and the deadline already passed: false at once.
        t = Clock::now();
        EXPECT_FALSE(gate.begin_selection_read_until(Clock::now() - 1ms));
        EXPECT_LT(Clock::now() - t, 20ms);
        // In flight, never finished: false at the deadline.
        t = Clock::now();
        EXPECT_FALSE(gate.begin_selection_read_until(Clock::now() + 60ms));
        EXPECT_GE(Clock::now() - t, 55ms);
        gate.finish_read_worker();
    }
    EXPECT_TRUE(gate.try_begin_polling_read()) << "priority given back";
    gate.finish_read_worker();
}

TEST(PollingStart, OncePerProcessAndRefusedAfterTheGateClosed) {
    app_lifecycle::NativeSetupGate gate;
    std::atomic<bool> started{false};
    int starts = 0;
    auto start = [&] { ++starts; };
    EXPECT_EQ(start_polling_once(gate, started, start), std::nullopt);
    // A repeated call reports success too, but does not run `start` again.
    EXPECT_EQ(start_polling_once(gate, started, start), std::nullopt);
    EXPECT_EQ(starts, 1);

    app_lifecycle::NativeSetupGate closed_gate;
    std::atomic<bool> never_started{false};
    closed_gate.close();
    EXPECT_EQ(start_polling_once(closed_gate, never_started, start),
              std::optional<std::string>("Native setup is closed during application shutdown"));
    EXPECT_EQ(starts, 1);
    // A refused start must leave the flag unset, or it would look as if polling were running.
    EXPECT_FALSE(never_started.load());
}

}  // namespace
}  // namespace snipdock::clipboard_state
