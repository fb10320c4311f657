#pragma once
// Start at login ("plugin:autostart|..."), no arguments:
//   is_enabled -> whether the login entry exists and is not hidden
//   enable     -> writes the entry (null)
//   disable    -> removes the entry (null)
// The entry is an XDG autostart desktop entry, <config home>/autostart/<name>.desktop,
// whose command line is this program plus the configured extra arguments: the
// AppImage it runs from (its mount is gone once it exits), else the executable.
// An entry marked Hidden=true counts as off, as the autostart rules say.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.hpp"

namespace snipdock::plugins::autostart {

// One argument as the Exec key needs it: bare when it holds no reserved
// character, else in double quotes with `"`, `` ` ``, `$` and `\` escaped;
// `%` is always doubled (field codes). Not yet escaped for the key file.
std::string quote_exec_argument(std::string_view arg);

// The Exec value as written in the file: the quoted arguments joined by
// blanks, then escaped as a key-file string (so "\" is written "\\").
std::string exec_value(const std::vector<std::string>& argv);

// The complete desktop entry that starts `argv` at login under `name`.
std::string desktop_entry(std::string_view name, const std::vector<std::string>& argv);

// Whether the entry text turns autostart on: false when Hidden is true.
// Throws std::runtime_error naming `file` and the problem when the text is not
// a desktop entry or Hidden is not a boolean.
bool entry_enables(std::string_view text, const std::filesystem::path& file);

struct Options {
    std::vector<std::string> extra_args;         // e.g. {"--snipdock-autostart"}
    std::optional<std::string> name;             // default: the product name
    std::optional<std::string> executable;       // default: $APPIMAGE under its AppImage, else /proc/self/exe
    std::optional<std::filesystem::path> directory;  // default: <config home>/autostart
};

std::shared_ptr<framework::Plugin> make_plugin(Options options);

}  // namespace snipdock::plugins::autostart
