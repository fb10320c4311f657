#include "shortcuts.hpp"

#include <mutex>
#include <variant>

#include "app_lifecycle.hpp"
#include "log_target.hpp"

namespace snipdock::shortcuts {

namespace {
auto log() { return logging::target("snipdock_lib::shortcuts"); }

std::mutex g_service_mutex;
RegisterAccelerator g_service;

std::optional<std::string> register_with_service(const RegisterAccelerator& service, const std::string& accelerator) {
    if (!service) return std::string(kServiceUnavailableError);
    try {
        return service(accelerator);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}
}  // namespace

framework::OrderedJson to_json(const ShortcutRegistrationStatus& status) {
    auto one = [](const ShortcutRegistration& r) {
        framework::OrderedJson j;
        j["shortcut"] = r.shortcut;
        j["registered"] = r.registered;
        return j;
    };
    framework::OrderedJson out;
    out["showHide"] = one(status.show_hide);
    out["captureSelection"] = one(status.capture_selection);
    return out;
}

void set_shortcut_service(RegisterAccelerator service) {
    std::lock_guard lock(g_service_mutex);
    g_service = std::move(service);
}

std::variant<ShortcutRegistrationStatus, std::string> register_global_shortcuts() {
    return register_global_shortcuts(app_lifecycle::native_setup_gate());
}

std::variant<ShortcutRegistrationStatus, std::string> register_global_shortcuts(app_lifecycle::NativeSetupGate& gate) {
    // The service is copied before the gate is taken: the gate is the outermost lock.
    RegisterAccelerator service;
    {
        std::lock_guard lock(g_service_mutex);
        service = g_service;
    }
    {
        // Registering needs the shortcut service's thread, so the gate is only
        // held for the check: its holders never wait for that thread.
        auto hold = gate.enter();
        if (hold.closed()) return std::string(app_lifecycle::kNativeSetupClosedError);
    }

    ShortcutRegistrationStatus status{{kShowHideShortcut, false}, {kCaptureSelectionShortcut, false}};
    log()->info("[SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===");

    log()->info("[SHORTCUT] Attempting to register {}...", kShowHideShortcut);
    if (auto error = register_with_service(service, kShowHideShortcut)) {
        log()->error("[SHORTCUT] Failed to register {}: {}", kShowHideShortcut, *error);
        log()->error("[SHORTCUT] This could be due to permissions, conflicting shortcuts, or system restrictions");
    } else {
        status.show_hide.registered = true;
        log()->info("[SHORTCUT] Successfully registered {} (show/hide toggle)", kShowHideShortcut);
    }

    log()->info("[SHORTCUT] Attempting to register {} (selection capture)...", kCaptureSelectionShortcut);
    if (auto error = register_with_service(service, kCaptureSelectionShortcut)) {
        log()->error("[SHORTCUT] Failed to register {} (selection capture): {}", kCaptureSelectionShortcut, *error);
        log()->error(
            "[SHORTCUT] Selection capture is unavailable; this could be due to permissions, conflicting shortcuts, or "
            "system restrictions");
    } else {
        status.capture_selection.registered = true;
        log()->info("[SHORTCUT] Successfully registered {} (selection capture)", kCaptureSelectionShortcut);
    }

    if (!status.show_hide.registered || !status.capture_selection.registered) {
        log()->warn(
            "[SHORTCUT] Global shortcut registration completed with unavailable shortcuts: show_hide={}, "
            "capture_selection={}",
            status.show_hide.registered, status.capture_selection.registered);
    }
    log()->info("[SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===");
    return status;
}

framework::OrderedJson global_shortcut_bindings() {
    framework::OrderedJson out;
    out["open"] = kShowHideShortcut;
    out["captureSelection"] = kCaptureSelectionShortcut;
    return out;
}

}  // namespace snipdock::shortcuts
