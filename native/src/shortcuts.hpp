#pragma once
// The two global shortcuts: registration on the web client's request and the
// fixed bindings it shows in its quick help.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app_lifecycle.hpp"
#include "framework/json.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::shortcuts {

inline constexpr const char* kShowHideShortcut = "alt+v";
inline constexpr const char* kCaptureSelectionShortcut = "alt+s";

struct ShortcutRegistration {
    std::string shortcut;
    bool registered = false;
};
struct ShortcutRegistrationStatus {
    ShortcutRegistration show_hide;
    ShortcutRegistration capture_selection;
};
framework::OrderedJson to_json(const ShortcutRegistrationStatus& status);

// The global keyboard-shortcut service: registers one accelerator text and
// answers nothing or the service's error text. Installed at start-up.
using RegisterAccelerator = std::function<std::optional<std::string>(const std::string& accelerator)>;
void set_shortcut_service(RegisterAccelerator service);
inline constexpr const char* kServiceUnavailableError = "the global shortcut service is not available";

// `register_global_shortcuts`: the status, or the closed-gate error text.
std::variant<ShortcutRegistrationStatus, std::string> register_global_shortcuts();
std::variant<ShortcutRegistrationStatus, std::string> register_global_shortcuts(app_lifecycle::NativeSetupGate& gate);

// `get_global_shortcut_bindings`: {"open":"alt+v","captureSelection":"alt+s"}.
framework::OrderedJson global_shortcut_bindings();

}  // namespace snipdock::shortcuts
