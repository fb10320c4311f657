/*
 * Checks the two ends of a command's result: how an Outcome becomes a reply to the page, and how
 * work posted to the main thread comes back as an Outcome. The first test collects replies from a
 * real Responder and compares kind and text. The second replaces the event loop with small posters
 * that run, refuse or merely keep the job, so each way of ending can be reached without a loop.
 */
#include "framework/outcome.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "framework/main_thread.hpp"

namespace snipdock::framework {
namespace {

using namespace std::chrono_literals;

// What a page would receive for one answered request.
struct Received {
    // The responder captures this object's address, so the Received must stay in place for as long
    // as the responder can still be called.
    std::vector<Reply> replies;
    Responder responder() {
        return Responder("probe", [this](Reply r) { replies.push_back(std::move(r)); });
    }
};

TEST(Outcome, AnswersTheResponderWithTheValueNullOrTheFailureText) {
    struct Case {
        const char* name;
        std::function<void(const Responder&)> answer_with;
        Reply::Kind kind;
        std::string text;  // the JSON text or the rejection
    };
    const Case cases[] = {
        {"a value", [](const Responder& r) { answer(r, Outcome<int>(7)); }, Reply::Kind::Json, "7"},
        {"a string value is not a failure", [](const Responder& r) { answer(r, Outcome<std::string>("x")); },
         Reply::Kind::Json, "\"x\""},
        {"success without a value", [](const Responder& r) { answer(r, success()); }, Reply::Kind::Json, "null"},
        {"a failure", [](const Responder& r) { answer(r, Outcome<int>(Failure{"Failed to get main window"})); },
         Reply::Kind::Error, "Failed to get main window"},
        {"a failure without a value", [](const Responder& r) { answer(r, Outcome<void>(Failure{"closed"})); },
         Reply::Kind::Error, "closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        c.answer_with(received.responder());
        // Exactly one reply is required, and the assertion stops the case before replies[0] is
        // read from an empty vector.
        ASSERT_EQ(received.replies.size(), 1u);
        EXPECT_EQ(received.replies[0].kind, c.kind);
        // Only the field that belongs to the kind is compared. A string value keeps its JSON
        // quotes, so x is expected as "x" with them, while a failure text is plain.
        EXPECT_EQ(c.kind == Reply::Kind::Error ? received.replies[0].error : received.replies[0].json_text, c.text);
    }
}

// The caller is never the event loop here, so every call goes through the poster.
TEST(RunOnMainAndWait, AnswersTheJobsValueItsExceptionOrWhyItNeverRan) {
    // The first text is the error when the poster refuses the job, the second when the time runs
    // out.
    const MainThreadWait wait{2s, "the application has ended", "the loop did not answer"};
    // Runs the job inside the post itself, so the result is there before the caller starts to
    // wait.
    MainPoster run_now = [](std::function<void()> job) {
        job();
        return true;
    };
    MainPoster refuse = [](std::function<void()>) { return false; };
    // Lives in the test rather than in the poster, so the job survives the timed-out call and can
    // be run afterwards.
    std::function<void()> kept;  // queued, never run
    MainPoster never_runs = [&kept](std::function<void()> job) {
        kept = std::move(job);
        return true;
    };

    auto value = run_on_main_and_wait<int>(run_now, [] { return 42; }, wait);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), 42);

    auto thrown = run_on_main_and_wait<void>(run_now, [] { throw std::runtime_error("window is gone"); }, wait);
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "window is gone");

    bool ran = false;
    auto refused = run_on_main_and_wait<void>(refuse, [&] { ran = true; }, wait);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the application has ended");
    EXPECT_FALSE(ran);

    // The wait is cut to 10ms because this case always uses it up; the 2s of the others is only an
    // upper bound.
    auto unanswered = run_on_main_and_wait<bool>(never_runs, [] { return true; }, {10ms, "ended", "the loop did not answer"});
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error(), "the loop did not answer");
    // The call that posted this job has already returned, so the job must not depend on anything
    // in that call's frame.
    kept();  // running it late is harmless: nobody waits any more
}

}  // namespace
}  // namespace snipdock::framework
