#pragma once
#include <string>

namespace snipdock::framework {
// The script injected at document start in the top frame: the IPC bridge, the
// desktop-shell marker, the OS platform name and the window drag region.
std::string page_start_script(const std::string& os_platform);
}  // namespace snipdock::framework
