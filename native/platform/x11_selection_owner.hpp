#pragma once
// Who owns the CLIPBOARD selection, which window is active and which modifier
// keys are held, each asked over a connection of its own that lives for one
// question. Every wait for the server ends at the deadline, so a stalled
// server costs the caller no more than its own time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace snipdock::platform {

// The owner window, 0 when the selection has none; nullopt when the display
// cannot be reached, a request fails or the deadline passes.
std::optional<std::uint32_t> clipboard_owner_window(std::chrono::steady_clock::time_point deadline,
                                                    const char* display = nullptr);
// The process id the owner window publishes in _NET_WM_PID; nullopt without
// an owner, without the property, or for 0.
std::optional<std::uint32_t> clipboard_owner_pid(std::chrono::steady_clock::time_point deadline,
                                                 const char* display = nullptr);

// The window the window manager names active (_NET_ACTIVE_WINDOW on the root,
// what `xdotool getactivewindow` reads) and the process it publishes in
// _NET_WM_PID (what `xdotool getwindowpid` reads); nullopt when there is no
// active window, it publishes no process, or the display cannot be asked.
struct ActiveWindow {
    std::uint32_t window = 0;
    std::uint32_t pid = 0;
};
std::optional<ActiveWindow> active_window(std::chrono::steady_clock::time_point deadline,
                                          const char* display = nullptr);

// The keycodes that are down now and carry a modifier in the server's modifier
// mapping (Shift, Lock, Control, Mod1 to Mod5), each once, lowest first;
// nullopt when the display cannot be asked.
std::optional<std::vector<std::uint8_t>> held_modifier_keys(std::chrono::steady_clock::time_point deadline,
                                                           const char* display = nullptr);

}  // namespace snipdock::platform
