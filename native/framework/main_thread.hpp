#pragma once
// Running work on the event loop from any thread and waiting for its answer.

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "framework/outcome.hpp"

namespace snipdock::framework {

inline bool on_event_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Hands a job to the event loop; false when the loop can no longer take work
// (the application has ended), in which case the job was not queued.
using MainPoster = std::function<bool(std::function<void()> job)>;

struct MainThreadWait {
    // Bounded, so a loop that has stopped answers with an error instead of hanging.
    std::chrono::milliseconds limit;
    std::string not_posted_error;  // the poster refused the job
    std::string timed_out_error;   // the loop did not answer within `limit`
};

// On the event loop thread `fn` runs at once; from any other thread it is
// posted and the caller waits for its answer. An exception escaping `fn`
// becomes the failure's text.
template <class T>
Outcome<T> run_on_main_and_wait(const MainPoster& post, std::function<T()> fn, const MainThreadWait& wait) {
    if (on_event_loop_thread()) {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                return success();
            } else {
                return fn();
            }
        } catch (const std::exception& e) {
            return Failure{e.what()};
        }
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    bool posted = post([promise, fn = std::move(fn)] {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) return Failure{wait.not_posted_error};
    if (future.wait_for(wait.limit) != std::future_status::ready) return Failure{wait.timed_out_error};
    try {
        if constexpr (std::is_void_v<T>) {
            future.get();
            return success();
        } else {
            return future.get();
        }
    } catch (const std::exception& e) {
        return Failure{e.what()};
    }
}

}  // namespace snipdock::framework
