/*
 * Shows GTK message boxes and a save-file chooser without blocking, and gives each one's single
 * response to a callback. Both kinds go through present, which allocates the pending answer,
 * records the dialog in g_open and ties the clean-up to the widget's destroy signal. The plugin
 * turns the ask and message commands into such boxes and resolves the page's call once the
 * response arrives. On quit or exit it destroys the dialogs still open, which answers them as
 * closed. The GTK calls and g_open belong to the main thread.
 */
#include "plugins/dialog/dialog.hpp"

#include <set>

#include "framework/application.hpp"

namespace snipdock::plugins::dialog {

using framework::CommandError;
using framework::Invocation;
using framework::Json;

namespace {

std::set<GtkWidget*> g_open;  // main thread only

// One dialog's pending answer; lives until the dialog is destroyed.
struct Pending {
    std::function<void(GtkDialog*, int)> on_response;
    bool answered = false;
};

// The first answer wins. A click on Yes arrives here with GTK_RESPONSE_YES; the destroy that
// follows arrives with GTK_RESPONSE_DELETE_EVENT and is dropped.
void answer(Pending* p, GtkDialog* dialog, int response) {
    if (p->answered) return;
    p->answered = true;
    p->on_response(dialog, response);
}

// Shows `dialog` and hands its one response to `on_response`, then destroys it.
void present(GtkWidget* dialog, GtkWindow* parent, std::function<void(GtkDialog*, int)> on_response) {
    // Owned by the dialog's signal handlers and freed in the destroy handler, the last one to use
    // it.
    auto* pending = new Pending{std::move(on_response)};
    // A dialog tied to a hidden window could not be placed sensibly over it, so without a visible
    // parent it stands alone in the centre of the screen.
    if (parent && gtk_widget_get_visible(GTK_WIDGET(parent))) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    } else {
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         answer(static_cast<Pending*>(data), d, response);
                         // Emits destroy, whose handler frees the pending answer, so nothing may
                         // touch data after this call. The callback has already run by now and
                         // could still read the dialog's widgets.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         g_open.erase(d);
                         // Covers a dialog destroyed without a response, as close_all_dialogs
                         // does, so that its callback is not left waiting.
                         answer(p, GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
                         delete p;
                     }),
                     pending);
    g_open.insert(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

GtkMessageType message_type(Kind kind) {
    switch (kind) {
        case Kind::Warning: return GTK_MESSAGE_WARNING;
        case Kind::Error: return GTK_MESSAGE_ERROR;
        default: return GTK_MESSAGE_INFO;
    }
}

// An absent key and an empty string give the same result, so callers can't tell them apart.
std::string optional_string(const Invocation& inv, const char* key) {
    return inv.args().get<std::optional<std::string>>(key).value_or("");
}

}  // namespace

// Requires message, while title and kind may be left out: an absent or empty title becomes
// default_title, and an absent kind keeps the default of MessageBox. An unknown kind throws, so no
// dialog is shown for it.
MessageBox read_message_box(const Invocation& inv, bool ask, const std::string& default_title) {
    MessageBox box;
    box.ask = ask;
    box.message = inv.args().get<std::string>("message");
    box.title = optional_string(inv, "title");
    if (box.title.empty()) box.title = default_title;
    auto kind = inv.args().get<std::optional<std::string>>("kind");
    if (kind) {
        if (*kind == "info") box.kind = Kind::Info;
        else if (*kind == "warning") box.kind = Kind::Warning;
        else if (*kind == "error") box.kind = Kind::Error;
        else
            throw CommandError("invalid args `kind` for command `" + inv.command + "`: unknown dialog kind `" +
                               *kind + "`, expected one of info, warning, error");
    }
    return box;
}

// A plain message has nothing to report and gives null. For a question only Yes is true; No,
// closing the window and a shutdown all give false.
Json answer_for(const MessageBox& box, int response) {
    if (!box.ask) return nullptr;
    return response == GTK_RESPONSE_YES;
}

void show_message(GtkWindow* parent, const MessageBox& box, std::function<void(int)> done) {
    // The text goes through "%s" so that a percent sign in it, as in "50% done", is not read as a
    // format. The parent is null here because present sets it, and only if it is visible.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(box.kind),
                                               box.ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                               box.message.c_str());
    if (!box.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    present(dialog, parent, [done = std::move(done)](GtkDialog*, int response) { done(response); });
}

void show_save_file(GtkWindow* parent, const SaveFileOptions& options,
                    std::function<void(std::optional<SaveFileChoice>)> done) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK asks before an existing file is chosen; if the user declines, the chooser stays open and
    // no response is sent yet.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    if (!options.filter_name.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, options.filter_name.c_str());
        // Extensions come without the dot: "png" becomes "*.png". The filter narrows what is
        // listed and adds no extension to the name typed.
        for (const auto& ext : options.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    present(dialog, parent, [done = std::move(done)](GtkDialog* d, int response) {
        if (response != GTK_RESPONSE_ACCEPT) {
            done(std::nullopt);
            return;
        }
        SaveFileChoice choice;
        if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(d))) {
            choice.uri = uri;
            g_free(uri);
        }
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            choice.path = std::string(path);
            g_free(path);
        }
        // An accepted dialog that yields neither form counts as cancelled.
        if (choice.uri.empty() && !choice.path) done(std::nullopt);
        else done(std::move(choice));
    });
}

// A dialog leaves g_open only on destruction, so this is still true inside the callback of a
// dialog the user has just answered.
bool dialog_open() { return !g_open.empty(); }

void close_all_dialogs() {
    // Iterates over a copy, because each destroy erases its dialog from g_open and would
    // invalidate the loop's iterator.
    std::set<GtkWidget*> open = g_open;
    for (GtkWidget* d : open) gtk_widget_destroy(d);
}

namespace {
class DialogPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "dialog"; }

    void setup(framework::App& app) override { default_title_ = app.context().package.product_name; }

    bool handle(const std::string& command, Invocation& inv) override {
        if (command != "ask" && command != "message") return false;
        // Bad arguments throw here, before any dialog exists.
        MessageBox box = read_message_box(inv, command == "ask", default_title_);
        GtkWindow* parent = nullptr;
        // Without an application or a matching window, parent stays null and the dialog is centred
        // instead.
        if (inv.app) {
            if (auto* w = inv.app->window(inv.window_label)) parent = w->gtk_window();
        }
        // handle returns while the dialog is still open, so the callback holds its own copies of
        // box and responder and does not refer to inv.
        show_message(parent, box, [box, responder = inv.responder](int response) {
            responder.resolve(answer_for(box, response));
        });
        return true;
    }

    void on_run_event(framework::App&, const framework::RunEvent& event) override {
        // A question nobody answers any more: the page's shutdown waits for it.
        if (std::holds_alternative<framework::QuitRequested>(event) || std::holds_alternative<framework::Exit>(event))
            close_all_dialogs();
    }

private:
    std::string default_title_;
};
}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<DialogPlugin>(); }

}  // namespace snipdock::plugins::dialog
