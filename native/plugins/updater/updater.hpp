#pragma once
// The application updater ("plugin:updater|..."):
//   check                          -> null when no strictly newer release is published, else
//                                     {"version", "currentVersion", "notes", "date"}
//   download_and_install {version} -> null once the release a check of this process offered
//                                     under `version` has replaced the program file
// The manifest address and the key every artifact must be signed with come
// from the application context's "updater" settings. Installing replaces the
// AppImage this program runs from (support::running_appimage); a program not
// run from one is updated by the system's package manager, and both commands
// say so (kPackageManaged) without touching the network.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/plugin.hpp"
#include "plugins/updater/transfer.hpp"

namespace snipdock::plugins::updater {

inline constexpr const char* kPackageManaged =
    "SnipDock was not started from its AppImage: updates come from the system's package manager";

struct Options {
    // Empty: from the application context.
    std::string endpoint;
    std::string public_key_base64;
    std::string current_version;
    Trust trust;
    // The single-file image to replace; default: the AppImage this program runs from.
    std::function<std::optional<std::filesystem::path>()> image_path;
    TransferLimits limits;
};

// For test executables only: trust `public_key_base64` instead of the
// built-in key, and `ca_file` for HTTPS, in every updater made afterwards;
// a non-empty `endpoint` replaces the built-in manifest address.
void trust_for_tests(std::string public_key_base64, std::filesystem::path ca_file, std::string endpoint = {});

std::shared_ptr<framework::Plugin> make_plugin(Options options = {});

}  // namespace snipdock::plugins::updater
