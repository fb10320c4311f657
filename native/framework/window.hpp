#pragma once
// One top-level window with its webview. Every method must be called on the
// main thread (GTK's rule); App::run_on_main gets you there.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "framework/context.hpp"
#include "framework/key_handback.hpp"
#include "framework/resources.hpp"

namespace snipdock::framework {

class App;

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class Window {
public:
    Window(App& app, const WindowConfig& config, WebKitWebView* view);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() const { return app_; }
    const std::string& label() const { return config_.label; }
    const WindowConfig& config() const { return config_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* webview() const { return view_; }
    ResourceTable& resources() { return resources_; }

    void show();
    void hide();
    bool is_visible() const;
    // Raises and gives input focus (as far as the window manager allows).
    void focus();
    bool is_focused() const;
    void set_always_on_top(bool on);
    void minimize();
    void toggle_maximize();
    bool is_maximized() const;
    // What the window manager was told the user may do with the window.
    bool is_closable() const;
    bool is_maximizable() const;
    bool is_minimizable() const;
    // Hands the primary-button press that is still held on the webview to the
    // window manager as a move, as if it had been made on a title bar. Nothing,
    // or why no move could start.
    std::optional<std::string> start_dragging();
    std::optional<WindowGeometry> geometry() const;
    void set_geometry(const WindowGeometry& g);
    // Asks to close: observers of WindowCloseRequested may veto.
    void request_close();
    void reload();

private:
    void set_icon(const Icon& icon);
    static void on_realize(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_key_press_arrived(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_key_press_let_through(GtkWidget*, GdkEventKey*, gpointer self);

    App& app_;
    WindowConfig config_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    ResourceTable resources_;
    GdkWMFunction functions_;
    bool focused_ = false;
    // The primary-button press in progress on the webview, if any.
    struct HeldPress {
        guint button;
        double x_root, y_root;
        guint32 time;
    };
    std::optional<HeldPress> held_press_;
    KeyHandback key_handback_;
};

}  // namespace snipdock::framework
