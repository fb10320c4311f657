#pragma once
// One lock over the clipboard handle with a deadline, and the shutdown flag.
// Generic over the handle so its timing can be shown without a display.

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "plugins/clipboard-manager/error.hpp"

namespace snipdock::plugins::clipboard_manager {

template <class Handle>
class ClipboardState {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kLockDeadline{100};
    static constexpr std::chrono::milliseconds kCleanupDeadline{250};
    static constexpr std::chrono::milliseconds kRetry{5};

    ClipboardState(Handle handle, std::shared_ptr<spdlog::logger> log)
        : handle_(std::move(handle)), log_(std::move(log)) {}

    // Runs `op` with the handle under the lock. `op` reports expected failures
    // by throwing Error; anything else it throws leaves the lock poisoned, and
    // the next caller recovers the handle.
    template <class Op>
    auto with_handle(Op&& op) -> decltype(op(std::declval<Handle&>())) {
        if (shutdown_.load()) throw Error::clipboard(kUnavailableDuringShutdown);
        if (!acquire(Clock::now() + kLockDeadline)) throw Error::clipboard(kBusy);
        std::unique_lock lock(mutex_, std::adopt_lock);
        if (poisoned_) {
            log_->error("Clipboard state was poisoned; recovering the clipboard handle");
            poisoned_ = false;
        }
        if (shutdown_.load() || !handle_) throw Error::clipboard(kUnavailableDuringShutdown);
        try {
            return op(*handle_);
        } catch (const Error&) {
            throw;
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    // At exit: no operation starts after this; the handle is dropped (which may
    // hand owned content to a clipboard manager) unless an operation keeps the
    // lock past the deadline, in which case it is left in place.
    void cleanup() {
        shutdown_.store(true);
        if (!acquire(Clock::now() + kCleanupDeadline)) {
            log_->warn("Clipboard operation did not finish during shutdown; skipping state drop");
            return;
        }
        std::lock_guard lock(mutex_, std::adopt_lock);
        if (poisoned_) {
            log_->error("Clipboard state was poisoned during shutdown");
            poisoned_ = false;
        }
        std::optional<Handle> dropped = std::move(handle_);
        handle_.reset();
        dropped.reset();
    }

    bool shutting_down() const { return shutdown_.load(); }

private:
    // The first try is immediate; the clock is checked before each sleep.
    bool acquire(Clock::time_point deadline) {
        while (!mutex_.try_lock()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kRetry);
        }
        return true;
    }

    std::mutex mutex_;
    std::optional<Handle> handle_;
    bool poisoned_ = false;  // guarded by mutex_
    std::atomic<bool> shutdown_{false};
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace snipdock::plugins::clipboard_manager
