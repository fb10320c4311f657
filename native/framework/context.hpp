#pragma once
// The application description handed to the builder: read-only once built.

#include <memory>
#include <optional>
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
    bool focus = true;
    std::string url = "/";  // path under app://localhost
};

struct Context {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::shared_ptr<const AssetProvider> assets;
    std::shared_ptr<const PermissionAuthority> permissions;
    // PNG bytes of the default window icon; empty for none.
    std::vector<unsigned char> default_icon_png;
    // Settings of single facilities by facility name, e.g. "deep-link":
    // {"schemes": [...]}, "updater": {"endpoints": [...], "signing_key", ...}.
    Json plugins = Json::object();
};

}  // namespace snipdock::framework
