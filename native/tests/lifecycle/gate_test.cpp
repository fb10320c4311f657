#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "src/app_lifecycle.hpp"

using snipdock::app_lifecycle::NativeSetupGate;

namespace {
// Work that takes the gate and stays inside until released.
struct Holder {
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    std::thread thread;

    explicit Holder(NativeSetupGate& gate) {
        auto released = release.get_future().share();
        thread = std::thread([this, &gate, released] {
            auto hold = gate.enter();
            inside.set_value();
            released.wait();
            finished = true;
        });
        inside.get_future().wait();
    }
    ~Holder() {
        if (thread.joinable()) thread.join();
    }
};
}  // namespace

TEST(NativeSetupGate, ClosingWaitsForTheCurrentHolderAndAdmitsNoNewWorkAfter) {
    NativeSetupGate gate;
    Holder holder(gate);

    std::atomic<bool> holder_finished_when_closed{false};
    auto closer = std::async(std::launch::async, [&] {
        gate.close();
        holder_finished_when_closed = holder.finished.load();
    });
    // The closer cannot get past the holder; it completes only once released.
    EXPECT_EQ(closer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    holder.release.set_value();
    closer.get();
    EXPECT_TRUE(holder_finished_when_closed);

    auto hold = gate.enter();
    EXPECT_TRUE(hold.closed());
}

TEST(NativeSetupGate, OpenUntilClosedAndClosingTwiceIsHarmless) {
    NativeSetupGate gate;
    {
        auto hold = gate.enter();
        EXPECT_TRUE(hold.open());
    }
    gate.close();
    gate.close();
    EXPECT_TRUE(gate.closed());
    auto hold = gate.enter();
    EXPECT_TRUE(hold.closed());
}

TEST(NativeSetupGate, AHolderThatFailsLeavesTheGateUsable) {
    NativeSetupGate gate;
    try {
        auto hold = gate.enter();
        throw std::runtime_error("gated work failed");
    } catch (const std::runtime_error&) {
    }
    // A later user and the closing both get through.
    auto later = std::async(std::launch::async, [&] { return gate.enter().open(); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(later.get());
    gate.close();
    EXPECT_TRUE(gate.closed());
}
