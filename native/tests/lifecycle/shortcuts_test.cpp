#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <thread>

#include "src/shortcuts.hpp"
#include "tests/support/log_capture.hpp"

namespace sc = snipdock::shortcuts;
using snipdock::framework::Failure;
using snipdock::framework::Outcome;

namespace {
// A shortcut service and gate of the test's own, as the application manages them.
class Shortcuts : public ::testing::Test {
protected:
    sc::ShortcutService service;
    snipdock::app_lifecycle::NativeSetupGate gate;
};
}  // namespace

TEST_F(Shortcuts, RefusedShortcutCostsOnlyItselfAndTheReplyKeepsItsKeyOrder) {
    std::vector<std::string> asked;
    service.register_accelerator = [&](const std::string& accelerator) -> Outcome<void> {
        asked.push_back(accelerator);
        if (accelerator == "alt+s") return Failure{"already grabbed by another client"};
        return snipdock::framework::success();
    };
    auto result = sc::register_global_shortcuts(&service, gate);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(sc::to_json(result.value()).dump(),
              R"({"showHide":{"shortcut":"alt+v","registered":true},"captureSelection":{"shortcut":"alt+s","registered":false}})");
    EXPECT_EQ(asked, (std::vector<std::string>{"alt+v", "alt+s"}));
}

TEST_F(Shortcuts, WithoutAServiceBothShowAsUnregistered) {
    const sc::ShortcutService* candidates[] = {nullptr, &service};
    for (const sc::ShortcutService* candidate : candidates) {
        SCOPED_TRACE(candidate ? "service without a registration function" : "no service");
        auto result = sc::register_global_shortcuts(candidate, gate);
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(result.value().show_hide.registered);
        EXPECT_FALSE(result.value().capture_selection.registered);
    }
}

TEST_F(Shortcuts, ClosedGateRefusesWithoutAskingTheService) {
    bool asked = false;
    service.register_accelerator = [&](const std::string&) -> Outcome<void> {
        asked = true;
        return snipdock::framework::success();
    };
    gate.close();
    auto result = sc::register_global_shortcuts(&service, gate);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Native setup is closed during application shutdown");
    EXPECT_FALSE(asked);
    // The bindings need neither the gate nor the service.
    EXPECT_EQ(sc::global_shortcut_bindings().dump(), R"({"open":"alt+v","captureSelection":"alt+s"})");
}

namespace {

using snipdock::testing::LogCapture;
using Lines = std::vector<std::string>;

sc::Accelerator accel(const char* text) { return snipdock::plugins::global_shortcut::parse_accelerator(text).value(); }

// Both loggers of the module, one capture, lines as "<level> <text>".
class ModuleLogs {
public:
    ModuleLogs() {
        shortcuts_.register_as("snipdock_lib::shortcuts");
        runtime_.register_as("snipdock_lib::runtime");
    }
    Lines shortcuts() const { return trimmed(shortcuts_.lines()); }
    Lines runtime() const { return trimmed(runtime_.lines()); }

private:
    static Lines trimmed(Lines lines) {
        for (auto& l : lines) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return lines;
    }
    LogCapture shortcuts_, runtime_;
};

// A wall clock the test sets; nullopt reads as a clock before the epoch.
struct TestClock {
    std::optional<std::uint64_t> now = 0;
    sc::WallClock fn() {
        return [this]() -> Outcome<std::uint64_t> {
            if (!now) return Failure{"the clock reads before the Unix epoch"};
            return *now;
        };
    }
};

TEST(ShortcutActionForOs, MapsByModifiersAndKey) {
    struct Case {
        const char* pressed;
        sc::ShortcutAction action;
    };
    for (Case c : {Case{"alt+v", sc::ShortcutAction::ShowHide}, Case{"ALT+V", sc::ShortcutAction::ShowHide},
                   Case{"alt+s", sc::ShortcutAction::CaptureSelection}, Case{"v", sc::ShortcutAction::None},
                   Case{"ctrl+v", sc::ShortcutAction::None}, Case{"alt+shift+v", sc::ShortcutAction::None},
                   Case{"ctrl+alt+s", sc::ShortcutAction::None}, Case{"alt+x", sc::ShortcutAction::None}}) {
        SCOPED_TRACE(c.pressed);
        EXPECT_EQ(sc::shortcut_action_for_os(accel(c.pressed)), c.action);
    }
}

// Triggers on one or both shortcuts at set clock readings, and what each met.
TEST(ShortcutDebounce, RefusesWithin200msOfTheLastAcceptedTriggerOfTheSameShortcut) {
    enum Which { Toggle, Capture };
    struct Step {
        Which which;
        std::optional<std::uint64_t> now;  // nullopt: the clock reads before the epoch
        bool accepted;
        const char* line;  // the line logged, or empty
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"the very first press", {{Toggle, 1000, true, ""}}},
        {"150 ms, then 250 ms after the first",
         {{Toggle, 10'000, true, ""},
          {Toggle, 10'150, false, "info [SHORTCUT] Ignoring rapid trigger (150ms since last)"},
          {Toggle, 10'250, true, ""}}},
        {"a refused press does not move the window",
         {{Toggle, 10'000, true, ""},
          {Toggle, 10'199, false, "info [SHORTCUT] Ignoring rapid trigger (199ms since last)"},
          {Toggle, 10'200, true, ""}}},
        {"alt+v then alt+s at once: each has its own time",
         {{Toggle, 5'000, true, ""}, {Capture, 5'010, true, ""},
          {Capture, 5'100, false, "info [SELECTION_CAPTURE] Ignoring rapid trigger (90ms since last)"},
          {Toggle, 5'200, true, ""}}},
        {"the clock set back before the last trigger",
         {{Toggle, 50'000, true, ""},
          {Toggle, 40'000, false, "info [SHORTCUT] Ignoring rapid trigger (0ms since last)"},
          {Toggle, 50'199, false, "info [SHORTCUT] Ignoring rapid trigger (199ms since last)"},
          {Toggle, 50'200, true, ""}}},
        {"a clock before the epoch",
         {{Capture, std::nullopt, false,
           "error [SELECTION_CAPTURE] Failed to get current time: Failed to get current time: the clock reads before the Unix epoch"},
          {Capture, 300, true, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleLogs logs;
        TestClock clock;
        sc::ShortcutTriggers triggers;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            clock.now = step.now;
            const std::size_t before = logs.shortcuts().size();
            bool accepted = step.which == Toggle
                                ? sc::should_process_shortcut_trigger(triggers.show_hide, "SHORTCUT", clock.fn())
                                : sc::should_process_shortcut_trigger(triggers.capture_selection, "SELECTION_CAPTURE", clock.fn());
            EXPECT_EQ(accepted, step.accepted);
            Lines lines = logs.shortcuts();
            Lines added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
            EXPECT_EQ(added, step.line[0] ? Lines{step.line} : Lines{});
        }
    }
}

// The handler driven without a display: the event loop is a queue the test
// runs when it likes, the toggle and the capture record that they ran.
class ShortcutHandler : public ::testing::Test {
protected:
    ShortcutHandler() {
        env.gate = &gate;
        env.triggers = &triggers;
        env.clock = clock.fn();
        env.post_to_event_loop = [this](std::function<void()> work) { loop.push_back(std::move(work)); };
        env.toggle_main_window = [this] {
            ++toggles;
            return has_main_window ? toggled : sc::Toggled::NoMainWindow;
        };
        env.capture_selection = [this] { ++captures; };
        env.hold_typed_keys = [this] {
            ++holds;
            return [this](bool shown) { verdicts.push_back(shown); };
        };
    }
    void press(const char* text, std::uint64_t at) {
        clock.now = at;
        sc::handle_shortcut_event(env, accel(text), sc::ShortcutState::Pressed);
    }
    void release(const char* text) { sc::handle_shortcut_event(env, accel(text), sc::ShortcutState::Released); }
    void run_loop() {
        while (!loop.empty()) {
            auto work = std::move(loop.front());
            loop.pop_front();
            work();
        }
    }

    ModuleLogs logs;
    snipdock::app_lifecycle::NativeSetupGate gate;
    sc::ShortcutTriggers triggers;
    TestClock clock;
    std::deque<std::function<void()>> loop;
    int toggles = 0, captures = 0, holds = 0;
    bool has_main_window = true;
    sc::Toggled toggled = sc::Toggled::Shown;
    std::vector<bool> verdicts;  // what each hold was told: our window shown or not
    sc::ShortcutHandlerEnv env;
};

TEST_F(ShortcutHandler, PressTogglesOnTheEventLoopAndReleaseIsOnlyLogged) {
    press("alt+v", 10'000);
    // Nothing waited for the loop: the handler returned with the toggle queued.
    EXPECT_EQ(toggles, 0);
    ASSERT_EQ(loop.size(), 1u);
    run_loop();
    release("alt+v");
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(loop.empty());
    EXPECT_EQ(logs.runtime(), (Lines{"info [SHORTCUT] \u26a1 Global shortcut triggered: alt+v (Pressed)",
                                     "info [SHORTCUT] Show/hide toggle dispatched",
                                     "info [SHORTCUT] \u26a1 Global shortcut triggered: alt+v (Released)",
                                     "info [SHORTCUT] Ignoring key release"}));
}

// The held keys go to our window only when the toggle showed it; after a hide,
// a missing window or a shutdown they go on to the application the user is in.
TEST_F(ShortcutHandler, TheHoldIsToldOnTheLoopWhetherOurWindowWasShown) {
    struct Case {
        const char* name;
        bool has_window;
        sc::Toggled toggled;
        bool close_gate;
        bool shown;
    };
    const Case cases[] = {
        {"shown", true, sc::Toggled::Shown, false, true},
        {"hidden", true, sc::Toggled::Hidden, false, false},
        {"no main window", false, sc::Toggled::Shown, false, false},
        {"shutdown before the loop ran the toggle", true, sc::Toggled::Shown, true, false},
    };
    std::uint64_t at = 10'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verdicts.clear();
        has_main_window = c.has_window;
        toggled = c.toggled;
        press("alt+v", at += 1'000);
        EXPECT_EQ(verdicts, std::vector<bool>{}) << "told before the toggle ran";
        if (c.close_gate) gate.close();
        run_loop();
        EXPECT_EQ(verdicts, std::vector<bool>{c.shown});
    }
}

TEST_F(ShortcutHandler, TheHandlerHoldsNoGateWhileItsToggleWaitsForTheLoop) {
    press("alt+v", 10'000);
    // Another thread (the shutdown's quiescence) can close the gate while the
    // loop has not run yet; the queued toggle then does nothing.
    std::thread closer([this] { gate.close(); });
    closer.join();
    run_loop();
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(logs.runtime().back(), "info [SHORTCUT] Ignoring shortcut during application shutdown");
}

TEST_F(ShortcutHandler, TwoPressesWithin200msToggleOnce) {
    press("alt+v", 10'000);
    press("alt+v", 10'150);
    run_loop();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(holds, 1) << "a refused press brings up no window to keep keys for";
    EXPECT_EQ(logs.shortcuts(), (Lines{"info [SHORTCUT] Ignoring rapid trigger (150ms since last)"}));
    press("alt+v", 10'250);
    run_loop();
    EXPECT_EQ(toggles, 2);
}

TEST_F(ShortcutHandler, CaptureStartsWithoutTheWindowAndIsDebouncedApartFromTheToggle) {
    press("alt+v", 10'000);
    press("alt+s", 10'050);
    press("alt+s", 10'100);
    run_loop();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(captures, 1);
    // A capture sends its own keystroke: only the toggle keeps the keys typed after it.
    EXPECT_EQ(holds, 1);
    const Lines runtime = logs.runtime();
    EXPECT_EQ(std::count(runtime.begin(), runtime.end(),
                         "info [SELECTION_CAPTURE] Dispatching native selection copy without showing app"),
              1);
    EXPECT_EQ(logs.shortcuts(), (Lines{"info [SELECTION_CAPTURE] Ignoring rapid trigger (50ms since last)"}));
}

TEST_F(ShortcutHandler, ClosedGateIgnoresPressesButReleasesAreStillLogged) {
    gate.close();
    press("alt+v", 10'000);
    press("alt+s", 20'000);
    release("alt+v");
    run_loop();
    EXPECT_EQ(toggles + captures, 0);
    EXPECT_EQ(logs.runtime(), (Lines{"info [SHORTCUT] \u26a1 Global shortcut triggered: alt+v (Pressed)",
                                     "info [SHORTCUT] Ignoring shortcut during application shutdown",
                                     "info [SHORTCUT] \u26a1 Global shortcut triggered: alt+s (Pressed)",
                                     "info [SHORTCUT] Ignoring shortcut during application shutdown",
                                     "info [SHORTCUT] \u26a1 Global shortcut triggered: alt+v (Released)",
                                     "info [SHORTCUT] Ignoring key release"}));
    // Ignored presses took no debounce time: the first press after a reopened
    // gate would still be accepted.
    EXPECT_EQ(triggers.show_hide.ms, 0u);
    EXPECT_EQ(triggers.capture_selection.ms, 0u);
}

TEST_F(ShortcutHandler, ReleasesNeverTouchTheDebounceTimes) {
    clock.now = 10'000;
    release("alt+v");
    release("alt+s");
    EXPECT_EQ(triggers.show_hide.ms, 0u);
    EXPECT_EQ(triggers.capture_selection.ms, 0u);
    press("alt+v", 10'010);
    run_loop();
    EXPECT_EQ(toggles, 1);
}

TEST_F(ShortcutHandler, NoMainWindowIsAnErrorAndTheDebounceTimeIsTaken) {
    has_main_window = false;
    press("alt+v", 10'000);
    run_loop();
    EXPECT_EQ(logs.runtime().back(), "error [SHORTCUT] Failed to get main window");
    EXPECT_EQ(triggers.show_hide.ms, 10'000u);
}

TEST_F(ShortcutHandler, UnrecognizedAcceleratorIsLoggedInItsCanonicalForm) {
    press("ctrl+Q", 10'000);
    run_loop();
    EXPECT_EQ(toggles + captures, 0);
    EXPECT_EQ(logs.runtime().back(), "info [SHORTCUT] Ignoring unrecognized shortcut: ctrl+q");
}

// Registration's lines, in full, for each way the service answers.
TEST(ShortcutRegistrationLog, LinesForEachOutcome) {
    struct Case {
        const char* name;
        const char* refuse;  // the accelerator the service refuses, or empty
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"both registered", "",
         {"info [SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===",
          "info [SHORTCUT] Attempting to register alt+v...",
          "info [SHORTCUT] Successfully registered alt+v (show/hide toggle)",
          "info [SHORTCUT] Attempting to register alt+s (selection capture)...",
          "info [SHORTCUT] Successfully registered alt+s (selection capture)",
          "info [SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ==="}},
        {"alt+v taken by another application", "alt+v",
         {"info [SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===",
          "info [SHORTCUT] Attempting to register alt+v...",
          "error [SHORTCUT] Failed to register alt+v: alt+v is already grabbed by another application",
          "error [SHORTCUT] This could be due to permissions, conflicting shortcuts, or system restrictions",
          "info [SHORTCUT] Attempting to register alt+s (selection capture)...",
          "info [SHORTCUT] Successfully registered alt+s (selection capture)",
          "warning [SHORTCUT] Global shortcut registration completed with unavailable shortcuts: show_hide=false, "
          "capture_selection=true",
          "info [SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ==="}},
        {"alt+s taken by another application", "alt+s",
         {"info [SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===",
          "info [SHORTCUT] Attempting to register alt+v...",
          "info [SHORTCUT] Successfully registered alt+v (show/hide toggle)",
          "info [SHORTCUT] Attempting to register alt+s (selection capture)...",
          "error [SHORTCUT] Failed to register alt+s (selection capture): alt+s is already grabbed by another "
          "application",
          "error [SHORTCUT] Selection capture is unavailable; this could be due to permissions, conflicting "
          "shortcuts, or system restrictions",
          "warning [SHORTCUT] Global shortcut registration completed with unavailable shortcuts: show_hide=true, "
          "capture_selection=false",
          "info [SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ==="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleLogs logs;
        sc::ShortcutService service;
        snipdock::app_lifecycle::NativeSetupGate gate;
        const std::string refuse = c.refuse;
        service.register_accelerator = [&](const std::string& accelerator) -> Outcome<void> {
            if (accelerator == refuse) return Failure{accelerator + " is already grabbed by another application"};
            return snipdock::framework::success();
        };
        auto result = sc::register_global_shortcuts(&service, gate);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().show_hide.registered, refuse != "alt+v");
        EXPECT_EQ(result.value().capture_selection.registered, refuse != "alt+s");
        EXPECT_EQ(logs.shortcuts(), c.lines);
    }
}

TEST(ShortcutRegistrationLog, ClosedGateLogsNothing) {
    ModuleLogs logs;
    sc::ShortcutService service;
    service.register_accelerator = [](const std::string&) -> Outcome<void> { return snipdock::framework::success(); };
    snipdock::app_lifecycle::NativeSetupGate gate;
    gate.close();
    auto result = sc::register_global_shortcuts(&service, gate);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Native setup is closed during application shutdown");
    EXPECT_EQ(logs.shortcuts(), Lines{});
}

}  // namespace
