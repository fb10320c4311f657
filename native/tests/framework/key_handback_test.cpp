/*
 * Feeds recorded sequences of key presses to KeyHandback and checks its answer for the ones the
 * view lets through. A press handed back by the page arrives as an equal KeyPress, so only the
 * remembered earlier arrival tells it from a fresh one. In both roles arrived() comes first and
 * let_through_unseen() after it; the last test covers the call without an arrival.
 */
#include "framework/key_handback.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace snipdock::framework {
namespace {

// One emission of a press on the view: it arrives, and the view either takes
// it (to the page) or lets it through, in which case the answer says whether
// the page never had it.
struct Step {
    KeyPress press;
    std::optional<bool> let_through_unseen;  // nullopt: the view took it
};

constexpr KeyPress kA{1000, 38, 'a', 0};
constexpr KeyPress kP{1040, 33, 'p', 0};
// Its time, 900, is earlier than that of kA and kP, so it can stand for a press made before them
// whose hand-back comes late or not at all.
constexpr KeyPress kAlt{900, 64, 0xffe9, 0};

TEST(KeyHandback, TellsAFreshPressLetThroughFromOneHandedBack) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a press the page left unhandled, handed back", {{kAlt, std::nullopt}, {kAlt, false}}},
        {"the hand-back of Alt dropped while hidden: the next press is fresh",
         {{kAlt, std::nullopt}, {kA, true}, {kA, std::nullopt}, {kP, std::nullopt}}},
        {"a fresh press given again and then handed back by the page",
         {{kA, true}, {kA, std::nullopt}, {kA, false}}},
        {"a press given again and let through again is not given a third time", {{kA, true}, {kA, false}}},
        {"another key at the same server time is another press",
         {{kA, std::nullopt}, {{1000, 33, 'p', 0}, true}}},
        {"the same key with another modifier is another press",
         {{kA, std::nullopt}, {{1000, 38, 'A', 1}, true}}},
        {"a hand-back after a burst of other presses is still known",
         [] {
             std::vector<Step> steps{{kAlt, std::nullopt}};
             // Adds kRememberedKeyPresses - 2 presses, which with the first Alt and its return
             // makes exactly kRememberedKeyPresses arrivals. Writing i + 2 on the left avoids an
             // unsigned subtraction that could wrap for a tiny limit.
             for (std::uint32_t i = 0; i + 2 < kRememberedKeyPresses; ++i) steps.push_back({{2000 + i, 40, 'x', 0}, std::nullopt});
             steps.push_back({kAlt, false});
             return steps;
         }()},
    };
    for (const auto& c : cases) {
        KeyHandback handback;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Reported for taken presses too, since a later hand-back is recognised by this first
            // arrival.
            handback.arrived(step.press);
            if (step.let_through_unseen) {
                EXPECT_EQ(handback.let_through_unseen(step.press), *step.let_through_unseen) << c.name << ", step " << i;
            }
        }
    }
}

TEST(KeyHandback, APressLetThroughWithoutArrivingIsNotGivenAgain) {
    KeyHandback handback;
    EXPECT_FALSE(handback.let_through_unseen(kA));
}

}  // namespace
}  // namespace snipdock::framework
