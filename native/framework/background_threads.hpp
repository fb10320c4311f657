#pragma once
// Detached worker threads that may outlive the call that started them (bounded
// clipboard reads, window verification, timed feedback). The process waits
// for them, within a bound, before it tears down what they use.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

namespace snipdock::framework {

class BackgroundThreads {
public:
    // Runs `fn` on a new detached thread called `name` (the kernel keeps the
    // first 15 bytes; an empty name leaves the inherited one). Throws std::system_error when no thread can be started;
    // an exception escaping `fn` is logged, never propagated.
    void start(std::string_view name, std::function<void()> fn);
    // True once no thread started here is running, false when `limit` passed first.
    bool wait_idle(std::chrono::milliseconds limit);
    unsigned running() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    unsigned running_ = 0;
};

// The one instance: it outlives the application object on purpose, because
// its threads may still be finishing while the application is destroyed.
BackgroundThreads& background_threads();

}  // namespace snipdock::framework
