#pragma once
// The external window that has the focus, the process it belongs to, and the
// copy and paste keystrokes sent to it, all through xdotool. Every operation
// answers by the caller's deadline; its error texts are meant for the user.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/outcome.hpp"

namespace snipdock::selection_target {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kXdotoolPath = "/usr/bin/xdotool";

inline constexpr const char* kNoActiveApp = "Unable to identify the active app for selection capture";
inline constexpr const char* kOwnWindowActive = "Select text in another app before capturing it as a Note";
inline constexpr const char* kCaptureTimedOut =
    "Selection capture timed out before the clipboard change could be verified.";
inline constexpr const char* kActiveAppChanged = "The active app changed before selection capture could start";
inline constexpr const char* kNoPasteTarget = "No external paste target became active after hiding SnipDock";
inline constexpr const char* kPasteTargetChanged = "The paste target changed before the native paste could start";

struct SelectionTarget {
    std::uint64_t window_id = 0;
    std::uint32_t process_id = 0;
    bool operator==(const SelectionTarget&) const = default;
};

// The program that is run, and who says which modifier keys are held before a
// keystroke (empty: the display is asked); only tests name others.
struct Xdotool {
    std::string program = kXdotoolPath;
    std::function<std::optional<std::vector<std::uint8_t>>(Clock::time_point)> held_modifier_keys;
};

// xdotool's decimal outputs: ASCII digits with one optional leading '+', in
// range, after trimming; the failure is the reason as users see it.
framework::Outcome<std::uint64_t> parse_window_id(std::string_view text);
framework::Outcome<std::uint32_t> parse_process_id(std::string_view text);

framework::Outcome<SelectionTarget> selection_capture_target(Clock::time_point deadline, const Xdotool& xdotool = {});
framework::Outcome<void> validate_external_selection_target_pid(std::uint32_t pid, std::uint32_t own_pid);
framework::Outcome<void> send_copy_shortcut(std::uint64_t window_id, std::uint32_t process_id,
                                            Clock::time_point deadline, const Xdotool& xdotool = {});

framework::Outcome<SelectionTarget> capture_paste_target_after_hide(Clock::time_point deadline,
                                                                    const Xdotool& xdotool = {});
framework::Outcome<void> revalidate_paste_target(std::uint64_t window_id, std::uint32_t process_id,
                                                 Clock::time_point deadline, const Xdotool& xdotool = {});
framework::Outcome<void> send_paste_to_target(std::uint64_t window_id, std::uint32_t process_id,
                                              Clock::time_point deadline, const Xdotool& xdotool = {});

}  // namespace snipdock::selection_target
