#pragma once
// Whether this process is the program of an AppImage. The AppImage runtime
// mounts the image, exports the mount point as APPDIR and the image's own path
// as APPIMAGE, and starts the program inside the mount; the programs that one
// starts inherit both variables, so APPIMAGE alone says nothing about us. Only
// an executable built for the AppImage that runs from inside APPDIR is the
// image's program.

#include <filesystem>
#include <optional>
#include <string>

namespace snipdock::plugins::support {

struct LaunchFacts {
    std::optional<std::string> appimage;  // $APPIMAGE
    std::optional<std::string> appdir;    // $APPDIR
    std::filesystem::path executable;     // what /proc/self/exe names
    std::optional<std::string> bundle_type;  // the package form this executable was built for
};

// APPIMAGE, as the environment names it, when `facts` show the program of
// that AppImage; nothing otherwise (started plainly, by a program an AppImage
// started, or from an image that is not a file).
std::optional<std::filesystem::path> running_appimage(const LaunchFacts& facts);

// The same for this process.
std::optional<std::filesystem::path> running_appimage(const std::optional<std::string>& bundle_type);

}  // namespace snipdock::plugins::support
