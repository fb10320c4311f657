#pragma once
// A launch that must not start beside a running instance that did not take
// it: the user hears why, in the log and in a window of its own.

#include <string>

namespace snipdock::launch_refusal {

inline constexpr const char* kTitle = "SnipDock is already running";
// The exit status of such a launch.
inline constexpr int kRefusedStatus = 1;

// Logs the refusal (with `reason`, what the bus said) and shows it until the user closes it. GTK must be
// initialised; without a display only the log line remains.
void tell_user(const std::string& reason);

}  // namespace snipdock::launch_refusal
