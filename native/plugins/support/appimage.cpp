/*
 * Decides whether the running process is an AppImage's own program by comparing three paths: the
 * image, its mount point and the executable. The overload for this process gathers them from the
 * environment and /proc/self/exe and passes them to the overload that judges, which reads no
 * variables itself. Any doubt is answered with nothing rather than an error.
 */
#include "plugins/support/appimage.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace snipdock::plugins::support {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> resolved(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    fs::path path(*text);
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// By whole components: /tmp/.mount_ab is no parent of /tmp/.mount_abc/usr/bin/x.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
    // The walk stops at the first differing component: /tmp/m against /tmp/m/usr/bin/x uses up
    // outer while usr is left of inner, so it is inside. Equal paths leave nothing of inner and
    // are refused.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end() && i != inner.end();
}

}  // namespace

std::optional<fs::path> running_appimage(const LaunchFacts& facts) {
    if (facts.bundle_type != "appimage") return std::nullopt;
    const auto image = resolved(facts.appimage);
    const auto mount = resolved(facts.appdir);
    const auto self = resolved(facts.executable.string());
    if (!image || !mount || !self) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*image, ec) || !fs::is_directory(*mount, ec)) return std::nullopt;
    if (!strictly_inside(*self, *mount)) return std::nullopt;
    // The path goes out as APPIMAGE spells it, not resolved, so a link named there stays a link
    // for the caller.
    return fs::path(*facts.appimage);
}

std::optional<fs::path> running_appimage(const std::optional<std::string>& bundle_type) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return running_appimage(LaunchFacts{env("APPIMAGE"), env("APPDIR"), self, bundle_type});
}

}  // namespace snipdock::plugins::support
