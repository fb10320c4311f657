/*
 * Builds one explanation around the refusal reason and delivers it twice, first as an error in the
 * log, then in a modal GTK dialog that blocks until it is closed.
 */
#include "src/launch_refusal.hpp"

#include <gtk/gtk.h>

#include "src/log_target.hpp"

namespace snipdock::launch_refusal {

namespace {
std::string message(const std::string& reason) {
    return "SnipDock is already running, but it did not answer this launch (" + reason +
           "). A second SnipDock was not started, so that your notes and settings stay safe. Close the running "
           "SnipDock or end it, then start SnipDock again.";
}
}  // namespace

void tell_user(const std::string& reason) {
    const std::string text = message(reason);
    logging::target("snipdock_lib::runtime")->error("[SINGLE_INSTANCE] {}", text);
    if (!gdk_display_get_default()) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", kTitle);
    // The text is passed through "%s" because GTK reads this parameter as a printf format, and a
    // percent sign in the reason would be taken for a conversion.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace snipdock::launch_refusal
