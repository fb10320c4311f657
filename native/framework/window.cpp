#include "framework/window.hpp"

#include <spdlog/spdlog.h>

#include "framework/application.hpp"

namespace snipdock::framework {

Window::Window(App& app, const WindowConfig& config, WebKitWebView* view)
    : app_(app), config_(config), view_(view) {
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
    // `focus` is whether the window takes the focus when it is mapped; it can
    // always be focused later (show sequences, the user clicking it).
    gtk_window_set_focus_on_map(window_, config_.focus);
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
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Window::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Window::on_focus_out), this);
    // Realize now so the window has an X id (shortcuts and tools may look for it)
    // while staying unmapped when configured hidden.
    gtk_widget_realize(GTK_WIDGET(window_));
}

Window::~Window() {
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

void Window::start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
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
