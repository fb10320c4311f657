#pragma once
// Native dialogs. Every dialog is shown without waiting: the answer is given
// from the dialog's "response" handler when the user closes it, so the event
// loop keeps running and no nested loop is ever entered.
//
// Page commands ("plugin:dialog|..."):
//   ask     {message: string, title?: string, kind?: "info"|"warning"|"error"}
//           -> true when the user chose Yes, false for No or closing the box
//   message {message: string, title?: string, kind?: ...} -> null once dismissed
// The box is modal for the calling window while that window is visible.
//
// Native callers (main thread only) use show_message() and show_save_file().

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/plugin.hpp"

namespace snipdock::plugins::dialog {

enum class Kind { Info, Warning, Error };

struct MessageBox {
    std::string message;
    std::string title;
    Kind kind = Kind::Info;
    bool ask = false;  // Yes/No instead of a single OK
};

// The arguments of `ask` (ask = true) or `message`. Throws CommandError with
// the invalid-arguments text for a missing message or a wrong type or kind.
MessageBox read_message_box(const framework::Invocation& inv, bool ask, const std::string& default_title);

// What the page receives when the box closes with `response`.
framework::Json answer_for(const MessageBox& box, int response);

// Shows `box` over `parent` (may be null) and calls `done` with the GTK
// response once it closes; also when it is destroyed unanswered (the
// application exiting), with GTK_RESPONSE_DELETE_EVENT.
void show_message(GtkWindow* parent, const MessageBox& box, std::function<void(int response)> done);

struct SaveFileOptions {
    std::string default_name;             // proposed as is
    std::string filter_name;              // e.g. "PNG Image"; empty for no filter
    std::vector<std::string> extensions;  // without dot, e.g. {"png"}
    std::string title;                    // empty: GTK's own
};

struct SaveFileChoice {
    std::optional<std::string> path;  // set when the choice is a local file
    std::string uri;                  // always set
};

// A save-file dialog that asks before replacing an existing file and adds no
// extension by itself. `done` gets the choice, or nothing when cancelled.
void show_save_file(GtkWindow* parent, const SaveFileOptions& options,
                    std::function<void(std::optional<SaveFileChoice>)> done);

// Whether one of these dialogs is open right now. A window losing the focus
// to our own dialog should not act as if the user had left the application.
bool dialog_open();

// Destroys the dialogs still open (their callers get the "closed" answer).
void close_all_dialogs();

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::dialog
