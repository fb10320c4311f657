#pragma once
// The application description handed to the builder: read-only once built.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/json.hpp"
#include "framework/permissions.hpp"

namespace snipdock::framework {

struct PackageInfo {
    std::string product_name;   // "SnipDock"
    std::string version;        // "0.4.9"
    std::string identifier;     // "dev.snipdock.app"
};

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool visible = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool center = false;
    // Whether the window takes the input focus when it is first shown.
    bool focus = true;
    // Whether it can have the input focus at all.
    bool focusable = true;
    // A drop shadow behind the window. On X11 a borderless window's shadow is
    // drawn by the compositor, if one runs, by its own rules: the setting is
    // kept for the platforms where the window itself asks for one.
    bool shadow = true;
    // What the window manager may offer the user besides moving the window.
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string url = "/";  // path under app://localhost
};

// An image the context borrows: the pixels stay where the build put them
// (read-only data) for the life of the program.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // width x height x 4 bytes, rows from the top
};

struct Context {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::shared_ptr<const AssetProvider> assets;
    std::shared_ptr<const PermissionAuthority> permissions;
    // Set on every window when it is created and handed out by the app facility.
    std::optional<Icon> default_window_icon;
    // The package form the executable was built for ("deb", "appimage", ...),
    // nothing when it does not say.
    std::optional<std::string> bundle_type;
    // Settings of single facilities by facility name, e.g. "deep-link":
    // {"schemes": [...]}, "updater": {"endpoints": [...], "signing_key", ...}.
    Json plugins = Json::object();
};

}  // namespace snipdock::framework
