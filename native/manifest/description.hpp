#pragma once
// The application description as the executable carries it: everything the
// build fixed about the package, its window, its security policy and its
// facilities. Built once at start-up from generated constants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/permission_table.hpp"

namespace snipdock::manifest {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};
// Throws std::invalid_argument with a readable reason.
SemanticVersion parse_semantic_version(std::string_view text);

// An absolute URL split into the parts the facilities need.
struct Url {
    std::string text;
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // from the first "/" after the authority, query and fragment included
};
// Throws std::invalid_argument with a readable reason.
Url parse_url(std::string_view text);

struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

// A content security policy as an ordered list of directives.
struct SecurityPolicy {
    std::vector<PolicyDirective> directives;

    const PolicyDirective* find(std::string_view name) const;
    PolicyDirective& get_or_add(std::string_view name);
    // "name src src; name src" in directive order.
    std::string text() const;
};
// Splits "name src src; name src" into directives. Throws std::invalid_argument
// on an empty directive name or a repeated directive.
SecurityPolicy parse_security_policy(std::string_view text);

struct WindowSettings {
    std::string label;
    bool create = true;
    std::string page;  // application asset the window loads
    std::string title;
    double width = 0;
    double height = 0;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool fullscreen = false;
    bool maximized = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool https_scheme = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool input_accessory_view = false;
    bool drag_drop = true;
    bool link_previews = true;
    std::string title_bar_style;  // "visible"
};

struct PackageSettings {
    std::string product_name;
    std::string version_text;
    SemanticVersion version;
    std::string description;
    std::string short_name;
    std::string authors;
};

struct SecuritySettings {
    SecurityPolicy release_policy;
    SecurityPolicy development_policy;
    // Whether the serving side may add hashes and nonces to every directive.
    bool policy_modification = true;
};

struct BuildSettings {
    Url dev_server_url;
    std::string frontend_dir;  // relative to the manifest directory
};

struct UpdaterSettings {
    std::vector<Url> endpoints;
    std::string signing_key;  // Base64 of a minisign public-key text
    std::string windows_install_mode;
};

struct Description {
    std::string identifier;
    PackageSettings package;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    BuildSettings build;
    std::vector<std::string> icons;  // packaging icon files, in order
    std::vector<std::string> deep_link_schemes;
    UpdaterSettings updater;
    PermissionTable::Data permissions;
    bool development_build = false;
};

// The description this build carries; throws when one of its constants does
// not parse. Defined in generated code.
Description generated_description();

// The policy the serving side starts from in this build.
const SecurityPolicy& active_policy(const Description& description);

}  // namespace snipdock::manifest
