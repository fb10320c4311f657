#pragma once
// Window-state persistence: size, position, maximized, decorations and
// full-screen state of every window, kept in one JSON file in the per-user
// configuration directory. Visibility is never recorded nor restored, so a
// restored window never shows itself.
//
// Restored when the application is built (the windows exist, still hidden);
// saved when save_window_state() is called and when the application exits.
// The facility has no page commands.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/outcome.hpp"
#include "framework/plugin.hpp"

namespace snipdock::framework {
class App;
class Window;
}  // namespace snipdock::framework

namespace snipdock::plugins::window_state {

struct SavedWindow {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool decorated = true;
    bool fullscreen = false;
};
using SavedWindows = std::map<std::string, SavedWindow, std::less<>>;

// <config home>/<identifier>/window-state.json
std::filesystem::path default_state_file(std::string_view identifier);

// Reads the file text; entries that are not usable (wrong types, sizes that
// are not positive, positions out of range) are left out, and `problem`, when
// given, receives why the text as a whole could not be used.
SavedWindows parse_state(std::string_view text, std::string* problem = nullptr);
std::string serialize_state(const SavedWindows& windows);

// Main thread. What to record for `window`; while it is maximized or full
// screen its normal geometry is the `previous` one.
SavedWindow capture(const framework::Window& window, const std::optional<SavedWindow>& previous);
// Main thread. Applies `saved` without changing whether the window is visible.
void restore(framework::Window& window, const SavedWindow& saved);

// Main thread. Records every window's state now. Fails with the error text
// (nothing is changed on disk then).
framework::Outcome<void> save_window_state(framework::App& app);

// Without `file` the state lives in default_state_file() of the application.
std::shared_ptr<framework::Plugin> make_plugin(std::optional<std::filesystem::path> file = std::nullopt);

}  // namespace snipdock::plugins::window_state
