#pragma once
// The application description handed to the builder: read-only once built.

#include <algorithm>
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
    std::string product_name;   // what users see, e.g. in titles and logs
    std::string version;        // "1.2.3"
    std::string identifier;     // reverse domain name; names the webview's storage
};

// The names the page knows the framework by. Every page global the framework
// defines is "__<prefix>_<ROLE>__": INTERNALS (the bridge: invoke, invokeRaw,
// listen, dispatch, platform), DESKTOP (true: a desktop shell runs the page),
// OS_PLATFORM, and TAKE_BINARY (binary replies, see binary_reply.hpp). The
// application's page reads them by name, so the application picks the prefix.
struct BridgeNames {
    // Upper-case letters, digits and underscores, a letter first.
    std::string global_prefix;

    std::string internals() const { return global("INTERNALS"); }
    std::string desktop_marker() const { return global("DESKTOP"); }
    std::string os_platform() const { return global("OS_PLATFORM"); }
    std::string take_binary() const { return global("TAKE_BINARY"); }

    // Why the prefix cannot name page globals; nothing when it can.
    std::optional<std::string> problem() const {
        if (global_prefix.empty()) return "the application gives no prefix for its page globals";
        auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
        auto word = [&](char c) { return upper(c) || (c >= '0' && c <= '9') || c == '_'; };
        if (upper(global_prefix.front()) && std::all_of(global_prefix.begin(), global_prefix.end(), word))
            return std::nullopt;
        return "the prefix of the page globals must be upper-case letters, digits and underscores, beginning with "
               "a letter: \"" + global_prefix + "\"";
    }

private:
    std::string global(const char* role) const { return "__" + global_prefix + "_" + role + "__"; }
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
    BridgeNames bridge;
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
