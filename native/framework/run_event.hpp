#pragma once
// Events of the application's life that plugins and the application observe.

#include <optional>
#include <string>
#include <variant>

namespace snipdock::framework {

// An exit was asked for (App::request_exit, or the last window closing).
// Any observer may veto it; the process then keeps running.
struct ExitRequested {
    std::optional<int> code;
    mutable bool prevented = false;
    void prevent_exit() const { prevented = true; }
};

// The application asked its page to quit (the page's durable shutdown then
// ends the process). Whatever holds a request of the page open for long (a
// transfer, a dialog waiting for the user) ends it now: the page waits for
// its requests before it lets the process go.
struct QuitRequested {};

// The event loop is about to end; the process exits with `code` afterwards.
struct Exit {
    int code = 0;
};

// The window manager (or App::close_window) asks a window to close.
struct WindowCloseRequested {
    std::string label;
    mutable bool prevented = false;
    void prevent_close() const { prevented = true; }
};

struct WindowFocusChanged {
    std::string label;
    bool focused = false;
};

// The page of a window finished loading (again, after a reload).
struct PageLoaded {
    std::string label;
};

// The web process of a window ended unexpectedly.
struct WebProcessTerminated {
    std::string label;
    bool crashed = false;
};

using RunEvent = std::variant<ExitRequested, QuitRequested, Exit, WindowCloseRequested, WindowFocusChanged, PageLoaded,
                              WebProcessTerminated>;

}  // namespace snipdock::framework
