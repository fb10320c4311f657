#pragma once
// The page gets every key press first; a press it leaves unhandled WebKitGTK
// hands back to GTK by marking the view "let the next press through" and
// emitting the same press again. If the window was hidden in the meantime (a
// shortcut that hides it, pressed while the page was still busy with the key
// before it), GTK drops that second emission before it reaches the view, the
// mark stays, and the first key typed after the window is shown again is let
// through to GTK instead of going to the page: the page never sees it.
//
// KeyHandback tells a press handed back (the view has seen it before) from a
// fresh one let through by such a stale mark, which the window then gives to
// the view again; the mark is spent by then, so this time it reaches the page.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace snipdock::framework {

struct KeyPress {
    std::uint32_t time = 0;  // the X server's, in milliseconds
    std::uint16_t keycode = 0;
    std::uint32_t keyval = 0;
    std::uint32_t state = 0;
    bool operator==(const KeyPress&) const = default;
};

// Hand-backs come within one round trip to the web process, so a few dozen
// presses cover any typing speed.
inline constexpr std::size_t kRememberedKeyPresses = 64;

class KeyHandback {
public:
    // Every press reaching the view, before the view's own handler.
    void arrived(const KeyPress& press);
    // A press the view let through to GTK. True when the page never had it
    // (the view should be given it again); false for a press handed back
    // after the page left it unhandled, which GTK may use as it likes.
    bool let_through_unseen(const KeyPress& press);

private:
    struct Seen {
        KeyPress press;
        int arrivals;
    };
    std::deque<Seen> recent_;
};

}  // namespace snipdock::framework
