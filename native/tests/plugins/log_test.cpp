#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "plugins/log/log.hpp"
#include "tests/plugins/plugin_call.hpp"

namespace snipdock::plugins {
namespace {

using framework::Json;

TEST(LogRecordTest, ControlCharactersCannotStartANewLine) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"[STORAGE] getItem(settings-store): found", "[STORAGE] getItem(settings-store): found"},
        {"first\n[2024-01-01T00:00:00.000Z][snipdock_lib][error] forged", "first\\n[2024-01-01T00:00:00.000Z][snipdock_lib][error] forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"ünïcødé stays", "ünïcødé stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::one_line(c.in), c.out);
}

TEST(LogRecordTest, LevelNames) {
    EXPECT_EQ(log::parse_level("trace"), spdlog::level::trace);
    EXPECT_EQ(log::parse_level("debug"), spdlog::level::debug);
    EXPECT_EQ(log::parse_level("info"), spdlog::level::info);
    EXPECT_EQ(log::parse_level("warn"), spdlog::level::warn);
    EXPECT_EQ(log::parse_level("error"), spdlog::level::err);
    for (const char* bad : {"", "INFO", "warning", "fatal", "critical", "off"})
        EXPECT_EQ(log::parse_level(bad), std::nullopt) << bad;
}

TEST(LogRecordTest, BadRecordsAreRefused) {
    auto plugin = log::make_plugin();
    struct Case {
        Json args;
        const char* key;
    };
    const Case cases[] = {
        {{{"message", "m"}}, "level"},
        {{{"level", 3}, {"message", "m"}}, "level"},
        {{{"level", "verbose"}, {"message", "m"}}, "level"},
        {{{"level", "info"}}, "message"},
        {{{"level", "info"}, {"message", Json::array({"m"})}}, "message"},
    };
    for (const auto& c : cases) {
        auto result = testing::call(*plugin, "log", c.args);
        EXPECT_EQ(result.error().rfind(std::string("invalid args `") + c.key + "` for command `plugin:log|log`: ", 0), 0u)
            << result.error();
    }
}

// Logging is process-wide, so its outputs are checked in a child process.
TEST(LoggingOutputTest, OneBoundedFileOfTimestampedLines) {
    testing::TempDir tmp;
    auto file = tmp.path() / "logs" / "SnipDock.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log::LoggingOptions options;
        options.file = file;
        options.to_stdout = false;
        log::init_logging(options);
        auto plugin = log::make_plugin();
        for (int i = 0; i < 1500; ++i) {
            auto c = testing::call(*plugin, "log", {{"level", i % 2 ? "debug" : "warn"},
                                                    {"message", "[STORAGE] record " + std::to_string(i) + "\nforged"}});
            if (!c.ok()) _exit(2);
        }
        spdlog::info("[STARTUP] native line");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) files.push_back(e.path());
    EXPECT_EQ(files, std::vector<std::filesystem::path>{file}) << "exactly one log file is kept";
    EXPECT_LE(std::filesystem::file_size(file), 40000u);

    const std::regex line_form(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\]\[(webview|snipdock_lib)\]\[(debug|warning|info)\] .*)");
    std::istringstream lines(testing::read_text(file));
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, line_form)) << line;
        last = line;
    }
    EXPECT_GT(count, 100);
    EXPECT_NE(last.find("[snipdock_lib][info] [STARTUP] native line"), std::string::npos) << last;
    EXPECT_NE(testing::read_text(file).find("[webview][debug] [STORAGE] record 1499\\nforged"), std::string::npos);
}

}  // namespace
}  // namespace snipdock::plugins
