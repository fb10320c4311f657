#pragma once
// The tray backend on the desktop's indicator library, loaded at run time so
// that the application starts (without a tray) where neither library exists.
// The icon image goes to a private file, since the library takes icons by
// name and directory only; the menu is a GtkMenu the library exports.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/outcome.hpp"
#include "src/tray.hpp"

namespace snipdock::tray_indicator {

// Tried in this order: the maintained library first, then the older one.
inline constexpr const char* kIndicatorLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

// The few functions of the library that the tray uses.
struct IndicatorApi {
    std::string library;  // the name it was loaded under
    void* (*create)(const char* id, const char* icon_name, int category, const char* icon_theme_path) = nullptr;
    void (*set_status)(void* indicator, int status) = nullptr;
    void (*set_menu)(void* indicator, void* menu) = nullptr;
    void (*set_title)(void* indicator, const char* title) = nullptr;
    void (*set_label)(void* indicator, const char* label, const char* guide) = nullptr;
};

// The first of `names` that loads and has every function. It stays loaded for
// the life of the process (the library registers types with GLib). The
// failure names each library and why it was not used.
framework::Outcome<std::shared_ptr<const IndicatorApi>> load_indicator(std::span<const char* const> names);

// Where the icon file lives: a directory of ours under $XDG_RUNTIME_DIR when
// that is set, else under the cache directory.
std::filesystem::path icon_directory(std::string_view identifier);
// Writes `png` as <dir>/snipdock-tray.png, the file 0600 and `dir` 0700 (also
// when it existed with wider rights). Throws std::runtime_error.
std::filesystem::path write_icon_file(const std::filesystem::path& dir, std::string_view png);
inline constexpr const char* kIconName = "snipdock-tray";
// The icon file where icon_directory says, for the indicator: the directory,
// or a failure naming the step and the kind of error, never a path.
framework::Outcome<std::filesystem::path> place_icon_file(std::string_view identifier, std::string_view png);

tray::TrayBackend backend();

}  // namespace snipdock::tray_indicator
