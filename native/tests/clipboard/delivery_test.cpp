/*
 * Feeds scripted polls to ClipboardDeliveryState and checks the action each one returns. A
 * sequence runs in order on one state, so a step's expected action depends on the steps before it.
 * Separate sequences share nothing, because `run` makes a new state and a new id counter.
 */
#include <gtest/gtest.h>

#include "src/clipboard_poller.hpp"

namespace snipdock::clipboard_poller {
namespace {

using clipboard_state::ClipboardSourceAcknowledgement;

// One poll: what the clipboard showed, the stored acknowledgement, and the action expected.
struct Step {
    std::string current;
    std::optional<ClipboardSourceAcknowledgement> ack;
    ClipboardDeliveryAction expected;
};

void run(const char* name, const std::vector<Step>& steps) {
    ClipboardDeliveryState state;
    std::uint64_t last = 0;
    // An id is drawn only when observe calls this. An expected id of 2 therefore also shows that
    // the polls before it drew just one.
    auto ids = [&] { return ++last; };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto got = state.observe(steps[i].current, steps[i].ack, ids);
        EXPECT_EQ(got, steps[i].expected) << name << ", poll " << i + 1;
    }
}

TEST(Delivery, Sequences) {
    const std::string a = "text:1:a", b = "text:1:b";
    using Ack = ClipboardSourceAcknowledgement;
    run("empty at start announces nothing", {{"", std::nullopt, Unchanged{}}, {"", std::nullopt, Unchanged{}}});
    run("first text is id 1, re-sent until acknowledged",
        {{a, std::nullopt, Emit{1, false}},
         {a, std::nullopt, Emit{1, true}},
         {a, Ack{a, 1}, Acknowledged{}},
         {a, Ack{a, 1}, Unchanged{}}});
    run("right id, other fingerprint never matches",
        {{a, std::nullopt, Emit{1, false}}, {a, Ack{b, 1}, Emit{1, true}}, {a, Ack{b, 1}, Emit{1, true}}});
    run("second change before the ack gets a new id; the old ack does not stop it",
        {{a, std::nullopt, Emit{1, false}}, {b, std::nullopt, Emit{2, false}}, {b, Ack{a, 1}, Emit{2, true}},
         {b, Ack{b, 2}, Acknowledged{}}});
    run("emptied after delivery is announced with the empty fingerprint",
        {{a, std::nullopt, Emit{1, false}}, {a, Ack{a, 1}, Acknowledged{}}, {"", Ack{a, 1}, Emit{2, false}},
         {"", Ack{"", 2}, Acknowledged{}}});
    // The old ack still names a on the fourth poll, but b was pending under id 2 by then. So a
    // goes out as id 3, and only the ack with id 3 settles it.
    run("back to delivered content while another is pending: announced anew",
        {{a, std::nullopt, Emit{1, false}}, {a, Ack{a, 1}, Acknowledged{}}, {b, Ack{a, 1}, Emit{2, false}},
         {a, Ack{a, 1}, Emit{3, false}}, {a, Ack{a, 3}, Acknowledged{}}});
    run("an ack applied in the same poll as a change still announces the change",
        {{a, std::nullopt, Emit{1, false}}, {b, Ack{a, 1}, Emit{2, false}}});
}

}  // namespace
}  // namespace snipdock::clipboard_poller
