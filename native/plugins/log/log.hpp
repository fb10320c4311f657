#pragma once
// Native logging and the web client's log records.
//
// The process-wide logging writes every level (trace included) to standard
// output and to a log file in the per-user log directory; a file that would
// grow past 40000 bytes is started afresh (one file kept). Each line: UTC time
// stamp, log target, level in brackets, message. Nothing goes to the webview.
//
// "plugin:log|log" {level: "trace"|"debug"|"info"|"warn"|"error", message: string}
// -> null: writes the client's record under the target "webview" at that
// level. Control characters in the message are escaped, so a record is always
// exactly one line; nothing is added to what the client sent.

#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/plugin.hpp"

namespace snipdock::plugins::log {

inline constexpr std::string_view kClientTarget = "webview";

struct LoggingOptions {
    std::optional<std::filesystem::path> file;  // none: standard output only
    std::size_t max_file_bytes = 40000;
    bool to_stdout = true;
    std::string default_target = "snipdock_lib";
};

// $XDG_STATE_HOME/<identifier>/logs/<product>.log, the rest as described above.
LoggingOptions default_logging(std::string_view identifier, std::string_view product_name);

// Installs the outputs for the default logger and every logger_for(). The first
// call wins; later calls do nothing. A file that cannot be opened leaves
// standard output only, with a warning. Call it before anything logs.
void init_logging(const LoggingOptions& options);

// The logger of `target`, writing to the same outputs (created on first use).
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

// Names the page may use for a record's level.
std::optional<spdlog::level::level_enum> parse_level(std::string_view name);

// The text with control characters written as escapes ("\n", "\x1b", ...).
std::string one_line(std::string_view text);

// The log facility; installs default_logging() of the application when
// init_logging() was not called before the application was built.
std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::log
