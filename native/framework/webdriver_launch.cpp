/*
 * Keeps the decision, which depends only on its two arguments, apart from the wrapper that gathers
 * them from the environment and /proc.
 */
#include "framework/webdriver_launch.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace snipdock::framework {

bool launched_by_webdriver(const std::optional<std::string>& inspector_server,
                           const std::optional<std::filesystem::path>& parent_executable) {
    if (!inspector_server || inspector_server->empty() || !parent_executable) return false;
    // Only the last path component counts, so /usr/bin/WebKitWebDriver matches in whatever
    // directory it lies.
    return parent_executable->filename() == kWebDriverExecutable;
}

bool this_process_launched_by_webdriver() {
    std::optional<std::string> server;
    if (const char* value = std::getenv(kInspectorServerVariable)) server = value;
    std::optional<std::filesystem::path> parent;
    std::error_code error;
    // With the error code an unreadable link does not throw; parent stays empty and the answer is
    // false.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(getppid()) + "/exe", error);
    if (!error) parent = std::move(exe);
    return launched_by_webdriver(server, parent);
}

}  // namespace snipdock::framework
