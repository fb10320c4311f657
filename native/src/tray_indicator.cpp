/*
 * Shows the tray through an indicator library looked up at run time, with GTK supplying the menu.
 * backend() hands out an IndicatorBuilder whose steps run in the order items, menu, image, icon;
 * the earlier ones leave their results in members and create_icon joins them. That last step also
 * binds the library's functions and writes the image to disk, because the indicator is given a
 * directory and an icon name, not bytes. The returned IndicatorIcon holds its own references, so
 * the tray outlives the builder.
 */
#include "src/tray_indicator.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <system_error>
#include <vector>

#include "framework/application.hpp"
#include "plugins/support/files.hpp"

namespace snipdock::tray_indicator {

namespace {

using framework::Failure;
using framework::Outcome;

// The library's enumerations, as its interface fixes them.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
// What the indicator is known as on the bus.
constexpr const char* kIndicatorId = "snipdock";
// The widest label the title shows, so panels reserve room for it.
constexpr const char* kLabelGuide = "\u2713";

// `out` is written only on success and `missing` only on failure. The pointer type comes from the
// IndicatorApi field and nothing checks it against the library, so those declarations must match
// the real signatures.
template <class Fn>
bool bind(void* handle, const char* symbol, Fn& out, std::string& missing) {
    void* found = dlsym(handle, symbol);
    if (!found) {
        missing = symbol;
        return false;
    }
    out = reinterpret_cast<Fn>(found);
    return true;
}

// A GObject reference released on destruction.
struct ObjectRef {
    // Takes over the reference it is given without adding one, so callers pass one they own.
    // Copying is disabled because two holders would release the same reference twice.
    gpointer object = nullptr;
    explicit ObjectRef(gpointer o = nullptr) : object(o) {}
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef() {
        if (object) g_object_unref(object);
    }
};

// A new widget starts with a floating reference. Sinking it makes the item a real owner, so the
// widget stays valid for set_text whatever happens to the menu.
class IndicatorItem final : public tray::MenuItem {
public:
    IndicatorItem(std::string id, GtkWidget* widget) : id_(std::move(id)), widget_(g_object_ref_sink(widget)) {}
    Outcome<void> set_text(const std::string& text) override {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget_.object), text.c_str());
        return framework::success();
    }
    const std::string& id() const { return id_; }
    GtkWidget* widget() const { return GTK_WIDGET(widget_.object); }

private:
    std::string id_;
    ObjectRef widget_;
};

class IndicatorIcon final : public tray::TrayIcon {
public:
    // The indicator's reference is taken over as it is, while the menu gets an extra one because
    // the builder releases its own when destroyed.
    IndicatorIcon(std::shared_ptr<const IndicatorApi> api, gpointer indicator, gpointer menu)
        : api_(std::move(api)), indicator_(indicator), menu_(g_object_ref(menu)) {}
    // The title for hosts that show one, the label for panels that draw text
    // beside the icon: the mark is meant to be seen either way.
    Outcome<void> set_title(const std::string& title) override {
        api_->set_title(indicator_.object, title.c_str());
        api_->set_label(indicator_.object, title.c_str(), kLabelGuide);
        return framework::success();
    }

private:
    std::shared_ptr<const IndicatorApi> api_;
    ObjectRef indicator_;
    ObjectRef menu_;
};

// Each connected item gets its own heap copy of the id and the callback, so clicks work after the
// builder is gone. GLib's destroy notification deletes it together with the signal closure.
struct ActivateTarget {
    std::string id;
    std::function<void(const std::string&)> on_event;
};

class IndicatorBuilder final : public tray::TrayBuilder {
public:
    explicit IndicatorBuilder(std::string identifier) : identifier_(std::move(identifier)) {}

    Outcome<std::shared_ptr<tray::MenuItem>> create_item(const std::string& id, const std::string& label) override {
        GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
        if (!widget) return Failure{"GTK did not create the menu item"};
        auto item = std::make_shared<IndicatorItem>(id, widget);
        gtk_widget_set_sensitive(widget, TRUE);
        gtk_widget_show(widget);
        // The stored and the returned pointer share one object, so relabelling through
        // TrayMenuState changes the very widget that build_menu puts in the menu.
        items_.push_back(item);
        return std::shared_ptr<tray::MenuItem>(item);
    }

    Outcome<void> build_menu() override {
        GtkWidget* menu = gtk_menu_new();
        if (!menu) return Failure{"GTK did not create the menu"};
        menu_ = std::make_unique<ObjectRef>(g_object_ref_sink(menu));
        for (const auto& item : items_) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item->widget());
        gtk_widget_show_all(menu);
        return framework::success();
    }

    // Decoding is only a check: the pixbuf is dropped with the loader, and the original PNG bytes
    // are kept for create_icon to write out.
    Outcome<void> load_icon(std::string_view png) override {
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
        if (!loader) return take_error(error, "no PNG loader");
        ObjectRef loader_ref(loader);
        // Closing matters as much as writing, since a truncated image may only be noticed at the
        // end. The `||` stops at the first failure, so `error` is not set twice.
        if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) ||
            !gdk_pixbuf_loader_close(loader, &error)) {
            return take_error(error, "the image could not be decoded");
        }
        if (!gdk_pixbuf_loader_get_pixbuf(loader)) return Failure{"the image could not be decoded"};
        png_ = std::string(png);
        return framework::success();
    }

    Outcome<std::shared_ptr<tray::TrayIcon>> create_icon(std::function<void(const std::string&)> on_event) override {
        // The library is looked up first, so without one no icon file is written.
        auto api = load_indicator(kIndicatorLibraries);
        if (!api.ok()) return Failure{api.error()};
        // Enforces the step order: `menu_` is null before build_menu, and `png_` is empty until
        // load_icon succeeds.
        if (!menu_ || png_.empty()) return Failure{"the menu and the image come first"};
        auto dir = place_icon_file(identifier_, png_);
        if (!dir.ok()) return Failure{dir.error()};
        // Receives the directory and the bare kIconName; write_icon_file adds ".png" to the same
        // name, so the two must stay in step.
        gpointer indicator = api.value()->create(kIndicatorId, kIconName, kCategoryApplicationStatus, dir.value().c_str());
        if (!indicator) return Failure{api.value()->library + " did not create the indicator"};
        auto icon = std::make_shared<IndicatorIcon>(api.value(), indicator, menu_->object);
        for (const auto& item : items_) {
            g_signal_connect_data(item->widget(), "activate",
                                  G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                      auto* target = static_cast<ActivateTarget*>(data);
                                      target->on_event(target->id);
                                  }),
                                  new ActivateTarget{item->id(), on_event},
                                  +[](gpointer data, GClosure*) { delete static_cast<ActivateTarget*>(data); },
                                  GConnectFlags(0));
        }
        // The menu is attached before the status turns active, so the indicator is not shown
        // without one.
        api.value()->set_menu(indicator, menu_->object);
        api.value()->set_status(indicator, kStatusActive);
        return std::shared_ptr<tray::TrayIcon>(icon);
    }

private:
    static Failure take_error(GError* error, const char* fallback) {
        // The message is copied before the error is freed; the fallback covers a null error or one
        // without text.
        std::string text = error && error->message ? error->message : fallback;
        if (error) g_error_free(error);
        return Failure{text};
    }

    std::string identifier_;
    std::vector<std::shared_ptr<IndicatorItem>> items_;
    std::unique_ptr<ObjectRef> menu_;
    std::string png_;
};

}  // namespace

// Tries the names in order and returns the first library that has all five functions. Otherwise
// the reasons are joined, as in "<loader message>; libb has no app_indicator_set_label" for two
// names.
Outcome<std::shared_ptr<const IndicatorApi>> load_indicator(std::span<const char* const> names) {
    std::string reasons;
    for (const char* name : names) {
        if (!reasons.empty()) reasons += "; ";
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // Read once into a variable, because dlerror clears its message when called and a
            // second call would return null.
            const char* why = dlerror();
            reasons += why ? why : (std::string(name) + ": cannot be loaded");
            continue;
        }
        // A fresh object for each name keeps pointers bound from a rejected library out of the
        // next attempt. On success the handle stays open, since these pointers lead into the
        // library.
        auto api = std::make_shared<IndicatorApi>();
        api->library = name;
        std::string missing;
        if (bind(handle, "app_indicator_new_with_path", api->create, missing) &&
            bind(handle, "app_indicator_set_status", api->set_status, missing) &&
            bind(handle, "app_indicator_set_menu", api->set_menu, missing) &&
            bind(handle, "app_indicator_set_title", api->set_title, missing) &&
            bind(handle, "app_indicator_set_label", api->set_label, missing)) {
            return std::shared_ptr<const IndicatorApi>(std::move(api));
        }
        // Nothing of it is in use: a library without the functions may go.
        dlclose(handle);
        reasons += std::string(name) + " has no " + missing;
    }
    return Failure{"no indicator library is available (" + reasons + ")"};
}

// The runtime directory counts only when set, not empty and absolute: "/run/user/1000" with "app"
// gives "/run/user/1000/app", while a relative "tmp" falls through to the cache directory.
std::filesystem::path icon_directory(std::string_view identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
        return std::filesystem::path(runtime) / std::string(identifier);
    }
    return plugins::support::xdg_base_dir("XDG_CACHE_HOME", ".cache") / std::string(identifier);
}

std::filesystem::path write_icon_file(const std::filesystem::path& dir, std::string_view png) {
    // The directory has to exist before the file is written; both modes give access to the owner
    // alone.
    plugins::support::ensure_dir(dir, 0700, true);
    const auto file = dir / (std::string(kIconName) + ".png");
    plugins::support::write_file_durably(file, png, 0600);
    return file;
}

Outcome<std::filesystem::path> place_icon_file(std::string_view identifier, std::string_view png) {
    constexpr const char* kStep = "the icon file could not be written";
    try {
        auto dir = icon_directory(identifier);
        write_icon_file(dir, png);
        return dir;
    } catch (const std::system_error& e) {
        // system_error derives from std::exception, so its handler must come first or the system's
        // reason would be lost. The text then reads like "the icon file could not be written:
        // Permission denied".
        return Failure{std::string(kStep) + ": " + e.code().message()};
    } catch (const std::exception&) {
        return Failure{kStep};
    }
}

tray::TrayBackend backend() {
    tray::TrayBackend out;
    out.builder = [](framework::App& app) -> std::unique_ptr<tray::TrayBuilder> {
        // Every call makes a new builder, so items or a menu from a failed setup do not carry
        // over.
        return std::make_unique<IndicatorBuilder>(app.context().package.identifier);
    };
    return out;
}

}  // namespace snipdock::tray_indicator
