/*
 * Tables of cases for the decisions behind toggling the window and pasting into the application it
 * came up over. The toggle depends on visibility, minimizing and the time since the last show. For
 * pasting, a focus lookup updates the remembered window and process, a run may pin its own target
 * instead, and the chosen one must equal what became active before it is confirmed. The target
 * also travels as JSON, where a missing key, null and an object mean three different things.
 */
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
    // The times are in milliseconds: 1150 - 1000 gives 150 and hides, 1149 - 1000 gives 149 and
    // does not. With now 500 and last 1000, a plain unsigned subtraction would wrap to a huge age
    // and hide the window; the expected `false` rules that out. A last time of 0 needs no
    // exception, as 10000 ms have then passed.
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
    // Only the window's own focus keeps the old target, since it says nothing about other
    // applications. No focus or a failed lookup clears it, so that a later paste cannot rest on an
    // outdated target.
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
    // Window and process must both match. A window id alone is not enough, as the X server can
    // give the id of a closed window to another client: 0x3a00007 with process 4243 is refused
    // although the id is the same. Without a remembered target nothing can match.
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

TEST(PasteReturnTarget, ARunPastesOnlyIntoTheApplicationItWasStartedOver) {
    using snipdock::desktop_window::ExpectedPasteTarget;
    using snipdock::desktop_window::paste_target_to_confirm;
    using snipdock::desktop_window::PasteTarget;
    const PasteTarget started_over{0x3a00007, 4242};
    const PasteTarget shown_over_since{0x1c00003, 777};
    struct Case {
        const char* name;
        // The first field says whether the run is pinned and the second to what, so pinned to none
        // differs from not pinned.
        ExpectedPasteTarget expected;
        std::optional<PasteTarget> last_shown_over;
        std::optional<PasteTarget> confirmed_against;
    };
    // A pin wins over the window's last show, even when it is empty. The empty one must not fall
    // back to the later application: it yields no target, which `confirm_paste_target` then
    // refuses.
    const Case cases[] = {
        {"not pinned: the application the window was last shown over", {}, shown_over_since, shown_over_since},
        {"pinned, the window shown over another application since", {true, started_over}, shown_over_since, started_over},
        {"pinned, the window not shown over anything since", {true, started_over}, std::nullopt, started_over},
        {"pinned to none: nothing external had the focus when the run started", {true, std::nullopt}, shown_over_since,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paste_target_to_confirm(c.expected, c.last_shown_over), c.confirmed_against);
    }
}

TEST(PasteReturnTarget, TheTargetArgumentOfHideAndPasteIsReadStrictly) {
    using snipdock::desktop_window::expected_paste_target;
    using snipdock::desktop_window::ExpectedPasteTarget;
    using snipdock::desktop_window::paste_target_json;
    using snipdock::desktop_window::PasteTarget;
    using snipdock::framework::Json;
    const PasteTarget editor{0x3a00007, 4242};
    struct Case {
        const char* name;
        const char* payload;
        std::optional<ExpectedPasteTarget> read;  // none: refused
    };
    // A missing key leaves the run unpinned, while an explicit null pins it to none. 60817415 is
    // 0x3a00007 in decimal, the editor's window. The process id has to fit 32 bits: 4294967295 is
    // the largest, and 4294967296 would become 0 if it were simply narrowed. Malformed targets are
    // refused rather than read as no target, which would leave the run unpinned.
    const Case cases[] = {
        {"no argument", R"({})", ExpectedPasteTarget{}},
        {"no payload at all", R"(null)", ExpectedPasteTarget{}},
        {"null: nothing external had the focus", R"({"target":null})", ExpectedPasteTarget{true, std::nullopt}},
        {"a window and its process", R"({"target":{"windowId":60817415,"processId":4242}})",
         ExpectedPasteTarget{true, editor}},
        {"the largest process id", R"({"target":{"windowId":1,"processId":4294967295}})",
         ExpectedPasteTarget{true, PasteTarget{1, 4294967295u}}},
        {"a process id past 32 bits", R"({"target":{"windowId":1,"processId":4294967296}})", std::nullopt},
        {"window 0", R"({"target":{"windowId":0,"processId":4242}})", std::nullopt},
        {"process 0", R"({"target":{"windowId":60817415,"processId":0}})", std::nullopt},
        {"a negative window", R"({"target":{"windowId":-1,"processId":4242}})", std::nullopt},
        {"a fractional process", R"({"target":{"windowId":60817415,"processId":42.5}})", std::nullopt},
        {"a window id as text", R"({"target":{"windowId":"60817415","processId":4242}})", std::nullopt},
        {"the process missing", R"({"target":{"windowId":60817415}})", std::nullopt},
        {"another key beside them", R"({"target":{"windowId":60817415,"processId":4242,"title":"x"}})", std::nullopt},
        {"a number", R"({"target":60817415})", std::nullopt},
        {"an array", R"({"target":[60817415,4242]})", std::nullopt},
        {"false", R"({"target":false})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = expected_paste_target(Json::parse(c.payload));
        ASSERT_EQ(read.ok(), c.read.has_value());
        if (c.read) {
            EXPECT_EQ(read.value(), *c.read);
        } else {
            // Each refused payload gives this same message, so it does not tell which rule was
            // broken.
            EXPECT_EQ(read.error(),
                      "invalid args `target` for command `hide_and_paste`: expected null or an object of a positive "
                      "windowId and a positive processId");
        }
    }
    // What the page was handed reads back as the same target.
    for (const auto& target : {std::optional<PasteTarget>(editor), std::optional<PasteTarget>()}) {
        // An empty target is written as null rather than left out, so it comes back pinned to none
        // and not as the unpinned default.
        auto read = expected_paste_target(Json{{"target", paste_target_json(target)}});
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value(), (ExpectedPasteTarget{true, target}));
    }
}
