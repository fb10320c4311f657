/*
 * Turns window geometry and flags into JSON text and back, and hooks that into the application's
 * life as a plugin. At setup the file is parsed into known_, and each existing window whose label
 * has an entry there is restored from it. A save starts from known_, overwrites the entries of the
 * windows that exist now, writes the file, and only then adopts the result as the new known_. The
 * same save runs on the exit event and through save_window_state(), which finds the plugin by its
 * name.
 */
#include "plugins/window-state/window_state.hpp"

#include <spdlog/spdlog.h>

#include "framework/application.hpp"
#include "framework/json.hpp"
#include "framework/window.hpp"
#include "plugins/support/files.hpp"

namespace snipdock::plugins::window_state {

namespace fs = std::filesystem;
using framework::Json;

namespace {

// 65536. Positions may lie between minus and plus this value, sizes between 1 and this value.
constexpr int kMaxCoordinate = 1 << 16;

// The range is checked in 64 bits before narrowing, so 4294967297 is refused instead of wrapping
// to 1. A number written with a fraction, such as 800.0, is not an integer here and is refused
// too.
std::optional<int> int_member(const Json& entry, const char* key, int min, int max) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
    auto v = it->get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return static_cast<int>(v);
}

std::optional<bool> bool_member(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// A widget has no GdkWindow until it is realized; such a window counts as not full screen.
bool is_fullscreen(const framework::Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

}  // namespace

fs::path default_state_file(std::string_view identifier) {
    return support::user_config_dir(identifier) / "window-state.json";
}

SavedWindows parse_state(std::string_view text, std::string* problem) {
    SavedWindows out;
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value, which the next check handles.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        if (problem) *problem = doc.is_discarded() ? "not valid JSON" : "not a JSON object";
        return out;
    }
    for (const auto& [label, entry] : doc.items()) {
        if (!entry.is_object()) continue;
        auto x = int_member(entry, "x", -kMaxCoordinate, kMaxCoordinate);
        auto y = int_member(entry, "y", -kMaxCoordinate, kMaxCoordinate);
        auto w = int_member(entry, "width", 1, kMaxCoordinate);
        auto h = int_member(entry, "height", 1, kMaxCoordinate);
        auto maximized = bool_member(entry, "maximized");
        auto decorated = bool_member(entry, "decorated");
        auto fullscreen = bool_member(entry, "fullscreen");
        // An entry is taken whole or not at all: one with "width": 0 is dropped even if its other
        // six members are good, while its neighbours are kept.
        if (!x || !y || !w || !h || !maximized || !decorated || !fullscreen) continue;
        out[label] = SavedWindow{*x, *y, *w, *h, *maximized, *decorated, *fullscreen};
    }
    return out;
}

std::string serialize_state(const SavedWindows& windows) {
    // Made an object explicitly, so an empty map is written as {} and not as null, which
    // parse_state would refuse.
    Json doc = Json::object();
    for (const auto& [label, s] : windows) {
        doc[label] = {{"x", s.x},
                      {"y", s.y},
                      {"width", s.width},
                      {"height", s.height},
                      {"maximized", s.maximized},
                      {"decorated", s.decorated},
                      {"fullscreen", s.fullscreen}};
    }
    return doc.dump(2) + "\n";
}

SavedWindow capture(const framework::Window& window, const std::optional<SavedWindow>& previous) {
    SavedWindow s;
    // Without a geometry the four numbers stay 0 unless `previous` fills them in below, and
    // parse_state leaves out an entry whose width is 0.
    if (auto g = window.geometry()) {
        s.x = g->x;
        s.y = g->y;
        s.width = g->width;
        s.height = g->height;
    }
    s.maximized = window.is_maximized();
    s.fullscreen = is_fullscreen(window);
    s.decorated = gtk_window_get_decorated(window.gtk_window());
    // A maximized or full-screen size is not the size to come back to.
    if ((s.maximized || s.fullscreen) && previous) {
        // A window last saved at 800x600 and now maximized to 1920x1080 is recorded as 800x600
        // with maximized set. With no previous entry, the current numbers are all there is and
        // they stay.
        s.x = previous->x;
        s.y = previous->y;
        s.width = previous->width;
        s.height = previous->height;
    }
    return s;
}

void restore(framework::Window& window, const SavedWindow& saved) {
    GtkWindow* gtk = window.gtk_window();
    // The normal geometry is set before maximizing or going full screen, so the window has it to
    // return to. Both flags are applied in either direction, so the saved value overrides the
    // state the window was created with.
    window.set_geometry({saved.x, saved.y, saved.width, saved.height});
    gtk_window_set_decorated(gtk, saved.decorated);
    if (saved.maximized) gtk_window_maximize(gtk);
    else gtk_window_unmaximize(gtk);
    if (saved.fullscreen) gtk_window_fullscreen(gtk);
    else gtk_window_unfullscreen(gtk);
}

namespace {

class WindowStatePlugin final : public framework::Plugin {
public:
    explicit WindowStatePlugin(std::optional<fs::path> file) : file_(std::move(file)) {}

    std::string name() const override { return "window-state"; }

    void setup(framework::App& app) override {
        try {
            // The default path needs the application's identifier, which is at hand only from here
            // on. It is stored in file_ because save() uses the same path later.
            if (!file_) file_ = default_state_file(app.context().package.identifier);
            auto text = support::read_file_if_exists(*file_);
            // No file, as on a first start, is not an error: known_ stays empty and the windows
            // keep the state they were created with.
            if (!text) return;
            std::string problem;
            known_ = parse_state(*text, &problem);
            if (!problem.empty()) spdlog::warn("[WINDOW_STATE] Ignoring {}: {}", file_->string(), problem);
        } catch (const std::exception& e) {
            // If only the reading failed, file_ is already set and a later save can still write
            // it; if finding the path failed, file_ stays empty and save() reports that.
            spdlog::warn("[WINDOW_STATE] Cannot read the saved window state: {}", e.what());
            return;
        }
        for (auto* window : app.windows_for_events()) {
            auto it = known_.find(window->label());
            if (it != known_.end()) restore(*window, it->second);
        }
    }

    bool handle(const std::string&, framework::Invocation&) override { return false; }

    void on_run_event(framework::App& app, const framework::RunEvent& event) override {
        if (!std::holds_alternative<framework::Exit>(event)) return;
        if (auto saved = save(app); !saved.ok()) {
            spdlog::warn("[WINDOW_STATE] Failed to save window state on exit: {}", saved.error());
        }
    }

    framework::Outcome<void> save(framework::App& app) {
        if (!file_) return framework::Failure{"The window-state file is not known yet"};
        // Working on a copy keeps the entries of windows that do not exist at the moment; starting
        // from an empty map would forget them.
        SavedWindows next = known_;
        for (auto* window : app.windows_for_events()) {
            // The previous geometry comes from what was last loaded or saved; a label seen for the
            // first time has none.
            auto it = known_.find(window->label());
            next[window->label()] =
                capture(*window, it == known_.end() ? std::nullopt : std::optional<SavedWindow>(it->second));
        }
        // Both modes give access to the owner alone. The text is built inside the try as well, so
        // an exception from serializing also becomes a Failure.
        try {
            support::ensure_dir(file_->parent_path(), 0700, false);
            support::write_file_durably(*file_, serialize_state(next), 0600);
        } catch (const std::exception& e) {
            return framework::Failure{e.what()};
        }
        // Reached only after the write succeeded, so after a failed save known_ still holds what
        // was last loaded or written.
        known_ = std::move(next);
        return framework::success();
    }

private:
    std::optional<fs::path> file_;
    SavedWindows known_;  // main thread only
};

}  // namespace

framework::Outcome<void> save_window_state(framework::App& app) {
    // The cast gives null both when no plugin has this name and when the one found is of another
    // type, so the two cases share one error.
    auto* plugin = dynamic_cast<WindowStatePlugin*>(app.plugin("window-state"));
    if (!plugin) return framework::Failure{"The window-state facility is not registered"};
    return plugin->save(app);
}

std::shared_ptr<framework::Plugin> make_plugin(std::optional<fs::path> file) {
    return std::make_shared<WindowStatePlugin>(std::move(file));
}

}  // namespace snipdock::plugins::window_state
