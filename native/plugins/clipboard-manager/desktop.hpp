#pragma once
// The plugin's managed state: the system clipboard opened once, behind the
// shared lock. Native callers (the poller, selection capture) use it directly.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugins/clipboard-manager/clipboard_state.hpp"
#include "platform/clipboard.hpp"

namespace snipdock::plugins::clipboard_manager {

inline constexpr const char* kDesktopLogTarget = "clipboard_manager_plugin::desktop";

std::shared_ptr<spdlog::logger> desktop_logger();

class Clipboard {
public:
    using Handle = std::unique_ptr<platform::Clipboard>;
    using Opener = std::function<Handle()>;

    // Opens through `opener` (the system clipboard by default). An open failure
    // is kept and answered by every operation for the life of the process.
    explicit Clipboard(const Opener& opener = {}, std::shared_ptr<spdlog::logger> log = desktop_logger());

    // Each blocks the caller: at most about 105 ms for the lock, then one library call.
    std::string read_text();
    platform::RgbaImage read_image();
    void write_text(const std::string& text);
    void write_html(const std::string& html, const std::optional<std::string>& alt_text);
    void write_image(const platform::RgbaImage& image);
    void clear();

    // The exit clean-up; nothing when the clipboard never opened.
    void cleanup();
    bool opened() const { return state_ != nullptr; }

private:
    template <class Op>
    auto call(Op&& op);

    std::optional<std::string> open_error_;
    std::unique_ptr<ClipboardState<Handle>> state_;
};

}  // namespace snipdock::plugins::clipboard_manager
