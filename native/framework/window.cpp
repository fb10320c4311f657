#include "framework/window.hpp"

#include <spdlog/spdlog.h>

#include "framework/application.hpp"

namespace snipdock::framework {

namespace {

// Moving is always allowed; a window that may not be resized may not be
// resized by the window manager either.
GdkWMFunction wm_functions(const WindowConfig& c) {
    int f = GDK_FUNC_MOVE;
    if (c.resizable) f |= GDK_FUNC_RESIZE;
    if (c.minimizable) f |= GDK_FUNC_MINIMIZE;
    if (c.maximizable) f |= GDK_FUNC_MAXIMIZE;
    if (c.closable) f |= GDK_FUNC_CLOSE;
    return static_cast<GdkWMFunction>(f);
}

}  // namespace

Window::Window(App& app, const WindowConfig& config, WebKitWebView* view)
    : app_(app), config_(config), view_(view), functions_(wm_functions(config)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_default_size(window_, config_.width, config_.height);
    if (config_.min_width || config_.min_height) {
        gtk_widget_set_size_request(GTK_WIDGET(window_), config_.min_width.value_or(-1), config_.min_height.value_or(-1));
    }
    gtk_window_set_resizable(window_, config_.resizable);
    gtk_window_set_decorated(window_, config_.decorations);
    gtk_window_set_keep_above(window_, config_.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
    // `focus` is whether the window takes the focus when it is mapped; a
    // focusable window can always be focused later (show sequences, the user
    // clicking it), so only `focusable` touches the window's accept-focus.
    gtk_window_set_accept_focus(window_, config_.focusable);
    gtk_window_set_focus_on_map(window_, config_.focus && config_.focusable);
    gtk_window_set_deletable(window_, config_.closable);
    if (const auto& icon = app_.context().default_window_icon) set_icon(*icon);
    if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (config_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // GTK sets the window manager functions itself when it realizes the window
    // (from the deletable flag alone); ours go on after it, on every realize.
    g_signal_connect(window_, "realize", G_CALLBACK(&Window::on_realize), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Window::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Window::on_focus_out), this);
    // Connected handlers run before the webview's own, which forwards the
    // event to the page; the press is recorded by the time the page asks.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&Window::on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(&Window::on_button_release), this);
    // Around the webview's own key handler: see key_handback.hpp.
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&Window::on_key_press_arrived), this);
    g_signal_connect_after(view_, "key-press-event", G_CALLBACK(&Window::on_key_press_let_through), this);
    // Realize now so the window has an X id (shortcuts and tools may look for it)
    // while staying unmapped when configured hidden.
    gtk_widget_realize(GTK_WIDGET(window_));
}

Window::~Window() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void Window::show() {
    gtk_widget_show(GTK_WIDGET(window_));
}

void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void Window::focus() {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool Window::is_focused() const { return focused_ || gtk_window_is_active(window_); }

void Window::set_always_on_top(bool on) { gtk_window_set_keep_above(window_, on); }

void Window::minimize() { gtk_window_iconify(window_); }

void Window::toggle_maximize() {
    if (is_maximized()) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}

bool Window::is_maximized() const { return gtk_window_is_maximized(window_); }

bool Window::is_closable() const { return gtk_window_get_deletable(window_); }

bool Window::is_maximizable() const { return (functions_ & GDK_FUNC_MAXIMIZE) != 0; }

bool Window::is_minimizable() const { return (functions_ & GDK_FUNC_MINIMIZE) != 0; }

void Window::set_icon(const Icon& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
        spdlog::warn("[WINDOW] default icon of window {} ignored: {} bytes for {}x{} pixels", config_.label,
                     icon.rgba.size(), icon.width, icon.height);
        return;
    }
    // The pixels live as long as the program (Icon's contract): no copy.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
}

void Window::on_realize(GtkWidget* widget, gpointer self) {
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_set_functions(gdk, static_cast<Window*>(self)->functions_);
}

std::optional<std::string> Window::start_dragging() {
    // The window manager takes over the pointer grab that the press started,
    // and only accepts that from the press's own button, position and time:
    // a move begun later "at the current pointer" is ignored.
    if (!held_press_) return "No mouse button is held on the window to drag it with";
    const HeldPress press = *held_press_;
    held_press_.reset();
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
    return std::nullopt;
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        w->held_press_ = HeldPress{event->button, event->x_root, event->y_root, event->time};
    } else {
        w->held_press_.reset();
    }
    return FALSE;  // the page still gets the press
}

gboolean Window::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<Window*>(self)->held_press_.reset();
    return FALSE;
}

namespace {
KeyPress key_press_of(const GdkEventKey* event) {
    return {event->time, event->hardware_keycode, event->keyval, event->state};
}
}  // namespace

gboolean Window::on_key_press_arrived(GtkWidget*, GdkEventKey* event, gpointer self) {
    static_cast<Window*>(self)->key_handback_.arrived(key_press_of(event));
    return FALSE;
}

gboolean Window::on_key_press_let_through(GtkWidget* view, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (!w->key_handback_.let_through_unseen(key_press_of(event))) return FALSE;
    spdlog::info("[WINDOW] A key press the web view let pass without the page was given to it again");
    gtk_widget_event(view, reinterpret_cast<GdkEvent*>(event));
    return TRUE;
}

std::optional<WindowGeometry> Window::geometry() const {
    if (!gtk_widget_get_realized(GTK_WIDGET(window_))) return std::nullopt;
    WindowGeometry g;
    gtk_window_get_position(window_, &g.x, &g.y);
    gtk_window_get_size(window_, &g.width, &g.height);
    return g;
}

void Window::set_geometry(const WindowGeometry& g) {
    gtk_window_move(window_, g.x, g.y);
    if (g.width > 0 && g.height > 0) gtk_window_resize(window_, g.width, g.height);
}

void Window::request_close() {
    RunEvent ev = WindowCloseRequested{config_.label};
    app_.publish(ev);
    if (!std::get<WindowCloseRequested>(ev).prevented) app_.request_exit(0);
}

// After a crash the reload starts a new web process, which inherits the
// engine switches as the first did (set_engine_switches).
void Window::reload() { webkit_web_view_reload(view_); }

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // We never let GTK destroy the window under us: the application decides.
    static_cast<Window*>(self)->request_close();
    return TRUE;
}

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->focused_ = true;
    w->app_.publish(WindowFocusChanged{w->config_.label, true});
    return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->focused_ = false;
    w->app_.publish(WindowFocusChanged{w->config_.label, false});
    return FALSE;
}

}  // namespace snipdock::framework
