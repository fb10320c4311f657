/*
 * Checks that saved window geometry and flags survive serialize_state followed by parse_state, and
 * how parse_state treats damaged input. Damage inside one entry drops that entry alone and leaves
 * the problem text empty. Text that does not hold a JSON object yields no windows and fills the
 * problem text.
 */
#include <gtest/gtest.h>

#include "framework/json.hpp"
#include "plugins/window-state/window_state.hpp"

namespace snipdock::plugins {
namespace {

using framework::Json;
using window_state::SavedWindow;

bool same(const SavedWindow& a, const SavedWindow& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.maximized == b.maximized &&
           a.decorated == b.decorated && a.fullscreen == b.fullscreen;
}

TEST(WindowStateFileTest, RoundTrip) {
    // A negative x must survive, unlike a negative width. The second window sets all three flags
    // the other way round, so a flag stuck at one value would show.
    window_state::SavedWindows windows{{"main", {-20, 40, 420, 640, false, false, false}},
                                       {"other", {0, 0, 800, 600, true, true, true}}};
    auto back = window_state::parse_state(window_state::serialize_state(windows));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(same(back["main"], windows["main"]));
    EXPECT_TRUE(same(back["other"], windows["other"]));
    EXPECT_EQ(Json::parse(window_state::serialize_state(windows))["main"].count("visible"), 0u)
        << "visibility is never recorded";
}

TEST(WindowStateFileTest, UnusableEntriesAreLeftOut) {
    const Json good = {{"x", 10}, {"y", 20}, {"width", 400}, {"height", 600},
                       {"maximized", false}, {"decorated", false}, {"fullscreen", false}};
    // Copies the good entry and changes one key, so a rejection can only come from that key. A
    // discarded value means the key is removed.
    auto with = [&](const char* key, Json value) {
        Json e = good;
        if (value.is_discarded()) e.erase(key);
        else e[key] = std::move(value);
        return e;
    };
    const Json doc = {
        {"main", good},
        {"no-width", with("width", Json(Json::value_t::discarded))},
        {"zero-height", with("height", 0)},
        {"negative-width", with("width", -5)},
        {"text-x", with("x", "10")},
        {"fraction-y", with("y", 1.5)},
        {"far-away", with("x", 10000000)},
        {"string-flag", with("maximized", "true")},
        {"not-object", 5},
    };
    std::string problem;
    auto parsed = window_state::parse_state(doc.dump(), &problem);
    EXPECT_TRUE(problem.empty());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_TRUE(same(parsed["main"], {10, 20, 400, 600, false, false, false}));
}

TEST(WindowStateFileTest, UnreadableTextGivesNothing) {
    // The first two texts do not parse at all; the last two are valid JSON but not objects.
    for (const char* text : {"", "{", "[1]", "null"}) {
        std::string problem;
        EXPECT_TRUE(window_state::parse_state(text, &problem).empty()) << text;
        EXPECT_FALSE(problem.empty()) << text;
    }
}

}  // namespace
}  // namespace snipdock::plugins
