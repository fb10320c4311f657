#pragma once
// The two global shortcuts: registration on the web client's request and the
// fixed bindings it shows in its quick help.

#include <functional>
#include <string>

#include "framework/json.hpp"
#include "framework/outcome.hpp"
#include "src/app_lifecycle.hpp"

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

// The global keyboard-shortcut service: registers one accelerator text or
// fails with the service's error text. Managed at start-up by the service.
struct ShortcutService {
    std::function<framework::Outcome<void>(const std::string& accelerator)> register_accelerator;
};
inline constexpr const char* kServiceUnavailableError = "the global shortcut service is not available";

// `register_global_shortcuts`: the status, or the closed-gate error text.
// `service` may be null (no service).
framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(framework::App& app);
framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(const ShortcutService* service,
                                                                         app_lifecycle::NativeSetupGate& gate);

// `get_global_shortcut_bindings`: {"open":"alt+v","captureSelection":"alt+s"}.
framework::OrderedJson global_shortcut_bindings();

}  // namespace snipdock::shortcuts
