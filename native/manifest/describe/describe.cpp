// Build-time generator of the application description: reads the application
// configuration, the facilities' permission manifests and the capability
// files, resolves every grant, and writes C++ source that constructs the
// description from constants. Mistakes in the data (an unknown permission, a
// setting that does not exist, a wrong type) fail the build here, with the file
// and the name in the message, instead of surfacing at run time.

#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/asset-packer/cpp_literal.hpp"
#include "tools/asset-packer/generator_support.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using snipdock::tools::cpp_literal;
using snipdock::tools::Failure;
using snipdock::tools::read_bytes;

namespace {

Json load_json(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw Failure("cannot read " + file.string());
    try {
        return Json::parse(in);
    } catch (const Json::parse_error& e) {
        throw Failure(file.string() + ": " + e.what());
    }
}

const Json& member(const Json& obj, const std::string& key, const std::string& where) {
    if (!obj.is_object() || !obj.contains(key)) throw Failure(where + ": missing \"" + key + "\"");
    return obj.at(key);
}

std::string text(const Json& obj, const std::string& key, const std::string& where) {
    const Json& v = member(obj, key, where);
    if (!v.is_string()) throw Failure(where + ": \"" + key + "\" must be a text");
    return v.get<std::string>();
}

std::vector<std::string> texts(const Json& v, const std::string& where) {
    if (!v.is_array()) throw Failure(where + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) throw Failure(where + " must be a list of texts");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::string list_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_literal(items[i]);
    return out + "}";
}

// ---- permissions ----------------------------------------------------------

struct Permission {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<std::string> scope_allow;
    std::vector<std::string> scope_deny;
};

struct Manifest {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::string> default_set;
    std::map<std::string, Permission> permissions;
};

std::string permission_id(const std::string& command) {
    std::string id = command;
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

std::vector<std::string> scope_urls(const Json& list, const std::string& where) {
    std::vector<std::string> out;
    if (!list.is_array()) throw Failure(where + " must be a list of {\"url\": ...}");
    for (const auto& e : list) {
        std::string u = text(e, "url", where);
        if (u.empty()) throw Failure(where + ": empty URL pattern");
        out.push_back(u);
    }
    return out;
}

Manifest load_manifest(const fs::path& file) {
    Json j = load_json(file);
    const std::string where = file.filename().string();
    Manifest m;
    m.name = text(j, "name", where);
    m.commands = texts(member(j, "commands", where), where + " commands");
    m.default_set = texts(member(j, "default", where), where + " default");
    for (const auto& c : m.commands) {
        m.permissions["allow-" + permission_id(c)] = Permission{{c}, {}, {}, {}};
        m.permissions["deny-" + permission_id(c)] = Permission{{}, {c}, {}, {}};
    }
    if (j.contains("permissions")) {
        for (const auto& [id, p] : j.at("permissions").items()) {
            if (m.permissions.count(id)) throw Failure(where + ": permission " + id + " is defined twice");
            Permission perm;
            perm.allow = texts(member(p, "commands", where + " " + id), where + " " + id + " commands");
            for (const auto& c : perm.allow)
                if (std::find(m.commands.begin(), m.commands.end(), c) == m.commands.end())
                    throw Failure(where + ": permission " + id + " names the unknown command " + c);
            if (p.contains("scope")) {
                const Json& s = p.at("scope");
                if (s.contains("allow")) perm.scope_allow = scope_urls(s.at("allow"), where + " " + id);
                if (s.contains("deny")) perm.scope_deny = scope_urls(s.at("deny"), where + " " + id);
            }
            m.permissions[id] = std::move(perm);
        }
    }
    return m;
}

struct Resolved {
    std::vector<std::string> allow;  // commands
    std::vector<std::string> deny;
    std::vector<std::string> scope_allow;
    std::vector<std::string> scope_deny;
    std::string manifest;
};

class Resolver {
public:
    explicit Resolver(std::map<std::string, Manifest> manifests) : manifests_(std::move(manifests)) {}

    // Every (manifest, permission) an identifier stands for, default sets expanded.
    std::vector<std::pair<std::string, const Permission*>> expand(const std::string& qualified) const {
        std::vector<std::pair<std::string, const Permission*>> out;
        std::set<std::string> visiting;
        expand_into(qualified, out, visiting);
        return out;
    }

    const std::map<std::string, Manifest>& manifests() const { return manifests_; }

private:
    void expand_into(const std::string& qualified, std::vector<std::pair<std::string, const Permission*>>& out,
                     std::set<std::string>& visiting) const {
        auto colon = qualified.rfind(':');
        if (colon == std::string::npos) throw Failure("permission \"" + qualified + "\" names no manifest");
        std::string manifest = qualified.substr(0, colon), id = qualified.substr(colon + 1);
        auto m = manifests_.find(manifest);
        if (m == manifests_.end()) throw Failure("permission \"" + qualified + "\": no manifest named " + manifest);
        if (id == "default") {
            if (!visiting.insert(qualified).second) throw Failure("default set " + qualified + " includes itself");
            for (const auto& entry : m->second.default_set)
                expand_into(entry.find(':') == std::string::npos ? manifest + ":" + entry : entry, out, visiting);
            visiting.erase(qualified);
            return;
        }
        auto p = m->second.permissions.find(id);
        if (p == m->second.permissions.end())
            throw Failure("permission \"" + qualified + "\" does not exist in manifest " + manifest);
        out.emplace_back(manifest, &p->second);
    }

    std::map<std::string, Manifest> manifests_;
};

// The facility name as it appears in "plugin:<facility>|<command>".
std::string facility_of(const std::string& manifest) {
    return manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest;
}

struct GrantOut {
    std::string facility, command;
    std::vector<std::string> windows;
    bool local = true;
    std::size_t scope = 0;
    bool operator<(const GrantOut& o) const {
        return std::tie(facility, command, windows, local, scope) < std::tie(o.facility, o.command, o.windows, o.local, o.scope);
    }
};

struct ScopeOut {
    std::vector<std::string> allow, deny;
};

struct PermissionsOut {
    std::set<GrantOut> grants;
    std::set<GrantOut> denials;
    std::vector<ScopeOut> scopes;
    std::size_t permission_count = 0;
    std::size_t grant_entries = 0;
};

PermissionsOut resolve_capabilities(const Resolver& resolver, const std::vector<fs::path>& files) {
    PermissionsOut out;
    for (const auto& [name, m] : resolver.manifests()) out.permission_count += m.permissions.size();
    for (const auto& file : files) {
        Json cap = load_json(file);
        const std::string where = file.filename().string();
        std::vector<std::string> windows = texts(member(cap, "windows", where), where + " windows");
        if (windows.empty()) throw Failure(where + ": a capability must name at least one window");
        const Json& local = member(cap, "local", where);
        if (!local.is_boolean()) throw Failure(where + ": \"local\" must be true or false");
        for (const auto& entry : member(cap, "permissions", where)) {
            std::string id;
            ScopeOut inline_scope;
            bool scoped = false;
            if (entry.is_string()) {
                id = entry.get<std::string>();
            } else {
                id = text(entry, "identifier", where);
                if (entry.contains("allow")) {
                    inline_scope.allow = scope_urls(entry.at("allow"), where + " " + id);
                    scoped = true;
                }
                if (entry.contains("deny")) {
                    inline_scope.deny = scope_urls(entry.at("deny"), where + " " + id);
                    scoped = true;
                }
            }
            for (const auto& [manifest, perm] : resolver.expand(id)) {
                std::size_t scope_id = 0;
                if (scoped || !perm->scope_allow.empty() || !perm->scope_deny.empty()) {
                    ScopeOut s = inline_scope;
                    s.allow.insert(s.allow.end(), perm->scope_allow.begin(), perm->scope_allow.end());
                    s.deny.insert(s.deny.end(), perm->scope_deny.begin(), perm->scope_deny.end());
                    if (perm->allow.empty() && perm->deny.empty())
                        throw Failure(where + ": " + id + " carries a URL scope but no command to hold it");
                    out.scopes.push_back(std::move(s));
                    scope_id = out.scopes.size();
                }
                for (const auto& c : perm->allow) {
                    out.grants.insert(GrantOut{facility_of(manifest), c, windows, local.get<bool>(), scope_id});
                    ++out.grant_entries;
                }
                for (const auto& c : perm->deny)
                    out.denials.insert(GrantOut{facility_of(manifest), c, windows, local.get<bool>(), 0});
            }
        }
    }
    return out;
}

// ---- application settings -------------------------------------------------

enum class Kind { Text, Flag, Number, OptionalNumber };

const std::vector<std::pair<std::string, Kind>>& window_fields() {
    static const std::vector<std::pair<std::string, Kind>> fields = {
        {"label", Kind::Text}, {"create", Kind::Flag}, {"page", Kind::Text}, {"title", Kind::Text},
        {"width", Kind::Number}, {"height", Kind::Number}, {"min_width", Kind::OptionalNumber},
        {"min_height", Kind::OptionalNumber}, {"max_width", Kind::OptionalNumber},
        {"max_height", Kind::OptionalNumber}, {"x", Kind::OptionalNumber}, {"y", Kind::OptionalNumber},
        {"center", Kind::Flag}, {"visible", Kind::Flag}, {"focus", Kind::Flag}, {"focusable", Kind::Flag},
        {"decorations", Kind::Flag}, {"transparent", Kind::Flag}, {"shadow", Kind::Flag},
        {"resizable", Kind::Flag}, {"maximizable", Kind::Flag}, {"minimizable", Kind::Flag},
        {"closable", Kind::Flag}, {"always_on_top", Kind::Flag}, {"always_on_bottom", Kind::Flag},
        {"fullscreen", Kind::Flag}, {"maximized", Kind::Flag}, {"visible_on_all_workspaces", Kind::Flag},
        {"content_protected", Kind::Flag}, {"skip_taskbar", Kind::Flag}, {"incognito", Kind::Flag},
        {"zoom_hotkeys", Kind::Flag}, {"browser_extensions", Kind::Flag}, {"https_scheme", Kind::Flag},
        {"hidden_title", Kind::Flag}, {"accept_first_mouse", Kind::Flag}, {"input_accessory_view", Kind::Flag},
        {"drag_drop", Kind::Flag}, {"link_previews", Kind::Flag}, {"title_bar_style", Kind::Text},
    };
    return fields;
}

std::string number_literal(const Json& v) {
    std::ostringstream s;
    s.precision(17);
    s << v.get<double>();
    std::string t = s.str();
    if (t.find_first_of(".eE") == std::string::npos) t += ".0";
    return t;
}

void emit_window(std::ostream& out, const Json& w, const std::string& where) {
    for (const auto& [key, value] : w.items())
        if (std::none_of(window_fields().begin(), window_fields().end(), [&](const auto& f) { return f.first == key; }))
            throw Failure(where + ": unknown window setting \"" + key + "\"");
    out << "    {\n        WindowSettings w;\n";
    for (const auto& [key, kind] : window_fields()) {
        if (!w.contains(key)) continue;
        const Json& v = w.at(key);
        bool ok = (kind == Kind::Text && v.is_string()) || (kind == Kind::Flag && v.is_boolean()) ||
                  ((kind == Kind::Number || kind == Kind::OptionalNumber) && v.is_number());
        if (!ok) throw Failure(where + ": window setting \"" + key + "\" has the wrong type");
        out << "        w." << key << " = ";
        if (kind == Kind::Text) out << cpp_literal(v.get<std::string>());
        if (kind == Kind::Flag) out << (v.get<bool>() ? "true" : "false");
        if (kind == Kind::Number || kind == Kind::OptionalNumber) out << number_literal(v);
        out << ";\n";
    }
    out << "        d.windows.push_back(std::move(w));\n    }\n";
}

std::string policy_text(const Json& directives, const std::string& where) {
    std::string out;
    if (!directives.is_array() || directives.empty()) throw Failure(where + " must be a list of directives");
    for (const auto& d : directives) {
        auto words = texts(d, where);
        if (words.empty()) throw Failure(where + ": empty directive");
        for (const auto& word : words)
            if (word.empty() || word.find_first_of(" ;,\t\n") != std::string::npos)
                throw Failure(where + ": \"" + word + "\" is not a single policy word");
        if (!out.empty()) out += "; ";
        for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    }
    return out;
}

// The default window icon travels as the pixels themselves, so that nothing
// has to be decoded (or allocated) to put it on a window.
constexpr unsigned kIconSide = 32;

std::vector<unsigned char> icon_pixels(const fs::path& icon) {
    std::string png = read_bytes(icon);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw Failure(icon.string() + ": not a PNG image (" + image.message + ")");
    if (image.width != kIconSide || image.height != kIconSide) {
        std::string size = std::to_string(image.width) + " by " + std::to_string(image.height);
        png_image_free(&image);
        throw Failure(icon.string() + ": the default window icon must be 32 by 32 pixels, not " + size);
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        throw Failure(icon.string() + ": cannot decode (" + image.message + ")");
    return rgba;
}

void emit_icon(std::ostream& out, const std::vector<unsigned char>& rgba) {
    out << "alignas(8) const std::uint8_t kDefaultIconRgba[" << rgba.size() << "] = {";
    for (std::size_t i = 0; i < rgba.size(); ++i)
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(rgba[i]) << ",";
    out << "\n};\n";
}

void generate(const fs::path& application, const fs::path& permissions_dir, const std::vector<fs::path>& capabilities,
              const fs::path& icon, bool dev, const fs::path& output) {
    Json app = load_json(application);
    const std::string where = application.filename().string();

    std::map<std::string, Manifest> manifests;
    std::vector<fs::path> manifest_files;
    for (const auto& e : fs::directory_iterator(permissions_dir))
        if (e.path().extension() == ".json") manifest_files.push_back(e.path());
    std::sort(manifest_files.begin(), manifest_files.end());
    for (const auto& f : manifest_files) {
        Manifest m = load_manifest(f);
        std::string name = m.name;
        if (!manifests.emplace(name, std::move(m)).second) throw Failure("two manifests are named " + name);
    }
    Resolver resolver(std::move(manifests));
    // Every default set must resolve even when no capability uses it.
    for (const auto& [name, m] : resolver.manifests()) resolver.expand(name + ":default");
    PermissionsOut perms = resolve_capabilities(resolver, capabilities);

    const Json& pkg = member(app, "package", where);
    const Json& security = member(app, "security", where);
    const Json& build = member(app, "build", where);
    const Json& packaging = member(app, "packaging", where);
    const Json& facilities = member(app, "facilities", where);
    const Json& deep_link = member(facilities, "deep-link", where + " facilities");
    const Json& updater = member(facilities, "updater", where + " facilities");
    std::string marker = text(packaging, "bundle_marker", where + " packaging");
    const Json& modification = member(security, "policy_modification", where + " security");
    if (!modification.is_boolean()) throw Failure(where + ": \"policy_modification\" must be true or false");
    std::vector<unsigned char> icon_rgba = icon_pixels(icon);

    std::ostringstream out;
    out << "// Generated at build time from native/manifest by the description generator. Do not edit.\n"
        << "// " << resolver.manifests().size() << " permission manifests, " << perms.permission_count
        << " permissions, " << perms.grants.size() << " granted commands from " << perms.grant_entries
        << " grant entries, " << perms.scopes.size() << " URL scope(s).\n"
        << "#include <cstddef>\n#include <cstdint>\n#include <span>\n#include <utility>\n\n"
        << "#include \"manifest/context.hpp\"\n#include \"manifest/description.hpp\"\n\n"
        << "namespace snipdock::manifest {\nnamespace {\n\n";
    emit_icon(out, icon_rgba);
    out << "\n}  // namespace\n\n"
        << "// Packagers rewrite this record in place to say which package form the\n"
        << "// executable ships in; it therefore lives in a writable section of its own.\n"
        << "extern \"C\" {\n__attribute__((used, section(\".snipdock_bundle\"))) BundleMarker snipdock_bundle_marker = {"
        << cpp_literal(marker) << ", " << marker.size() << "};\n}\n\n"
        << "framework::Icon default_window_icon() {\n"
        << "    return {" << kIconSide << ", " << kIconSide << ", std::span<const std::uint8_t>(kDefaultIconRgba)};\n}\n\n"
        << "Description generated_description() {\n    Description d;\n"
        << "    d.development_build = " << (dev ? "true" : "false") << ";\n"
        << "    d.identifier = " << cpp_literal(text(app, "identifier", where)) << ";\n"
        << "    d.package.product_name = " << cpp_literal(text(pkg, "product_name", where)) << ";\n"
        << "    d.package.version_text = " << cpp_literal(text(pkg, "version", where)) << ";\n"
        << "    d.package.description = " << cpp_literal(text(pkg, "description", where)) << ";\n"
        << "    d.package.short_name = " << cpp_literal(text(pkg, "short_name", where)) << ";\n"
        << "    d.package.authors = " << cpp_literal(text(pkg, "authors", where)) << ";\n";
    const Json& windows = member(app, "windows", where);
    if (!windows.is_array()) throw Failure(where + ": \"windows\" must be a list");
    for (const auto& w : windows) emit_window(out, w, where + " window");
    out << "    d.security.release_policy = parse_security_policy("
        << cpp_literal(policy_text(member(security, "release_policy", where), where + " release_policy")) << ");\n"
        << "    d.security.development_policy = parse_security_policy("
        << cpp_literal(policy_text(member(security, "development_policy", where), where + " development_policy"))
        << ");\n"
        << "    d.security.policy_modification = " << (modification.get<bool>() ? "true" : "false") << ";\n"
        << "    d.build.dev_server_url = parse_url(" << cpp_literal(text(build, "dev_server_url", where)) << ");\n"
        << "    d.build.frontend_dir = " << cpp_literal(text(build, "frontend_dir", where)) << ";\n"
        << "    d.icons = " << list_literal(texts(member(packaging, "icons", where), where + " icons")) << ";\n"
        << "    d.deep_link_schemes = "
        << list_literal(texts(member(deep_link, "schemes", where), where + " deep-link schemes")) << ";\n";
    for (const auto& e : texts(member(updater, "endpoints", where), where + " updater endpoints"))
        out << "    d.updater.endpoints.push_back(parse_url(" << cpp_literal(e) << "));\n";
    out << "    d.updater.signing_key = " << cpp_literal(text(updater, "signing_key", where)) << ";\n"
        << "    d.updater.windows_install_mode = " << cpp_literal(text(updater, "windows_install_mode", where))
        << ";\n"
        << "    d.package.version = parse_semantic_version(d.package.version_text);\n";
    out << "    d.permissions.scopes = {\n";
    for (const auto& s : perms.scopes)
        out << "        UrlScope{" << list_literal(s.allow) << ", " << list_literal(s.deny) << "},\n";
    out << "    };\n    d.permissions.grants = {\n";
    for (const auto& g : perms.grants)
        out << "        {" << cpp_literal(g.facility) << ", " << cpp_literal(g.command) << ", " << list_literal(g.windows)
            << ", " << (g.local ? "true" : "false") << ", " << g.scope << "},\n";
    out << "    };\n    d.permissions.denials = {\n";
    for (const auto& g : perms.denials)
        out << "        {" << cpp_literal(g.facility) << ", " << cpp_literal(g.command) << ", " << list_literal(g.windows)
            << "},\n";
    out << "    };\n    return d;\n}\n\n}  // namespace snipdock::manifest\n";

    snipdock::tools::write_output(output, out.str());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path application, permissions, icon, output;
    std::vector<fs::path> capabilities;
    bool dev = false;
    return snipdock::tools::run_generator(
        "describe", argc, argv,
        {{"--application", [&](const std::string& v) { application = v; }},
         {"--permissions", [&](const std::string& v) { permissions = v; }},
         {"--capability", [&](const std::string& v) { capabilities.emplace_back(v); }},
         {"--icon", [&](const std::string& v) { icon = v; }},
         {"--output", [&](const std::string& v) { output = v; }}},
        {{"--development", [&] { dev = true; }}},
        [&] {
            if (application.empty() || permissions.empty() || icon.empty() || output.empty() || capabilities.empty())
                throw Failure(
                    "usage: describe --application FILE --permissions DIR --capability FILE... --icon PNG "
                    "[--development] --output FILE");
            generate(application, permissions, capabilities, icon, dev, output);
        });
}
