#include "src/telemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/silent_listener.hpp"
#include "platform/crash_report.hpp"

using snipdock::telemetry::choose_destination;

namespace {

using Env = std::map<std::string, std::string>;

TEST(CrashReportDestination, BuildThenSentryDsnThenSentryDsnUrlSkippingBlanks) {
    struct Case {
        const char* what;
        std::string built;
        Env env;
        std::optional<std::string> chosen;
    } cases[] = {
        {"nothing anywhere", "", {}, std::nullopt},
        {"blank SENTRY_DSN falls through, trimmed", "", {{"SENTRY_DSN", " \t "}, {"SENTRY_DSN_URL", " https://k@h/1\n"}}, "https://k@h/1"},
        {"SENTRY_DSN first", "", {{"SENTRY_DSN", "https://a@h/1"}, {"SENTRY_DSN_URL", "https://b@h/2"}}, "https://a@h/1"},
        {"the build's, trimmed, never the environment", " https://c@h/3", {{"SENTRY_DSN", "https://a@h/1"}}, "https://c@h/3"},
        {"a blank build setting counts as none", "   ", {{"SENTRY_DSN_URL", "https://b@h/2"}}, "https://b@h/2"},
        {"all blank", " ", {{"SENTRY_DSN", ""}, {"SENTRY_DSN_URL", "\n"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto chosen = choose_destination(c.built, [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(CrashReporting, OffWithoutDestinationOnlyLogs) {
    // The test build carries no destination of its own.
    ASSERT_EQ(snipdock::telemetry::build_destination(), "");
    snipdock::testing::ScopedEnv dsn("SENTRY_DSN", std::nullopt);
    snipdock::testing::ScopedEnv url("SENTRY_DSN_URL", " ");
    EXPECT_FALSE(snipdock::telemetry::init_sentry_guard().has_value());
    snipdock::testing::LogCapture capture;
    capture.register_as("snipdock_lib::telemetry");
    snipdock::telemetry::capture_native_error("Tray setup failed during startup", "no tray host");
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.count("error [SENTRY] Tray setup failed during startup: no tray host"), 1u);
}

TEST(CrashReporting, AStoppedGuardOnlyLogsWhetherOrNotAnybodyListened) {
    snipdock::testing::SilentListener silent;
    struct Case {
        const char* what;
        int port;
    } cases[] = {
        // Port 1 on loopback refuses at once; the queued events are given up.
        {"a port that refuses", 1},
        // A request in flight there outlasts the bound: the stop leaves it.
        {"a service that never answers", silent.port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        snipdock::testing::ScopedEnv dsn("SENTRY_DSN",
                                         "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(c.port) + "/42");
        auto guard = snipdock::telemetry::init_sentry_guard();
        ASSERT_TRUE(guard.has_value());
        for (int i = 0; i < 200; ++i) snipdock::telemetry::capture_native_error("step", "error " + std::to_string(i));
        guard.reset();
        // Off again: reports after the guard are only logged.
        snipdock::testing::LogCapture capture;
        capture.register_as("snipdock_lib::telemetry");
        snipdock::telemetry::capture_native_error("after", "the guard");
        EXPECT_EQ(capture.count("error [SENTRY] after: the guard"), 1u);
    }
}

// The stop gives up what is queued and never waits on a request in flight:
// with nobody answering, the sender is left to end on its own; with a port
// that refuses, every event fails at once and the sender ends within the stop.
TEST(CrashReporting, AStopGivesUpTheQueueAndLeavesARequestInFlightToItself) {
    snipdock::testing::SilentListener silent;
    struct Case {
        const char* what;
        int port;
        std::chrono::milliseconds limit;
        bool sender_ended;
    } cases[] = {
        {"a port that refuses", 1, std::chrono::milliseconds{30000}, true},
        // Far shorter than the request's own time-out, which a stop that
        // waited for the request would have to sit out.
        {"a service that never answers", silent.port(), std::chrono::milliseconds{200}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto dsn = snipdock::platform::parse_dsn("http://abc@127.0.0.1:" + std::to_string(c.port) + "/42");
        ASSERT_TRUE(dsn);
        snipdock::platform::CrashReportLimits limits;
        limits.request_timeout = std::chrono::milliseconds{60000};
        snipdock::platform::CrashReporter reporter(*dsn, "snipdock@0.4.9", {}, limits);
        for (int i = 0; i < 200; ++i) reporter.capture_message(snipdock::platform::Level::Error, "error " + std::to_string(i), "test");
        EXPECT_EQ(reporter.stop(c.limit), c.sender_ended);
    }
}

TEST(CrashReportDsn, ParsesTheServiceFormAndRefusesOthers) {
    struct Case {
        const char* text;
        const char* envelope_url;  // null: not a DSN
    } cases[] = {
        {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4501",
         "https://o1.ingest.example.io/api/4501/envelope/"},
        {"http://abc@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/envelope/"},
        {"https://abc:secret@host/prefix/7", "https://host/prefix/api/7/envelope/"},
        {"https://host/42", nullptr},
        {"https://abc@host/", nullptr},
        {"https://abc@host/x42", nullptr},
        {"ftp://abc@host/42", nullptr},
        {"not a dsn", nullptr},
        {"https://a b@host/42", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dsn = snipdock::platform::parse_dsn(c.text);
        if (!c.envelope_url) {
            EXPECT_FALSE(dsn.has_value());
            continue;
        }
        ASSERT_TRUE(dsn.has_value());
        EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
    }
}

TEST(CrashReportEnvelope, HeaderItemAndEventWithTheTags) {
    auto dsn = snipdock::platform::parse_dsn("http://abc@127.0.0.1:1/42");
    ASSERT_TRUE(dsn);
    snipdock::platform::CrashReporter reporter(*dsn, "snipdock@0.4.9", {{"runtime", "native"}, {"os", "linux"}});
    std::string text = reporter.envelope(snipdock::platform::Level::Fatal, "boom \"quoted\"\nline", "logger");
    auto first = text.find('\n');
    auto second = text.find('\n', first + 1);
    auto header = nlohmann::json::parse(text.substr(0, first));
    auto item = nlohmann::json::parse(text.substr(first + 1, second - first - 1));
    std::string payload = text.substr(second + 1, text.size() - second - 2);
    EXPECT_EQ(header["dsn"], "http://abc@127.0.0.1:1/42");
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], payload.size());
    auto event = nlohmann::json::parse(payload);
    EXPECT_EQ(event["event_id"], header["event_id"]);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "snipdock@0.4.9");
    EXPECT_EQ(event["message"]["formatted"], "boom \"quoted\"\nline");
    EXPECT_EQ(event["tags"], (nlohmann::json{{"os", "linux"}, {"runtime", "native"}}));
    EXPECT_EQ(text.back(), '\n');
    reporter.stop(std::chrono::milliseconds{1000});
}

}  // namespace
