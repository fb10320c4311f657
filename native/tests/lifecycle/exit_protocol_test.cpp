/*
 * Checks the handshake by which the application asks the renderer to agree before it exits. A
 * request sets a pending flag and then emits an event; the renderer side takes the flag, which
 * clears it. Tray quit, window close and exit requests all go through this request, and the last
 * two are refused until the authorized flag is set. The tests pass in a recording emitter that can
 * also fail, to show that a request outlives a lost event.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/lifecycle/failure_text.hpp"
#include "src/app_lifecycle.hpp"

namespace lc = snipdock::app_lifecycle;
using snipdock::framework::Json;
using snipdock::testing::failure_text;

namespace {
// Stands in for the webview. It refers to the test's state rather than copying it, so it sees the
// flag as it is at the moment of each emit.
struct Recorder {
    explicit Recorder(lc::ExitState& state) : state(state) {}
    lc::ExitState& state;
    std::vector<std::pair<std::string, Json>> events;
    // Whether the pending flag was already set when each event went out.
    std::vector<bool> flag_at_emit;
    bool fail = false;

    // The returned function captures this, so the Recorder must outlive it.
    lc::EmitFn emitter() {
        return [this](const std::string& event, const Json& payload) {
            // Noted before the possible throw, so a failing emit leaves an entry here but none in
            // events.
            flag_at_emit.push_back(state.pending_request.load());
            if (fail) throw std::runtime_error("webview is gone");
            events.emplace_back(event, payload);
        };
    }
};

// Each test has the exit state a fresh application starts with.
class ExitProtocol : public ::testing::Test {
protected:
    lc::ExitState state;
};
}  // namespace

TEST_F(ExitProtocol, ExitRequestSetsThePendingFlagBeforeEmitting) {
    Recorder r(state);
    EXPECT_EQ(failure_text(lc::request_renderer_exit(state, r.emitter())), std::nullopt);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].first, "request-app-exit");
    EXPECT_TRUE(r.events[0].second.is_null());
    // Were the flag set after the emit, a renderer that reacted at once would find nothing
    // pending.
    EXPECT_EQ(r.flag_at_emit, std::vector<bool>{true});
}

TEST_F(ExitProtocol, FailedEmitKeepsTheRequestPendingAndNamesTheError) {
    Recorder r(state);
    r.fail = true;
    EXPECT_EQ(failure_text(lc::request_renderer_exit(state, r.emitter())),
              std::optional<std::string>("Failed to request durable app exit: webview is gone"));
    // The flag is not rolled back when the emit fails, so a renderer that asks later still learns
    // of the request.
    EXPECT_TRUE(lc::take_pending_app_exit(state));
}

// The flag does not count: three requests send three events but leave one pending exit. Taking it
// clears it, and a later request sets it again.
TEST_F(ExitProtocol, PendingExitIsTakenOnceAfterAnyNumberOfRequests) {
    Recorder r(state);
    EXPECT_FALSE(lc::take_pending_app_exit(state));
    for (int i = 0; i < 3; ++i) (void)lc::request_renderer_exit(state, r.emitter());
    EXPECT_EQ(r.events.size(), 3u);
    EXPECT_TRUE(lc::take_pending_app_exit(state));
    EXPECT_FALSE(lc::take_pending_app_exit(state));
    (void)lc::request_renderer_exit(state, r.emitter());
    EXPECT_TRUE(lc::take_pending_app_exit(state));
}

// A closed gate means native setup is being shut down; quitting must still work then, or the tray
// could not end the application.
TEST_F(ExitProtocol, TrayQuitGoesThroughAClosedGate) {
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "gate closed" : "gate open");
        lc::NativeSetupGate gate;
        if (closed) gate.close();
        Recorder r(state);
        EXPECT_EQ(failure_text(lc::tray_quit_app(state, gate, r.emitter())), std::nullopt);
        EXPECT_EQ(r.events.size(), 1u);
        // The take also clears the flag for the next round, since both rounds share one state
        // while gate and recorder are new.
        EXPECT_TRUE(lc::take_pending_app_exit(state));
    }
}

TEST_F(ExitProtocol, TrayQuitAnswersTheEmitFailure) {
    lc::NativeSetupGate gate;
    Recorder r(state);
    r.fail = true;
    EXPECT_EQ(failure_text(lc::tray_quit_app(state, gate, r.emitter())),
              std::optional<std::string>("Failed to request durable app exit: webview is gone"));
    EXPECT_TRUE(lc::take_pending_app_exit(state));
}

TEST_F(ExitProtocol, CloseAndExitAreRefusedUntilAuthorized) {
    Recorder r(state);
    int saves = 0;
    std::vector<std::string> reports;
    auto save = [&] { ++saves; };
    auto report = [&](const std::string& e) { reports.push_back(e); };

    EXPECT_EQ(lc::decide_close_request(state, r.emitter(), save, report), lc::Verdict::Refuse);
    EXPECT_EQ(lc::decide_close_request(state, r.emitter(), save, report), lc::Verdict::Refuse);
    // An exit request has no save step, so two closes and one exit give three events but two
    // saves.
    EXPECT_EQ(lc::decide_exit_request(state, r.emitter(), report), lc::Verdict::Refuse);
    // Every refusal becomes a new request; each close saved the window state.
    EXPECT_EQ(r.events.size(), 3u);
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(reports.empty());

    // From here both decisions allow at once, with no further event or save, so the counts below
    // stay at 3 and 2.
    state.authorized.store(true);
    EXPECT_EQ(lc::decide_close_request(state, r.emitter(), save, report), lc::Verdict::Allow);
    EXPECT_EQ(lc::decide_exit_request(state, r.emitter(), report), lc::Verdict::Allow);
    EXPECT_EQ(r.events.size(), 3u);
    EXPECT_EQ(saves, 2);
}

TEST_F(ExitProtocol, RefusedRequestWithFailedEmitIsReportedAndStaysRefused) {
    Recorder r(state);
    r.fail = true;
    std::vector<std::string> reports;
    auto report = [&](const std::string& e) { reports.push_back(e); };
    // A failing state save is ignored and does not stop the request.
    EXPECT_EQ(lc::decide_close_request(state, r.emitter(), [] { throw std::runtime_error("disk full"); }, report),
              lc::Verdict::Refuse);
    EXPECT_EQ(lc::decide_exit_request(state, r.emitter(), report), lc::Verdict::Refuse);
    // One report for each refused call. The "disk full" of the failing save is not among them.
    EXPECT_EQ(reports, (std::vector<std::string>{"Failed to request durable app exit: webview is gone",
                                                 "Failed to request durable app exit: webview is gone"}));
    EXPECT_TRUE(lc::take_pending_app_exit(state));
}
