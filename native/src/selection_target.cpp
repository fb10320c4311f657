/*
 * Finds the window that has the focus and sends it copy or paste keystrokes by running xdotool.
 * selection_capture_target is the common base: it resolves the active window and its process, and
 * the copy and paste functions call it again to confirm that the focus has not moved. Keystrokes
 * go to whatever is focused, so that comparison is what ties them to the intended window. Each
 * xdotool run and each check shares the caller's absolute deadline, and failures come back as
 * message texts, some of which callers compare by value.
 */
#include "src/selection_target.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/text_encoding.hpp"
#include "platform/x11_selection_owner.hpp"
#include "src/log_target.hpp"
#include "src/native_process.hpp"

namespace snipdock::selection_target {

namespace {
using framework::Failure;
using framework::Outcome;

auto log() { return logging::target("snipdock_lib::selection_target"); }

// Opening halves of messages, each ending inside an open parenthesis; run_xdotool appends the
// detail and closes it.
struct Texts {
    const char* no_xdotool;
    const char* xdotool_failed;
};
constexpr Texts kCaptureTexts{
    "Linux selection capture requires xdotool on an X11 session. Install xdotool and relaunch under Xorg. (",
    "Linux selection capture requires a working X11 session (xdotool failed: "};
constexpr Texts kPasteTexts{
    "Linux paste requires xdotool on an X11 session. Install xdotool and relaunch under Xorg. (",
    "Linux paste requires a working X11 session (xdotool failed: "};

// A fixed ASCII set, independent of the locale and well defined for negative char values, which
// std::isspace is not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Command output usually ends in a newline, so "41943043\n" becomes "41943043" before it is parsed
// or placed in a message.
std::string trimmed_text(std::string_view bytes) {
    std::string text = platform::sanitize_utf8(bytes);
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Accepts surrounding white space and one leading plus sign; a minus sign, a hexadecimal prefix or
// a space between digits is refused. Nothing is clamped: a value beyond T is a failure, so a wrong
// window or process number cannot come out of an overflow.
template <class T>
Outcome<T> parse_unsigned(std::string_view text) {
    std::string t = trimmed_text(text);
    std::string_view digits = t;
    if (digits.empty()) return Failure{"cannot parse integer from empty string"};
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return Failure{"invalid digit found in string"};
    T value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return Failure{"invalid digit found in string"};
        T digit = static_cast<T>(c - '0');
        // Tests before multiplying, so the arithmetic cannot wrap. For 32 bits with value
        // 429496729, digit 5 gives a limit of 429496729 and passes, reaching 4294967295; digit 6
        // gives 429496728 and fails.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return Failure{"number too large to fit in target type"};
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

// One xdotool run, judged: the runner's failure and an unsuccessful exit each
// have their text; success hands on standard output.
Outcome<std::string> run_xdotool(const Xdotool& xdotool, std::vector<std::string> args, Clock::time_point deadline,
                                 const Texts& texts) {
    auto output = native_process::command_output_until({xdotool.program, std::move(args)}, deadline);
    if (!output.ok()) return Failure{texts.no_xdotool + output.error() + ")"};
    if (!output.value().success()) {
        // The tool's own standard error is trimmed so that its final newline does not split the
        // message.
        return Failure{texts.xdotool_failed + trimmed_text(output.value().stderr_bytes) + ")."};
    }
    return std::move(output).value().stdout_bytes;
}

// A modifier the user still holds would turn the keystroke into another
// shortcut, so it is let go first. It is not pressed again afterwards, as
// `--clearmodifiers` does: a key the user lets go of meanwhile would then stay
// down in the server for the rest of the session.
std::vector<std::string> keystroke_args(const std::optional<std::vector<std::uint8_t>>& held, const char* keys) {
    // xdotool reads a one-digit word as that digit's key, not as a keycode.
    const auto one_digit = [](std::uint8_t code) { return code < 10; };
    // No value means the held keys could not be determined, so xdotool is left to find and clear
    // them itself.
    if (!held || std::any_of(held->begin(), held->end(), one_digit)) return {"key", "--clearmodifiers", keys};
    std::vector<std::string> args;
    // Release and keystroke form one chained xdotool command: with keycodes 37 and 50 held, the
    // arguments are keyup 37 50 key ctrl+c. With nothing held they are just key ctrl+c, as a keyup
    // without keys would make no sense.
    if (!held->empty()) {
        args.emplace_back("keyup");
        for (auto code : *held) args.push_back(std::to_string(code));
    }
    args.emplace_back("key");
    args.emplace_back(keys);
    return args;
}

// Sent to whatever has the focus. Aimed at a window with --window, xdotool
// synthesises the event (XSendEvent), which window managers and toolkits
// silently drop, so callers confirm the target is the active window around
// this call instead.
Outcome<std::string> send_keystroke(const Xdotool& xdotool, const char* keys, Clock::time_point deadline,
                                    const Texts& texts) {
    // The held keys are read right before the keystroke because the user may let go at any moment.
    // A reader supplied with the Xdotool value takes the place of the platform's.
    auto held = xdotool.held_modifier_keys ? xdotool.held_modifier_keys(deadline)
                                           : platform::held_modifier_keys(deadline);
    return run_xdotool(xdotool, keystroke_args(held, keys), deadline, texts);
}

// The exact instant of the deadline counts as too late, the same rule the capture loop follows.
bool no_time_left(Clock::time_point deadline) { return Clock::now() >= deadline; }
}  // namespace

Outcome<std::uint64_t> parse_window_id(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }
Outcome<std::uint32_t> parse_process_id(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }

// Process 0 stands for no usable target. The own process is refused so that a capture or paste
// never aims at this application's windows.
Outcome<void> validate_external_selection_target_pid(std::uint32_t pid, std::uint32_t own_pid) {
    if (pid == 0) return Failure{kNoActiveApp};
    if (pid == own_pid) return Failure{kOwnWindowActive};
    return framework::success();
}

// Takes two xdotool runs, one for the window and one for its process, so the pair is not read in a
// single instant. Callers that act on it later compare both numbers again.
Outcome<SelectionTarget> selection_capture_target(Clock::time_point deadline, const Xdotool& xdotool) {
    auto active = run_xdotool(xdotool, {"getactivewindow"}, deadline, kCaptureTexts);
    if (!active.ok()) return Failure{active.error()};
    auto window = parse_window_id(active.value());
    if (!window.ok()) {
        // The added detail makes this differ from the bare kNoActiveApp, so a caller testing for
        // equality treats it as an error to show, not as a plain absence of a target.
        return Failure{std::string(kNoActiveApp) + " (xdotool returned an invalid window id: " + window.error() + ")."};
    }
    // X11 uses window id 0 for no window, so there is no process to ask about.
    if (window.value() == 0) return Failure{kNoActiveApp};
    auto pid_text = run_xdotool(xdotool, {"getwindowpid", std::to_string(window.value())}, deadline, kCaptureTexts);
    if (!pid_text.ok()) return Failure{pid_text.error()};
    auto pid = parse_process_id(pid_text.value());
    if (!pid.ok()) {
        return Failure{std::string(kNoActiveApp) + " (xdotool returned an invalid process id: " + pid.error() + ")."};
    }
    if (auto valid = validate_external_selection_target_pid(pid.value(), static_cast<std::uint32_t>(::getpid()));
        !valid.ok()) {
        return Failure{valid.error()};
    }
    // A target found too late is withheld, so no keystroke follows from it.
    if (no_time_left(deadline)) return Failure{kCaptureTimedOut};
    return SelectionTarget{window.value(), pid.value()};
}

Outcome<void> send_copy_shortcut(std::uint64_t window_id, std::uint32_t process_id, Clock::time_point deadline,
                                 const Xdotool& xdotool) {
    auto current = selection_capture_target(deadline, xdotool);
    if (!current.ok()) return Failure{current.error()};
    // Both numbers must match: a different window of the same process is also a changed target.
    if (!(current.value() == SelectionTarget{window_id, process_id})) return Failure{kActiveAppChanged};
    if (auto sent = send_keystroke(xdotool, "ctrl+c", deadline, kCaptureTexts); !sent.ok()) return Failure{sent.error()};
    // The keystroke has already gone out at this point, so a timeout here does not mean that the
    // clipboard stays unchanged.
    if (no_time_left(deadline)) return Failure{kCaptureTimedOut};
    log()->info("[NATIVE_COPY] Linux copy triggered successfully via xdotool");
    return framework::success();
}

Outcome<SelectionTarget> capture_paste_target_after_hide(Clock::time_point deadline, const Xdotool& xdotool) {
    auto target = selection_capture_target(deadline, xdotool);
    // Whatever went wrong, including a timeout or a missing xdotool, becomes the one paste
    // message; the detail is not passed on.
    if (!target.ok()) return Failure{kNoPasteTarget};
    return target;
}

Outcome<void> revalidate_paste_target(std::uint64_t window_id, std::uint32_t process_id, Clock::time_point deadline,
                                      const Xdotool& xdotool) {
    auto current = selection_capture_target(deadline, xdotool);
    // A failed lookup counts as a changed target, since the focus can then no longer be confirmed.
    if (!current.ok() || !(current.value() == SelectionTarget{window_id, process_id})) {
        return Failure{kPasteTargetChanged};
    }
    return framework::success();
}

// Checks the target on both sides of the keystroke, five xdotool runs in all under one deadline.
// If the first check fails, nothing was sent. If the second fails, ctrl+v has already gone out and
// may have landed in either window, so a caller must not take that failure as proof that nothing
// was pasted.
Outcome<void> send_paste_to_target(std::uint64_t window_id, std::uint32_t process_id, Clock::time_point deadline,
                                   const Xdotool& xdotool) {
    if (auto before = revalidate_paste_target(window_id, process_id, deadline, xdotool); !before.ok()) return before;
    if (auto sent = send_keystroke(xdotool, "ctrl+v", deadline, kPasteTexts); !sent.ok()) return Failure{sent.error()};
    return revalidate_paste_target(window_id, process_id, deadline, xdotool);
}

}  // namespace snipdock::selection_target
