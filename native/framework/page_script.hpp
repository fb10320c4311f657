#pragma once
#include <string>

#include "framework/context.hpp"

namespace snipdock::framework {
// The script injected at document start in the top frame: the IPC bridge, the
// desktop-shell marker, the OS platform name and the window drag region, each
// page global named after `names`.
std::string page_start_script(const BridgeNames& names, const std::string& os_platform);

// The body of the function that hands one event to the page's bridge. It runs
// with the arguments `event` (its name), `payload` (JSON text) and `bridge`
// (the name of the bridge's global), and answers how many listeners took it.
inline constexpr const char* kEventDispatchBody =
    "var b = window[bridge]; return b ? b.dispatch(event, payload) : 0;";
}  // namespace snipdock::framework
