#pragma once
// The one error of every clipboard operation and command: its text is what the
// page's call rejects with.

#include <stdexcept>
#include <string>

namespace snipdock::plugins::clipboard_manager {

class Error : public std::runtime_error {
public:
    enum class Kind {
        Clipboard,  // the clipboard library's text, or the busy / shutdown texts
        Framework,  // the image argument could not be turned into an image
    };
    Error(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    static Error clipboard(const std::string& text) { return Error(Kind::Clipboard, text); }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

inline constexpr const char* kBusy = "clipboard is busy with another operation";
inline constexpr const char* kUnavailableDuringShutdown = "clipboard is unavailable during shutdown";
inline constexpr const char* kImageChanged = "the clipboard image changed since it was read";

}  // namespace snipdock::plugins::clipboard_manager
