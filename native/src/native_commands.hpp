#pragma once
// The application's own IPC commands: one invoke handler that matches the
// command name, reads the arguments, runs the body and answers once.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/outcome.hpp"

namespace snipdock::native_commands {

// The invoke handler registered with the application; false for an unknown name.
bool handle_invocation(framework::Invocation& inv);

// The names it answers, in the order of the command table.
const std::vector<std::string>& command_names();

inline constexpr const char* kOpenAuthSessionError = "ASWebAuthenticationSession is only available on macOS";
inline constexpr const char* kAppleSignInError = "Native Apple Sign In is only available on macOS";
inline constexpr const char* kMacosDiagnosticsError = "macOS install diagnostics are only available on macOS";

// save_png_image_file's checks and write, apart from the dialog.
inline constexpr const char* kNotPngError = "Image data is not a PNG";
inline constexpr const char* kNotLocalPathError = "Save path is not a local filesystem path";
inline constexpr const char* kNotPngExtensionError = "Save path must use a .png extension";
bool has_png_signature(const std::vector<std::uint8_t>& bytes);
// The dialog answers a path or a URL: a file URL without host (or with host
// "localhost") becomes its path; any other URL is refused.
framework::Outcome<std::filesystem::path> local_save_path(const std::string& answer);
bool has_png_extension(const std::filesystem::path& path);
// Writes a temporary file beside `path` and renames it over `path`, so an
// existing file is either replaced whole or left as it was.
framework::Outcome<void> write_png_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace snipdock::native_commands
