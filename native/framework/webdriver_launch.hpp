#pragma once
// Whether WebKit's WebDriver started this process. The driver starts the
// browser itself, as its own child, and tells it where to serve the
// inspector it connects to (WEBKIT_INSPECTOR_SERVER). The variable alone is
// no sign: every program the app starts inherits it, and one of them may
// open a link of ours in turn, which starts a launch that must hand itself
// over like any other.

#include <filesystem>
#include <optional>
#include <string>

namespace snipdock::framework {

inline constexpr const char* kInspectorServerVariable = "WEBKIT_INSPECTOR_SERVER";
inline constexpr const char* kWebDriverExecutable = "WebKitWebDriver";

// `inspector_server`: the variable's value, if set; `parent_executable`: the
// program file of the process that started this one, if it can be read.
bool launched_by_webdriver(const std::optional<std::string>& inspector_server,
                           const std::optional<std::filesystem::path>& parent_executable);

// The same for this process, from its environment and /proc.
bool this_process_launched_by_webdriver();

}  // namespace snipdock::framework
