#pragma once
// The CLIPBOARD owner and its process, each asked on a short-lived thread of
// its own, one question at a time in the whole application. The answers never
// fail: whatever goes wrong, or runs out of time, is none.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace snipdock::x11_clipboard {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kQueryThreadName = "snipdock-x11-query";

// Managed state: whether a query thread runs. A query that outlives its caller
// keeps it set, and every question asked meanwhile answers none at once, so a
// stalled X server never piles up threads.
struct X11QueryState {
    std::atomic<bool> in_flight{false};
};

using Query = std::function<std::optional<std::uint32_t>(Clock::time_point deadline)>;

// Runs `query` on the query thread and waits for it until `deadline`; the
// query gets the same deadline for its own waits on the server.
std::optional<std::uint32_t> run_x11_query_until(const std::shared_ptr<X11QueryState>& state,
                                                 Clock::time_point deadline, Query query);

std::optional<std::uint32_t> x11_clipboard_owner_until(const std::shared_ptr<X11QueryState>& state,
                                                       Clock::time_point deadline);
std::optional<std::uint32_t> clipboard_source_pid_until(const std::shared_ptr<X11QueryState>& state,
                                                        Clock::time_point deadline);

}  // namespace snipdock::x11_clipboard
