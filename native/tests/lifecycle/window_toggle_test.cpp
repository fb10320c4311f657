#include <gtest/gtest.h>

#include "src/desktop_window.hpp"

using snipdock::desktop_window::toggle_should_hide;

TEST(WindowToggle, HidesOnlyAVisibleUnminimizedWindowShownAtLeast150msAgo) {
    struct Case {
        const char* name;
        bool visible, minimized;
        std::uint64_t now, last;
        bool hide;
    };
    const Case cases[] = {
        {"shown long ago", true, false, 10'000, 1'000, true},
        {"exactly 150 ms after the show", true, false, 1'150, 1'000, true},
        {"149 ms after the show", true, false, 1'149, 1'000, false},
        {"hidden", false, false, 10'000, 1'000, false},
        {"minimized", true, true, 10'000, 1'000, false},
        {"clock set back before the show", true, false, 500, 1'000, false},
        {"never shown", true, false, 10'000, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toggle_should_hide(c.visible, c.minimized, c.now, c.last), c.hide);
    }
}
