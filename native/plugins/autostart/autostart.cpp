/*
 * Turns start at login on and off by writing, removing and reading one desktop entry file. On
 * enable, program picks the command, exec_value encodes it with the extra arguments in two layers,
 * and desktop_entry wraps the result in the file text; is_enabled gives the text it finds to
 * entry_enables. setup has to run before handle, because it fills in the default name and the
 * bundle type that entry_file and program use.
 */
#include "plugins/autostart/autostart.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "framework/application.hpp"
#include "plugins/support/appimage.hpp"
#include "plugins/support/files.hpp"

namespace snipdock::plugins::autostart {

namespace fs = std::filesystem;

// Doubles the percent signs first, then decides on quotes: 100% becomes 100%% and stays bare,
// while a $b becomes "a \$b". An empty argument gives a pair of quotes, so it is not lost from the
// command line.
std::string quote_exec_argument(std::string_view arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string doubled;
    for (char c : arg) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    bool needs_quotes = doubled.empty() || doubled.find_first_of(reserved) != std::string::npos;
    if (!needs_quotes) return doubled;
    std::string out = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string exec_value(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += quote_exec_argument(a);
    }
    // The key file's own string escapes come on top of the quoting.
    std::string out;
    // A reader undoes the two layers in reverse, key file first, so the quoting's own backslashes
    // are doubled here: "a \$b" is written "a \\$b".
    for (char c : line) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string desktop_entry(std::string_view name, const std::vector<std::string>& argv) {
    std::string safe_name;
    // A line break would end the value and let the rest of the name be read as a line of its own.
    for (char c : name) safe_name += (c == '\n' || c == '\r') ? ' ' : c;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + safe_name + "\n"
           "Comment=" + safe_name + " startup script\n"
           "Exec=" + exec_value(argv) + "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}

bool entry_enables(std::string_view text, const fs::path& file) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    // Problems are collected as text instead of thrown at once, so that the error and the key file
    // are freed first; the message is copied before its GError goes.
    std::string problem;
    bool enabled = true;
    if (!g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
        problem = error->message;
    } else if (!g_key_file_has_group(keys, "Desktop Entry")) {
        problem = "it has no [Desktop Entry] group";
    } else if (g_key_file_has_key(keys, "Desktop Entry", "Hidden", nullptr)) {
        gboolean hidden = g_key_file_get_boolean(keys, "Desktop Entry", "Hidden", &error);
        // A failed read also returns false, so error has to be checked before hidden is used.
        if (error) problem = std::string("Hidden is not true or false (") + error->message + ")";
        else enabled = !hidden;
    }
    g_clear_error(&error);
    g_key_file_free(keys);
    if (!problem.empty())
        throw std::runtime_error("Autostart entry " + file.string() + " is not a valid desktop entry: " + problem);
    return enabled;
}

namespace {

std::string self_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("Cannot find this program's path: " + ec.message());
    return p.string();
}

class AutostartPlugin final : public framework::Plugin {
public:
    explicit AutostartPlugin(Options options) : options_(std::move(options)) {}

    std::string name() const override { return "autostart"; }

    void setup(framework::App& app) override {
        if (!options_.name) options_.name = app.context().package.product_name;
        bundle_type_ = app.context().bundle_type;
    }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        // Other names return false with no reply. From here on the result is true, also when the
        // command fails, as the rejection is its reply.
        if (command != "is_enabled" && command != "enable" && command != "disable") return false;
        try {
            const fs::path file = entry_file();
            if (command == "is_enabled") {
                auto text = support::read_file_if_exists(file);
                // No file means off, but a file that is not a valid entry makes entry_enables
                // throw, so the caller gets a rejection and not false.
                inv.responder.resolve(text ? entry_enables(*text, file) : false);
            } else if (command == "enable") {
                // The command line is worked out before anything is written, so failing to find
                // the program leaves the disk as it was.
                std::vector<std::string> argv{program()};
                argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
                support::ensure_dir(file.parent_path(), 0700, false);
                support::write_file_durably(file, desktop_entry(*options_.name, argv), 0644);
                spdlog::info("[AUTOSTART] Enabled login entry {}", file.string());
                inv.responder.resolve_null();
            } else {
                // An entry that is already gone counts as removed, so disabling twice succeeds.
                if (::unlink(file.c_str()) != 0 && errno != ENOENT)
                    throw std::runtime_error("Cannot remove autostart entry " + file.string() + ": " +
                                             std::strerror(errno));
                spdlog::info("[AUTOSTART] Disabled login entry {}", file.string());
                inv.responder.resolve_null();
            }
        } catch (const std::exception& e) {
            spdlog::warn("[AUTOSTART] {} failed: {}", inv.command, e.what());
            inv.responder.reject(e.what());
        }
        return true;
    }

private:
    std::string program() const {
        if (options_.executable) return *options_.executable;
        if (auto image = support::running_appimage(bundle_type_)) return image->string();
        return self_executable();
    }

    fs::path entry_file() const {
        // Throwing here stops all three commands before they touch a file; an empty name would
        // otherwise give a file called ".desktop".
        if (!options_.name || options_.name->empty()) throw std::runtime_error("The autostart entry has no name");
        fs::path dir = options_.directory ? *options_.directory : support::user_config_home() / "autostart";
        return dir / (*options_.name + ".desktop");
    }

    Options options_;
    std::optional<std::string> bundle_type_;
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin(Options options) {
    return std::make_shared<AutostartPlugin>(std::move(options));
}

}  // namespace snipdock::plugins::autostart
