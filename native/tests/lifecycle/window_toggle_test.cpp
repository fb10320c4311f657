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

TEST(PasteReturnTarget, AShowKeepsTheExternalApplicationItCameUpOver) {
    using snipdock::desktop_window::PasteTarget;
    using snipdock::desktop_window::return_target_after_lookup;
    using snipdock::framework::Failure;
    using snipdock::framework::Outcome;
    const PasteTarget editor{0x3a00007, 4242};
    const PasteTarget terminal{0x1c00003, 777};
    struct Case {
        const char* name;
        std::optional<PasteTarget> kept;
        Outcome<PasteTarget> looked_up;
        std::optional<PasteTarget> after;
    };
    const Case cases[] = {
        {"another application has the focus", editor, Outcome<PasteTarget>(terminal), terminal},
        {"the window itself has the focus: the one it came up over stays", editor,
         Outcome<PasteTarget>(Failure{snipdock::selection_target::kOwnWindowActive}), editor},
        {"nothing has the focus", editor,
         Outcome<PasteTarget>(Failure{snipdock::selection_target::kNoActiveApp}), std::nullopt},
        {"the lookup failed", editor,
         Outcome<PasteTarget>(Failure{"Linux selection capture requires a working X11 session (xdotool failed: )."}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(return_target_after_lookup(c.kept, c.looked_up), c.after);
    }
}

TEST(PasteReturnTarget, OnlyTheApplicationTheWindowCameUpOverIsPastedInto) {
    using snipdock::desktop_window::confirm_paste_target;
    using snipdock::desktop_window::PasteTarget;
    const PasteTarget editor{0x3a00007, 4242};
    struct Case {
        const char* name;
        std::optional<PasteTarget> return_target;
        PasteTarget became_active;
        bool pasted;
    };
    const Case cases[] = {
        {"the same window and process", editor, editor, true},
        {"another application", editor, PasteTarget{0x1c00003, 777}, false},
        {"another window of the same process", editor, PasteTarget{0x3a00099, 4242}, false},
        {"the same window id, now of another process", editor, PasteTarget{0x3a00007, 4243}, false},
        {"no application known from the show", std::nullopt, editor, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto confirmed = confirm_paste_target(c.return_target, c.became_active);
        ASSERT_EQ(confirmed.ok(), c.pasted);
        if (c.pasted) {
            EXPECT_EQ(confirmed.value(), c.became_active);
        } else {
            EXPECT_EQ(confirmed.error(), snipdock::selection_target::kPasteTargetChanged);
        }
    }
}
