/*
 * Builds one set of output sinks for the process and hands out named loggers that write to it, so
 * native records and the page's records land in the same outputs. init_logging fills the sinks
 * once and installs the default logger; after that, logger_for creates further loggers on demand
 * from the same sinks, with one mutex guarding both. The plugin calls init_logging during setup,
 * which changes nothing if logging was installed earlier. A record from the page passes through
 * parse_level and one_line before it is logged.
 */
#include "plugins/log/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <vector>

#include "framework/application.hpp"
#include "plugins/support/files.hpp"

namespace snipdock::plugins::log {

namespace {

// Guards g_installed and g_sinks, and makes the check and registration in logger_for a single
// step.
std::mutex g_mutex;
bool g_installed = false;
std::vector<spdlog::sink_ptr> g_sinks;

// Reads g_sinks without locking: both callers already hold g_mutex, which is not recursive. The
// logger copies the sink pointers, so a sink added later would not reach it.
std::shared_ptr<spdlog::logger> make_logger(std::string name) {
    auto logger = std::make_shared<spdlog::logger>(std::move(name), g_sinks.begin(), g_sinks.end());
    logger->set_level(spdlog::level::trace);
    // Trace is the lowest level, so a record is flushed as soon as it is written and is not left
    // in a buffer if the process dies.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace

LoggingOptions default_logging(std::string_view identifier, std::string_view product_name) {
    LoggingOptions options;
    try {
        options.file = support::user_state_dir(identifier) / "logs" / (std::string(product_name) + ".log");
    } catch (const std::exception&) {
        options.file.reset();  // no home directory: standard output only
    }
    return options;
}

void init_logging(const LoggingOptions& options) {
    std::lock_guard lock(g_mutex);
    if (g_installed) return;
    // Set before the file is tried, so a file that fails to open is not retried by a later call.
    g_installed = true;
    std::string file_problem;
    if (options.to_stdout) g_sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (options.file) {
        try {
            support::ensure_dir(options.file->parent_path(), 0700, false);
            // No numbered copies: a full file is replaced by a new one.
            g_sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(options.file->string(),
                                                                                      options.max_file_bytes, 0));
        } catch (const std::exception& e) {
            // Kept until the logger exists, since there is nothing to warn through yet.
            file_problem = e.what();
        }
    }
    for (auto& sink : g_sinks) {
        sink->set_level(spdlog::level::trace);
        // A sink owns its formatter, hence a new one per sink. The utc argument makes the literal
        // Z true; the formatter's default is local time.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ][%n][%l] %v",
                                                                        spdlog::pattern_time_type::utc));
    }
    auto logger = make_logger(options.default_target);
    // This also registers the logger under its name, so logger_for(default_target) finds it.
    spdlog::set_default_logger(logger);
    if (!file_problem.empty()) logger->warn("[LOG] Logging to standard output only: {}", file_problem);
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    std::lock_guard lock(g_mutex);
    // Another thread may have registered the name since the unlocked lookup, and register_logger
    // throws on a duplicate.
    if (auto existing = spdlog::get(name)) return existing;
    if (!g_installed) {
        // Before init_logging: a logger of the default outputs' kind.
        auto fallback = spdlog::default_logger()->clone(name);
        // Left unregistered, so that a call after init_logging builds a logger on the installed
        // sinks instead of finding this one.
        return fallback;
    }
    auto logger = make_logger(name);
    spdlog::register_logger(logger);
    return logger;
}

// Matches exact lower-case names; others, such as "warning" or "off", give nothing, and the plugin
// turns that into an error.
std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
    if (name == "trace") return spdlog::level::trace;
    if (name == "debug") return spdlog::level::debug;
    if (name == "info") return spdlog::level::info;
    if (name == "warn") return spdlog::level::warn;
    if (name == "error") return spdlog::level::err;
    return std::nullopt;
}

std::string one_line(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so the bytes of multi-byte UTF-8 characters (0x80 and up) do not compare as
    // negative and pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    // High digit first: 0x1b gives 1 and then b, written as \x1b.
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

namespace {
class LogPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "log"; }

    void setup(framework::App& app) override {
        const auto& package = app.context().package;
        init_logging(default_logging(package.identifier, package.product_name));
    }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command != "log") return false;
        auto args = inv.args();
        auto level_name = args.get<std::string>("level");
        auto message = args.get<std::string>("message");
        auto level = parse_level(level_name);
        if (!level) {
            throw framework::CommandError("invalid args `level` for command `" + inv.command + "`: unknown level `" +
                                          one_line(level_name) +
                                          "`, expected one of trace, debug, info, warn, error");
        }
        // The message is an argument and not the format string, so braces in it are written as
        // they are.
        logger_for(kClientTarget)->log(*level, "{}", one_line(message));
        inv.responder.resolve_null();
        return true;
    }
};
}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<LogPlugin>(); }

}  // namespace snipdock::plugins::log
