#pragma once
// Who owns the CLIPBOARD selection, asked over a connection of its own that
// lives for one question. Every wait for the server ends at the deadline, so a
// stalled server costs the caller no more than its own time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace snipdock::platform {

// The owner window, 0 when the selection has none; nullopt when the display
// cannot be reached, a request fails or the deadline passes.
std::optional<std::uint32_t> clipboard_owner_window(std::chrono::steady_clock::time_point deadline,
                                                    const char* display = nullptr);
// The process id the owner window publishes in _NET_WM_PID; nullopt without
// an owner, without the property, or for 0.
std::optional<std::uint32_t> clipboard_owner_pid(std::chrono::steady_clock::time_point deadline,
                                                 const char* display = nullptr);

}  // namespace snipdock::platform
