// The shared clipboard lock: deadline under contention, the shutdown flag, and
// recovery after a holder failed abnormally.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "plugins/clipboard-manager/locked_handle.hpp"
#include "plugins/clipboard-manager/system_clipboard.hpp"
#include "tests/support/log_capture.hpp"

namespace snipdock::plugins::clipboard_manager {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts library calls and lets a test hold a call open.
struct FakeHandle {
    // Shared counters, so a test can keep its own pointer and still read them after the handle has
    // moved into the LockedHandle, or has been destroyed by it.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> drops = std::make_shared<std::atomic<int>>(0);
    bool owner = true;
    FakeHandle() = default;
    // Copies the pointers instead of moving them, so the source can still be used. Only the
    // ownership flag changes sides: however often a handle is moved, one destruction counts as a
    // drop.
    FakeHandle(FakeHandle&& o) noexcept : calls(o.calls), drops(o.drops) { o.owner = false; }
    ~FakeHandle() {
        if (owner) ++*drops;
    }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Turns the outcome into text that a test can compare. Only Error is caught; any other exception
// passes through, and "<succeeded>" matches none of the expected messages.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<succeeded>";
}

// Starts an operation that keeps the lock for `hold`; returns once it has it.
std::future<void> hold_lock(LockedHandle<FakeHandle>& state, std::chrono::milliseconds hold) {
    // Held by a shared_ptr because the worker may still be inside set_value() when the wait below
    // returns and this function ends.
    auto locked = std::make_shared<std::promise<void>>();
    auto has_lock = locked->get_future();
    // The launch policy matters: a deferred task would not run before get(), and the wait for the
    // lock below would never end. `state` is captured by reference and must outlive the returned
    // future, whose destructor blocks until the hold is over.
    auto done = std::async(std::launch::async, [&state, hold, locked] {
        state.with_handle([&](FakeHandle& h) {
            ++*h.calls;
            locked->set_value();
            std::this_thread::sleep_for(hold);
            return 0;
        });
    });
    has_lock.wait();
    return done;
}

TEST(ClipboardLock, SecondCallerFailsAfterTheDeadlineAThirdSucceedsAfterwards) {
    testing::LogCapture log;
    FakeHandle handle;
    auto calls = handle.calls;
    LockedHandle<FakeHandle> state(std::move(handle), log.logger());

    auto holder = hold_lock(state, 300ms);
    auto t = Clock::now();
    // The holder keeps the lock for 300 ms and the deadline is 100 ms, so this call gives up while
    // the lock is still taken. Its lambda must not run, which the counter shows by staying at the
    // holder's 1.
    std::string second = failure_of([&] { state.with_handle([&](FakeHandle& h) { return ++*h.calls; }); });
    double waited = ms(Clock::now() - t);
    std::printf("[ timing ] second caller failed after %.1f ms (deadline 100 ms, holder keeps 300 ms)\n", waited);
    EXPECT_EQ(second, "clipboard is busy with another operation");
    EXPECT_GE(waited, 100.0);
    // Waits until the lock is free, so the next call tests a plain success, not another race with
    // the holder.
    holder.get();
    EXPECT_EQ(calls->load(), 1) << "the refused caller made a library call";

    t = Clock::now();
    EXPECT_EQ(state.with_handle([&](FakeHandle& h) { return ++*h.calls; }), 2);
    std::printf("[ timing ] third caller got the lock after %.1f ms\n", ms(Clock::now() - t));
}

TEST(ClipboardLock, ShutdownRefusesNewAndWaitingCallers) {
    testing::LogCapture log;
    FakeHandle handle;
    auto calls = handle.calls;
    auto drops = handle.drops;
    LockedHandle<FakeHandle> state(std::move(handle), log.logger());

    auto holder = hold_lock(state, 80ms);
    // A caller waiting for the lock when the clean-up begins.
    auto waiter = std::async(std::launch::async, [&] {
        return failure_of([&] { state.with_handle([&](FakeHandle& h) { return ++*h.calls; }); });
    });
    // Gives the second caller time to start waiting. The clean-up then begins about 10 ms into the
    // 80 ms hold, with one call running and another queued.
    std::this_thread::sleep_for(10ms);
    state.cleanup();
    EXPECT_EQ(waiter.get(), "clipboard is unavailable during shutdown");
    holder.get();
    EXPECT_EQ(drops->load(), 1) << "the handle was dropped by the clean-up";

    auto t = Clock::now();
    EXPECT_EQ(failure_of([&] { state.with_handle([&](FakeHandle& h) { return ++*h.calls; }); }),
              "clipboard is unavailable during shutdown");
    // 5 ms is far below the 100 ms lock deadline, so a call that waited for the lock first would
    // fail here.
    EXPECT_LT(ms(Clock::now() - t), 5.0) << "a call after the flag must not try the lock";
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(log.count("Clipboard operation did not finish during shutdown"), 0u);
}

TEST(ClipboardLock, CleanupLeavesTheHandleWhenACallOutlastsItsDeadline) {
    testing::LogCapture log;
    FakeHandle handle;
    auto drops = handle.drops;
    LockedHandle<FakeHandle> state(std::move(handle), log.logger());
    // 400 ms is meant to outlast the clean-up's own deadline. The handle is then left alone,
    // because dropping it would pull it from under the running call.
    auto holder = hold_lock(state, 400ms);
    auto t = Clock::now();
    state.cleanup();
    std::printf("[ timing ] clean-up gave up after %.1f ms\n", ms(Clock::now() - t));
    EXPECT_EQ(log.count("warning Clipboard operation did not finish during shutdown; skipping state drop"), 1u);
    EXPECT_EQ(drops->load(), 0);
    holder.get();  // the long call completes normally
    EXPECT_EQ(drops->load(), 0);
}

TEST(ClipboardLock, RecoversOnceAfterAHolderFailedAbnormally) {
    testing::LogCapture log;
    LockedHandle<FakeHandle> state(FakeHandle{}, log.logger());
    // An exception that is not an Error leaves the state poisoned. This lambda throws before it
    // counts, so the next call returns 1.
    EXPECT_THROW(state.with_handle([](FakeHandle&) -> int { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_EQ(state.with_handle([](FakeHandle& h) { return ++*h.calls; }), 1);
    EXPECT_EQ(state.with_handle([](FakeHandle& h) { return ++*h.calls; }), 2);
    // Two calls followed the failure but only the first had to recover, hence a single log line.
    EXPECT_EQ(log.count("error Clipboard state was poisoned; recovering the clipboard handle"), 1u);
    // An expected failure does not poison the lock.
    EXPECT_THROW(state.with_handle([](FakeHandle&) -> int { throw Error::clipboard("nope"); }), Error);
    // Had the Error above poisoned the state, this call would have logged a second recovery and
    // the count below would be 2.
    state.with_handle([](FakeHandle&) { return 0; });
    EXPECT_EQ(log.count("poisoned"), 1u);
    // Poisoned at exit: logged and the clean-up proceeds.
    EXPECT_THROW(state.with_handle([](FakeHandle&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // No call comes between the failure and the clean-up, so the poisoned state is first met here
    // and gets the shutdown message, not the recovery one.
    state.cleanup();
    EXPECT_EQ(log.count("error Clipboard state was poisoned during shutdown"), 1u);
}

TEST(ClipboardFacility, AnOpenFailureIsEveryOperationsAnswer) {
    testing::LogCapture log;
    // The thrown text with the prefix that the Unknown kind puts in front of it. The constructor
    // itself does not throw: the failure is kept and given out by the operations.
    const std::string open_error = "Unknown error while interacting with the clipboard: no X11 display (DISPLAY is not set)";
    SystemClipboard clipboard(
        [&]() -> SystemClipboard::Handle {
            throw platform::ClipboardError(platform::ClipboardErrorKind::Unknown, "no X11 display (DISPLAY is not set)");
        },
        log.logger());
    EXPECT_FALSE(clipboard.opened());
    std::vector<std::function<void()>> ops = {
        [&] { clipboard.read_text(); },
        [&] { clipboard.read_image(); },
        [&] { clipboard.write_text("x"); },
        [&] { clipboard.write_html("<b>x</b>", std::nullopt); },
        [&] { clipboard.write_image(platform::RgbaImage{1, 1, {1, 2, 3, 4}}); },
        [&] { clipboard.clear(); },
    };
    for (auto& op : ops) EXPECT_EQ(failure_of(op), open_error);
    clipboard.cleanup();
    EXPECT_EQ(failure_of(ops[0]), open_error) << "no shutdown state without an open clipboard";
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace snipdock::plugins::clipboard_manager
