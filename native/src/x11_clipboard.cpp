/*
 * Puts a question to the X server on a background thread and hands the caller the answer, or none
 * once the deadline is reached. Both public questions go through one runner, which claims the
 * state's flag before a thread starts; the thread clears it, or the caller does when no thread
 * came to run.
 */
#include "src/x11_clipboard.hpp"

#include <future>
#include <system_error>

#include "framework/background_threads.hpp"
#include "platform/x11_selection_owner.hpp"

namespace snipdock::x11_clipboard {

std::optional<std::uint32_t> run_x11_query_until(const std::shared_ptr<X11QueryState>& state,
                                                 Clock::time_point deadline, Query query) {
    if (Clock::now() >= deadline) return std::nullopt;
    bool idle = false;
    if (!state->in_flight.compare_exchange_strong(idle, true)) return std::nullopt;
    // The deadline may have passed since the first check; the flag just claimed must then be given
    // back.
    if (Clock::now() >= deadline) {
        state->in_flight.store(false, std::memory_order_release);
        return std::nullopt;
    }
    // Shared with the thread, which may outlive this call and still needs a promise to set.
    auto answer = std::make_shared<std::promise<std::optional<std::uint32_t>>>();
    auto answered = answer->get_future();
    try {
        framework::background_threads().start(kQueryThreadName, [state, answer, deadline, query = std::move(query)] {
            std::optional<std::uint32_t> result;
            try {
                result = query(deadline);
            } catch (...) {
                result = std::nullopt;
            }
            // Cleared before answering, so a caller that got its answer may ask again at once.
            state->in_flight.store(false, std::memory_order_release);
            answer->set_value(result);
        });
    } catch (const std::system_error&) {
        // No thread exists to clear the flag, and left set it would make every later question
        // answer none.
        state->in_flight.store(false, std::memory_order_release);
        return std::nullopt;
    }
    if (answered.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return answered.get();
}

std::optional<std::uint32_t> x11_clipboard_owner_until(const std::shared_ptr<X11QueryState>& state,
                                                       Clock::time_point deadline) {
    return run_x11_query_until(state, deadline, [](Clock::time_point d) { return platform::clipboard_owner_window(d); });
}

std::optional<std::uint32_t> clipboard_source_pid_until(const std::shared_ptr<X11QueryState>& state,
                                                        Clock::time_point deadline) {
    return run_x11_query_until(state, deadline, [](Clock::time_point d) { return platform::clipboard_owner_pid(d); });
}

}  // namespace snipdock::x11_clipboard
