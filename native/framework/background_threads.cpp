/*
 * Runs callables on detached threads and counts them under a mutex, so that a caller can wait,
 * within a limit, for the count to reach zero. start() raises the count; one closure lowers it and
 * wakes the waiters, whether the callable returned, threw or never got a thread.
 */
#include "framework/background_threads.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <thread>

namespace snipdock::framework {

void BackgroundThreads::start(std::string_view name, std::function<void()> fn) {
    {
        // Counted before the thread exists: counted from inside it, wait_idle() could see zero and
        // return while the thread was still starting.
        std::lock_guard lock(mutex_);
        ++running_;
    }
    auto finished = [this] {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    };
    try {
        std::thread([fn = std::move(fn), name = std::string(name), finished] {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                fn();
            } catch (const std::exception& e) {
                spdlog::error("[THREAD] {} failed: {}", name, e.what());
            } catch (...) {
                spdlog::error("[THREAD] {} failed", name);
            }
            finished();
        }).detach();
    } catch (...) {
        // No thread will lower the count in this case, and a count left raised would make each
        // later wait_idle() run to its limit.
        finished();
        throw;
    }
}

bool BackgroundThreads::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

unsigned BackgroundThreads::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

BackgroundThreads& background_threads() {
    // Never destroyed: a thread still finishing during static destruction
    // must find it intact.
    static auto* instance = new BackgroundThreads();
    return *instance;
}

}  // namespace snipdock::framework
