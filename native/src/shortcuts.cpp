#include "src/shortcuts.hpp"

#include "framework/application.hpp"
#include "src/app_lifecycle.hpp"
#include "src/log_target.hpp"

namespace snipdock::shortcuts {

namespace {
auto log() { return logging::target("snipdock_lib::shortcuts"); }

framework::Outcome<void> register_with_service(const ShortcutService* service, const std::string& accelerator) {
    if (!service || !service->register_accelerator) return framework::Failure{kServiceUnavailableError};
    try {
        return service->register_accelerator(accelerator);
    } catch (const std::exception& e) {
        return framework::Failure{e.what()};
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

framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(framework::App& app) {
    // The service is looked up before the gate is taken: the gate is the outermost lock.
    auto service = app.try_state<ShortcutService>();
    return register_global_shortcuts(service.get(), *app.state<app_lifecycle::NativeSetupGate>());
}

framework::Outcome<ShortcutRegistrationStatus> register_global_shortcuts(const ShortcutService* service,
                                                                         app_lifecycle::NativeSetupGate& gate) {
    {
        // Registering needs the shortcut service's thread, so the gate is only
        // held for the check: its holders never wait for that thread.
        auto hold = gate.enter();
        if (hold.closed()) return framework::Failure{app_lifecycle::kNativeSetupClosedError};
    }

    ShortcutRegistrationStatus status{{kShowHideShortcut, false}, {kCaptureSelectionShortcut, false}};
    log()->info("[SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===");

    log()->info("[SHORTCUT] Attempting to register {}...", kShowHideShortcut);
    if (auto registered = register_with_service(service, kShowHideShortcut); !registered.ok()) {
        log()->error("[SHORTCUT] Failed to register {}: {}", kShowHideShortcut, registered.error());
        log()->error("[SHORTCUT] This could be due to permissions, conflicting shortcuts, or system restrictions");
    } else {
        status.show_hide.registered = true;
        log()->info("[SHORTCUT] Successfully registered {} (show/hide toggle)", kShowHideShortcut);
    }

    log()->info("[SHORTCUT] Attempting to register {} (selection capture)...", kCaptureSelectionShortcut);
    if (auto registered = register_with_service(service, kCaptureSelectionShortcut); !registered.ok()) {
        log()->error("[SHORTCUT] Failed to register {} (selection capture): {}", kCaptureSelectionShortcut,
                     registered.error());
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
