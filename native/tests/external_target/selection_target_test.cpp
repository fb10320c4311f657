/*
 * Checks how the active window and its process are looked up through xdotool, and how copy and
 * paste keystrokes go to that target alone. A shell script takes xdotool's place: tests steer it
 * by writing files beside it and read back the calls it recorded. A lookup asks for the window
 * first, then for that window's process, and refuses 0 and our own process. Copy and paste repeat
 * the lookup and compare it with the expected pair before sending a key; paste looks once more
 * afterwards. The recorded calls matter as much as the answers, since they show when no key was
 * sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/files.hpp"
#include "tests/support/log_capture.hpp"
#include "src/selection_target.hpp"

namespace st = snipdock::selection_target;
using snipdock::testing::read_text;
using snipdock::testing::TempDir;
using snipdock::testing::write_text;
using namespace std::chrono_literals;

namespace {

// A stand-in for xdotool that answers from files beside it and records every
// call: `active` and `pid` are what the lookups print, `fail` (when present)
// makes every call fail with its text on standard error, `key-fail` only the
// keystroke, and `after-key` becomes the active window once a key was sent.
// `held` is what the display says is held before a keystroke.
struct FakeXdotool {
    // Declared first because the initialiser of tool builds the script's path from it.
    TempDir dir;
    // An empty list means the display was asked and nothing is held; nullopt means it could not be
    // asked. The two lead to different keystrokes.
    std::optional<std::vector<std::uint8_t>> held = std::vector<std::uint8_t>{};
    // The lambda captures this and reads held when it is called, so a test may change held after
    // construction. For the same reason tool must not be used after this object is gone, nor from
    // a copy in place of it.
    st::Xdotool tool{(dir.path() / "xdotool").string(), [this](st::Clock::time_point) { return held; }};

    FakeXdotool() {
        // The call is recorded before the fail check, so failing calls are listed too. Only the
        // first argument picks the branch: "keyup 64 key ctrl+c" is one call and one recorded
        // line. The key-fail check exits before after-key is copied, so a failed keystroke never
        // moves the focus.
        write_text(dir.path() / "xdotool", R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
if [ -f "$d/fail" ]; then cat "$d/fail" >&2; exit 1; fi
case "$1" in
  getactivewindow) cat "$d/active" ;;
  getwindowpid) cat "$d/pid" ;;
  key|keyup)
    if [ -f "$d/key-fail" ]; then cat "$d/key-fail" >&2; exit 1; fi
    if [ -f "$d/after-key" ]; then cp "$d/after-key" "$d/active"; fi ;;
esac
)");
        ::chmod((dir.path() / "xdotool").c_str(), 0755);
        set("active", "12345\n");
        set("pid", "678\n");
    }
    // Called again after construction, it replaces the default answers 12345 and 678. The script
    // reads its files on each run, so a change counts from the next call on.
    void set(const char* file, const std::string& text) { write_text(dir.path() / file, text); }
    // The script creates the file on its first run, so no file means that xdotool was never
    // started. Otherwise there is one line per run, oldest first.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(dir.path() / "calls")) return out;
        std::istringstream lines(read_text(dir.path() / "calls"));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }
};

// The deadline is fixed when this is called, and one such time point covers all the xdotool runs
// of the operation it is passed to.
st::Clock::time_point soon() { return st::Clock::now() + 10s; }

TEST(SelectionTargetParse, ReadsDecimalIdsAsXdotoolPrintsThem) {
    // A row without a window needs a window_error, and a row without a pid_error needs a window,
    // because the loop below uses them unchecked.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> window;
        const char* window_error;
        const char* pid_error;  // nullptr: the same value parses as a process id
    };
    // The limits differ: 4294967296 is 2^32, one more than a 32-bit process id can hold, yet fine
    // as a window id. 18446744073709551615 is 2^64 - 1, the largest window id, and one more is
    // refused. Surrounding white space is dropped, so "\n" counts as empty. One leading plus is
    // allowed, but a plus alone is an invalid digit and not an empty string.
    const Case cases[] = {
        {"12345\n", 12345, nullptr, nullptr},
        {"+12345", 12345, nullptr, nullptr},
        {"  7 \t", 7, nullptr, nullptr},
        {"18446744073709551615", 18446744073709551615ull, nullptr, "number too large to fit in target type"},
        {"4294967296", 4294967296ull, nullptr, "number too large to fit in target type"},
        {"18446744073709551616", std::nullopt, "number too large to fit in target type", "number too large to fit in target type"},
        {"", std::nullopt, "cannot parse integer from empty string", "cannot parse integer from empty string"},
        {"\n", std::nullopt, "cannot parse integer from empty string", "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string", "invalid digit found in string"},
        {"abc", std::nullopt, "invalid digit found in string", "invalid digit found in string"},
        {"-5", std::nullopt, "invalid digit found in string", "invalid digit found in string"},
        {"++5", std::nullopt, "invalid digit found in string", "invalid digit found in string"},
        {"12 34", std::nullopt, "invalid digit found in string", "invalid digit found in string"},
        {"\xd9\xa3", std::nullopt, "invalid digit found in string", "invalid digit found in string"},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto window = st::parse_window_id(c.text);
        auto pid = st::parse_process_id(c.text);
        if (c.window) {
            ASSERT_TRUE(window.ok()) << window.error();
            EXPECT_EQ(window.value(), *c.window);
        } else {
            ASSERT_FALSE(window.ok());
            EXPECT_EQ(window.error(), c.window_error);
        }
        if (c.pid_error) {
            ASSERT_FALSE(pid.ok());
            EXPECT_EQ(pid.error(), c.pid_error);
        } else {
            ASSERT_TRUE(pid.ok()) << pid.error();
            // Both parsers must agree on the value when both accept the text, so the table holds
            // it once.
            EXPECT_EQ(pid.value(), *c.window);
        }
    }
}

TEST(SelectionTargetLookup, AnswersTheActiveExternalWindowOrSaysWhyNot) {
    // The lookup compares with the pid of the running process, which here is the test itself.
    const std::string own = std::to_string(::getpid());
    const std::string invalid_window = "Unable to identify the active app for selection capture (xdotool returned an invalid window id: ";
    const std::string invalid_pid = "Unable to identify the active app for selection capture (xdotool returned an invalid process id: ";
    struct Case {
        const char* name;
        std::string active, pid;
        std::string fail;  // empty: xdotool succeeds
        std::string error;  // empty: the lookup succeeds
    };
    // Window 0 and process 0 parse as numbers but stand for no app, so they get a message of their
    // own and not the invalid id one. In the last row the script fails at once, so the empty
    // active and pid are not read. Its error text loses the final newline but keeps the one in the
    // middle.
    const Case cases[] = {
        {"an external window", "12345\n", "678\n", "", ""},
        {"letters for the window", "abc\n", "678\n", "", invalid_window + "invalid digit found in string)."},
        {"nothing printed", "", "678\n", "", invalid_window + "cannot parse integer from empty string)."},
        {"window 0", "0\n", "678\n", "", st::kNoActiveApp},
        {"letters for the process", "12345\n", "pid\n", "", invalid_pid + "invalid digit found in string)."},
        {"process 0", "12345\n", "0\n", "", st::kNoActiveApp},
        {"our own window", "12345\n", own + "\n", "", st::kOwnWindowActive},
        {"no display", "", "", "Error: Can't open display: (null)\nFailed creating new xdo instance\n",
         "Linux selection capture requires a working X11 session (xdotool failed: Error: Can't open display: (null)\n"
         "Failed creating new xdo instance)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case, so files and recorded calls of one row cannot reach the next.
        FakeXdotool xdotool;
        xdotool.set("active", c.active);
        xdotool.set("pid", c.pid);
        if (!c.fail.empty()) xdotool.set("fail", c.fail);
        auto target = st::selection_capture_target(soon(), xdotool.tool);
        if (c.error.empty()) {
            ASSERT_TRUE(target.ok()) << target.error();
            EXPECT_EQ(target.value(), (st::SelectionTarget{12345, 678}));
            // Has to come before the second lookup below, which adds its own calls to the same
            // record. The second entry shows that the printed window id is passed on without its
            // newline.
            EXPECT_EQ(xdotool.calls(), (std::vector<std::string>{"getactivewindow", "getwindowpid 12345"}));
        } else {
            ASSERT_FALSE(target.ok());
            EXPECT_EQ(target.error(), c.error);
        }
        // After a hide, every one of these failures means the same to the user.
        auto after_hide = st::capture_paste_target_after_hide(soon(), xdotool.tool);
        EXPECT_EQ(after_hide.ok(), c.error.empty());
        if (!after_hide.ok()) {
            EXPECT_EQ(after_hide.error(), st::kNoPasteTarget);
        }
    }
}

TEST(SelectionTargetLookup, WithoutXdotoolOrTimeTheRunnerFailureIsNamed) {
    const std::string prefix =
        "Linux selection capture requires xdotool on an X11 session. Install xdotool and relaunch under Xorg. (";
    // The member that reports held keys stays empty here, as a lookup sends no keystroke.
    auto missing = st::selection_capture_target(soon(), st::Xdotool{"/nonexistent/xdotool", {}});
    ASSERT_FALSE(missing.ok());
    // The first closing bracket belongs to the os error, the second closes the one opened at the
    // end of the prefix.
    EXPECT_EQ(missing.error(), prefix + "cannot start /nonexistent/xdotool: No such file or directory (os error 2))");
    FakeXdotool xdotool;
    // The deadline has already passed, so the runner fails before it starts the script and the
    // record stays empty. A timeout gets the same install advice as a missing program, with the
    // cause in brackets.
    auto late = st::selection_capture_target(st::Clock::now() - 1ms, xdotool.tool);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), prefix + "native subprocess timed out)");
    EXPECT_EQ(xdotool.calls(), std::vector<std::string>{});
}

// The second argument is our own pid, handed in so that fixed numbers will do: 42 against 42 is
// refused, 43 is let through.
TEST(SelectionTargetValidate, RefusesProcessZeroAndOurOwnProcess) {
    EXPECT_EQ(st::validate_external_selection_target_pid(0, 42).error(), st::kNoActiveApp);
    EXPECT_EQ(st::validate_external_selection_target_pid(42, 42).error(), st::kOwnWindowActive);
    EXPECT_TRUE(st::validate_external_selection_target_pid(43, 42).ok());
}

TEST(SelectionTargetPaste, SendsTheKeystrokeOnlyToTheConfirmedTargetAndChecksItAfterwards) {
    const std::vector<std::string> lookup = {"getactivewindow", "getwindowpid 12345"};
    const std::string key = "key ctrl+v";
    struct Case {
        const char* name;
        std::string active;
        std::string after_key;  // empty: the focus stays
        std::string key_fail;
        std::string error;
        std::vector<std::string> calls;
    };
    // The process stays 678 in all rows, so a different window is enough to refuse. Focus lost
    // before the key means no key is sent; focus lost after it is still reported as an error,
    // although the keystroke has gone out. When the keystroke itself fails, there is no second
    // lookup.
    const Case cases[] = {
        {"target still active", "12345\n", "", "", "",
         {lookup[0], lookup[1], key, lookup[0], lookup[1]}},
        {"focus moved before", "999\n", "", "", st::kPasteTargetChanged, {"getactivewindow", "getwindowpid 999"}},
        {"focus moved right after the keystroke", "12345\n", "777\n", "", st::kPasteTargetChanged,
         {lookup[0], lookup[1], key, "getactivewindow", "getwindowpid 777"}},
        {"keystroke failed", "12345\n", "", "XGetInputFocus failed\n",
         "Linux paste requires a working X11 session (xdotool failed: XGetInputFocus failed).", {lookup[0], lookup[1], key}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXdotool xdotool;
        xdotool.set("active", c.active);
        if (!c.after_key.empty()) xdotool.set("after-key", c.after_key);
        if (!c.key_fail.empty()) xdotool.set("key-fail", c.key_fail);
        auto sent = st::send_paste_to_target(12345, 678, soon(), xdotool.tool);
        EXPECT_EQ(sent.ok(), c.error.empty());
        if (!sent.ok()) {
            EXPECT_EQ(sent.error(), c.error);
        }
        // Compares the whole record, so an extra, missing or reordered call fails too, not only a
        // wrong answer.
        EXPECT_EQ(xdotool.calls(), c.calls);
    }
}

TEST(SelectionTargetPaste, RevalidationFailsForAnotherTargetOrAFailedLookup) {
    FakeXdotool xdotool;
    EXPECT_TRUE(st::revalidate_paste_target(12345, 678, soon(), xdotool.tool).ok());
    // Here only the process differs, in the next check only the window: either one alone makes it
    // another target.
    EXPECT_EQ(st::revalidate_paste_target(12345, 679, soon(), xdotool.tool).error(), st::kPasteTargetChanged);
    EXPECT_EQ(st::revalidate_paste_target(12346, 678, soon(), xdotool.tool).error(), st::kPasteTargetChanged);
    // Comes last because the file stays and makes each later call fail. The caller does not see
    // xdotool's text but the same message as for a changed target.
    xdotool.set("fail", "no display\n");
    EXPECT_EQ(st::revalidate_paste_target(12345, 678, soon(), xdotool.tool).error(), st::kPasteTargetChanged);
}

// Held modifiers are let go of for the keystroke and never pressed again, so
// one the user lets go of meanwhile cannot be left down.
TEST(SelectionTargetKeystroke, LetsGoOfHeldModifiersWithoutPressingThemAgain) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> held;
        std::string keystroke;
    };
    // Numbers are keycodes. All held ones go into a single keyup in front of the key, within one
    // xdotool run. One code below 10 changes the whole form: with 9 and 64 held, 64 is not lifted
    // by keyup either. Not knowing what is held leads to the same fallback.
    const Case cases[] = {
        {"nothing held", std::vector<std::uint8_t>{}, "key ctrl+c"},
        {"Alt held", std::vector<std::uint8_t>{64}, "keyup 64 key ctrl+c"},
        {"Control and Super held", std::vector<std::uint8_t>{37, 133}, "keyup 37 133 key ctrl+c"},
        // xdotool would read "9" as the key of the digit, so it is left to
        // lift and restore the modifiers itself.
        {"a modifier on a one-digit keycode", std::vector<std::uint8_t>{9, 64}, "key --clearmodifiers ctrl+c"},
        {"the display not asked", std::nullopt, "key --clearmodifiers ctrl+c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXdotool xdotool;
        xdotool.held = c.held;
        ASSERT_TRUE(st::send_copy_shortcut(12345, 678, soon(), xdotool.tool).ok());
        // Copy ends with the keystroke; there is no lookup after it as there is for paste.
        EXPECT_EQ(xdotool.calls(), (std::vector<std::string>{"getactivewindow", "getwindowpid 12345", c.keystroke}));
    }
}

TEST(SelectionTargetCopy, SendsCtrlCToTheUnchangedTargetAndLogsIt) {
    {
        // The capture must be registered before the copy to see its message. The enclosing block
        // ends it before the refused copy further down, so only the successful one is checked for
        // its log line.
        snipdock::testing::LogCapture logs("%v");
        logs.register_as("snipdock_lib::selection_target");
        FakeXdotool xdotool;
        auto sent = st::send_copy_shortcut(12345, 678, soon(), xdotool.tool);
        ASSERT_TRUE(sent.ok()) << sent.error();
        EXPECT_EQ(xdotool.calls(),
                  (std::vector<std::string>{"getactivewindow", "getwindowpid 12345", "key ctrl+c"}));
        EXPECT_EQ(logs.lines(), std::vector<std::string>{"[NATIVE_COPY] Linux copy triggered successfully via xdotool\n"});
    }
    FakeXdotool moved;
    // The window id stays the same and only its process changes, which is enough to refuse. The
    // error is copy's own and differs from the one paste gives, and the record ends without a key.
    moved.set("pid", "679\n");
    EXPECT_EQ(st::send_copy_shortcut(12345, 678, soon(), moved.tool).error(), st::kActiveAppChanged);
    EXPECT_EQ(moved.calls(), (std::vector<std::string>{"getactivewindow", "getwindowpid 12345"}));
}

}  // namespace
