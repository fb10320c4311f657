/*
 * Answers IPC calls from one static table of named commands. handle_invocation looks the name up
 * and runs the body at once or, for an entry marked async, on a copy of the invocation given to
 * the application's spawn. A body answers through the responder or throws, and run_body turns the
 * throw into a rejection. Saving a PNG takes longer: the data is checked, the dialog opens, and
 * its callback works out the path, checks the extension, writes the file and only then replies.
 */
#include "src/native_commands.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "framework/application.hpp"
#include "framework/window.hpp"
#include "plugins/dialog/dialog.hpp"
#include "src/app_lifecycle.hpp"
#include "src/capture_lifecycle.hpp"
#include "src/clipboard_poller.hpp"
#include "src/clipboard_tracking.hpp"
#include "src/deep_links.hpp"
#include "src/desktop_window.hpp"
#include "src/log_target.hpp"
#include "src/settings.hpp"
#include "src/shortcuts.hpp"
#include "src/tray.hpp"

namespace snipdock::native_commands {

namespace {
using framework::CommandError;
using framework::Failure;
using framework::Invocation;
using framework::Outcome;

auto log() { return logging::target("snipdock_lib::native_commands"); }

template <class T>
void answer(const Invocation& inv, Outcome<T> outcome) {
    framework::answer(inv.responder, std::move(outcome));
}

// The dialog's answer, checked and written. Runs on the main thread when the
// dialog closes.
void finish_save(const framework::Responder& responder, const std::vector<std::uint8_t>& bytes,
                 const std::optional<plugins::dialog::SaveFileChoice>& choice) {
    // Without a choice nothing is written and the call resolves to false, which the caller can
    // tell from true after a write and from a rejection after a failure.
    if (!choice) {
        responder.resolve(false);
        return;
    }
    // A path given by the dialog is used as it stands; only when there is none does the URI have
    // to be parsed and checked.
    auto path = choice->path ? Outcome<std::filesystem::path>(std::filesystem::path(*choice->path))
                             : local_save_path(choice->uri);
    // Errors go straight to the responder, because run_body is no longer around this call to turn
    // a throw into a rejection.
    if (!path.ok()) return responder.reject(path.error());
    const auto& file = path.value();
    if (!has_png_extension(file)) return responder.reject(kNotPngExtensionError);
    if (auto written = write_png_file(file, bytes); !written.ok()) return responder.reject(written.error());
    responder.resolve(true);
}

void save_png_image_file(Invocation& inv) {
    auto args = inv.args();
    auto default_filename = args.get<std::string>("defaultFilename");
    // The dialog's callback outlives this function, so the image is held by a shared pointer; a
    // copy of the callback then copies a pointer and not the bytes.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(args.get<std::vector<std::uint8_t>>("pngBytes"));
    // Checked before the dialog opens, so that data which cannot be saved is refused without
    // asking the user for a file name first.
    if (!has_png_signature(*bytes)) throw CommandError(kNotPngError);
    plugins::dialog::SaveFileOptions options;
    options.default_name = default_filename;
    options.filter_name = "PNG Image";
    options.extensions = {"png"};
    framework::Window* main = desktop_window::main_window(*inv.app);
    // The dialog answers from its own response handler; the event loop keeps
    // running meanwhile and the reply follows the user's choice.
    auto responder = inv.responder;
    plugins::dialog::show_save_file(main ? main->gtk_window() : nullptr, options,
                                    [responder, bytes](std::optional<plugins::dialog::SaveFileChoice> choice) {
                                        finish_save(responder, *bytes, choice);
                                    });
}

using Body = std::function<void(Invocation&)>;
// One table entry. The async flag decides where the body runs, not when it replies:
// save_png_image_file is not async, yet its answer comes after the body has returned.
struct Command {
    std::string name;
    bool async;
    Body body;
};

// Built on the first call and constant from then on, which is what lets find_command keep pointers
// to its entries.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"show_app", false, [](Invocation& inv) { answer(inv, desktop_window::show_app(*inv.app)); }},
        {"hide_app", false, [](Invocation& inv) { answer(inv, desktop_window::hide_app(*inv.app)); }},
        {"hide_and_paste", false,
         [](Invocation& inv) {
             // A payload that fails this check is rejected before hide_and_paste is called.
             auto expected = desktop_window::expected_paste_target(inv.payload);
             if (!expected.ok()) throw CommandError(expected.error());
             answer(inv, desktop_window::hide_and_paste(*inv.app, expected.value()));
         }},
        {"paste_return_target", false,
         [](Invocation& inv) { inv.responder.resolve(desktop_window::last_return_target(*inv.app)); }},
        {"exit_app", false,
         [](Invocation& inv) {
             // The reply goes out first, since exit_app may not leave a process that could still
             // send it.
             inv.responder.resolve_null();
             app_lifecycle::exit_app(*inv.app);
         }},
        {"tray_quit_app", false, [](Invocation& inv) { answer(inv, app_lifecycle::tray_quit_app(*inv.app)); }},
        {"take_pending_app_exit", false,
         [](Invocation& inv) { inv.responder.resolve(app_lifecycle::take_pending_app_exit(*inv.app)); }},
        {"set_stay_on_top", false,
         [](Invocation& inv) {
             auto enabled = inv.args().get<bool>("enabled");
             answer(inv, settings::set_stay_on_top(*inv.app, enabled));
         }},
        {"register_global_shortcuts", false,
         [](Invocation& inv) {
             auto result = shortcuts::register_global_shortcuts(*inv.app);
             if (!result.ok()) throw CommandError(result.error());
             inv.responder.resolve(shortcuts::to_json(result.value()));
         }},
        {"get_global_shortcut_bindings", false,
         [](Invocation& inv) { inv.responder.resolve(shortcuts::global_shortcut_bindings()); }},
        {"update_tray_language", false,
         [](Invocation& inv) {
             auto language = inv.args().get<std::string>("language");
             answer(inv, tray::update_tray_language(*inv.app, language));
         }},
        {"show_selection_capture_feedback", false,
         [](Invocation& inv) {
             tray::show_selection_capture_feedback_native(*inv.app, false);
             inv.responder.resolve_null();
         }},
        {"prepare_deep_link_handler", false,
         [](Invocation& inv) { inv.responder.resolve(inv.app->state<deep_links::DeepLinkQueue>()->generation()); }},
        {"take_pending_deep_links", false,
         [](Invocation& inv) {
             // The number to pass is the one prepare_deep_link_handler reads from the same queue,
             // so that command comes first.
             auto generation = inv.args().get<std::uint64_t>("generation");
             answer(inv, inv.app->state<deep_links::DeepLinkQueue>()->take(generation));
         }},
        {"start_clipboard_polling", false,
         [](Invocation& inv) {
             auto state = inv.app->state<clipboard_poller::PollingState>();
             answer(inv, clipboard_tracking::start_clipboard_polling(
                             *inv.app, state, *inv.app->state<app_lifecycle::NativeSetupGate>()));
         }},
        {"set_polling_interval", false,
         [](Invocation& inv) {
             auto interval = inv.args().get<std::uint64_t>("intervalMs");
             auto state = inv.app->state<clipboard_poller::PollingState>();
             // Rethrown as a CommandError to put the context in front of the message; run_body
             // would otherwise log the failure and reject with the bare text.
             try {
                 clipboard_poller::set_polling_interval(*state, interval);
             } catch (const std::exception& e) {
                 throw CommandError(std::string("Failed to update polling interval: ") + e.what());
             }
             // The value the poller now sleeps between reads, after its clamp.
             log()->info("[CLIPBOARD_POLLER] Polling interval set to {} ms",
                         clipboard_poller::current_polling_interval(*state));
             inv.responder.resolve_null();
         }},
        {"acknowledge_clipboard_change", false,
         [](Invocation& inv) {
             auto args = inv.args();
             auto event_id = args.get<std::uint64_t>("eventId");
             auto fingerprint = args.get<std::string>("fingerprint");
             answer(inv, clipboard_tracking::acknowledge_clipboard_change(
                             *inv.app->state<clipboard_tracking::ClipboardTracking>(), event_id, fingerprint));
         }},
        {"acknowledge_selection_capture", false,
         [](Invocation& inv) {
             auto handled = inv.args().get<bool>("handled");
             capture_lifecycle::acknowledge_selection_capture(
                 *inv.app->state<capture_lifecycle::CaptureLifecycle>(), handled);
             inv.responder.resolve_null();
         }},
        {"quiesce_native_selection_capture", true,
         [](Invocation& inv) {
             answer(inv, capture_lifecycle::quiesce_native_selection_capture(
                             *inv.app->state<app_lifecycle::NativeSetupGate>(),
                             *inv.app->state<capture_lifecycle::CaptureLifecycle>()));
         }},
        {"check_accessibility_permissions", false, [](Invocation& inv) { inv.responder.resolve_null(); }},
        {"request_accessibility_permissions", false, [](Invocation& inv) { inv.responder.resolve_null(); }},
        {"save_png_image_file", false, save_png_image_file},
        {"open_auth_session", true,
         [](Invocation& inv) {
             // Both arguments are read and dropped before the refusal, so an error from reading
             // them is reported ahead of the macOS message.
             auto args = inv.args();
             (void)args.get<std::string>("url");
             (void)args.get<std::string>("callbackScheme");
             throw CommandError(kOpenAuthSessionError);
         }},
        {"native_sign_in_with_apple", true, [](Invocation&) { throw CommandError(kAppleSignInError); }},
        {"get_macos_install_diagnostics", true, [](Invocation&) { throw CommandError(kMacosDiagnosticsError); }},
    };
    return table;
}

const Command* find_command(const std::string& name) {
    static const std::map<std::string, const Command*, std::less<>> index = [] {
        std::map<std::string, const Command*, std::less<>> m;
        // Names in the table must differ: emplace keeps the first of two equal names, and the
        // second entry could never be reached.
        for (const auto& c : commands()) m.emplace(c.name, &c);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Last stop for what a body throws, which matters most for spawned bodies, as no caller waits for
// them. A CommandError is an expected refusal and is rejected without a log line; another
// std::exception is logged with the command's name before it is rejected.
void run_body(const Command& command, Invocation& inv) {
    try {
        command.body(inv);
    } catch (const CommandError& e) {
        inv.responder.reject(e.what());
    } catch (const std::exception& e) {
        log()->error("[IPC] command {} failed: {}", command.name, e.what());
        inv.responder.reject(e.what());
    }
}
}  // namespace

const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& c : commands()) out.push_back(c.name);
        return out;
    }();
    return names;
}

// True means that the name was found, not that the command succeeded or has replied yet: a
// rejected command also returns true.
bool handle_invocation(Invocation& inv) {
    const Command* command = find_command(inv.command);
    if (!command) return false;
    if (!command->async) {
        run_body(*command, inv);
        return true;
    }
    // Detached: nobody waits for it; it answers when its body ends.
    auto job = std::make_shared<Invocation>(inv);
    // The job owns its copy of the invocation, because the caller's reference may be gone by the
    // time the body runs. The command pointer needs no copy, as it points into the static table.
    inv.app->spawn([command, job] { run_body(*command, *job); });
    return true;
}

bool has_png_signature(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // The size test comes first so that memcmp does not read past a short or empty buffer. Only
    // the first eight bytes are compared, so true says nothing about the rest of the image.
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

Outcome<std::filesystem::path> local_save_path(const std::string& answer) {
    // An answer that starts with a slash is already a path and is not decoded: "/tmp/50%20.png"
    // keeps its percent sign.
    if (!answer.empty() && answer.front() == '/') return std::filesystem::path(answer);
    GError* error = nullptr;
    // The flag leaves the escapes in the path alone, so that they are decoded exactly once,
    // further down, where an escaped slash can still be told from a real one.
    GUri* uri = g_uri_parse(answer.c_str(), G_URI_FLAGS_ENCODED_PATH, &error);
    // Text without a scheme, such as "note.png" or an empty answer, is not an absolute URI and
    // ends here.
    if (!uri) {
        if (error) g_error_free(error);
        return Failure{kNotLocalPathError};
    }
    // Starts out as the refusal; only a URI that passes all the tests below replaces it.
    Outcome<std::filesystem::path> out = Failure{kNotLocalPathError};
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    bool local_host = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
    if (scheme && g_ascii_strcasecmp(scheme, "file") == 0 && local_host && path && path[0] == '/' && path[1] != '\0') {
        // The slash is listed as illegal in escaped form, so "/a%2Fb.png" yields null and keeps
        // the refusal instead of turning one name into two path parts.
        if (char* decoded = g_uri_unescape_string(path, "/")) {
            out = std::filesystem::path(decoded);
            g_free(decoded);
        }
    }
    // The scheme, host and path pointers belong to the URI object, so it is released only after
    // their last use.
    g_uri_unref(uri);
    return out;
}

bool has_png_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();  // ".png" or empty
    // The dot counts, so ".png" has four characters, and the test also keeps the "+ 1" below
    // inside the string. A file named just ".png" has no extension by the library's rules and is
    // refused.
    if (ext.size() != 4) return false;
    return g_ascii_strcasecmp(ext.c_str() + 1, "png") == 0;
}

Outcome<void> write_png_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    auto failure = [](int err) { return Failure{std::string("Failed to write PNG image: ") + std::strerror(err)}; };
    // For "/x/a.png" this gives a name like "/x/a.png.snipdock-4242-77.tmp". It stays in the
    // target's directory because rename cannot move a file across file systems.
    std::string temp = path.string() + ".snipdock-" + std::to_string(getpid()) + "-" +
                       std::to_string(std::random_device{}()) + ".tmp";
    // O_EXCL makes the call fail if the name exists, even as a symbolic link, so no other file is
    // overwritten; a clash is reported and not retried.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return failure(errno);
    std::size_t written = 0;
    // One write may take only part of the data: if 60000 of 100000 bytes are accepted, the next
    // round starts at offset 60000 with 40000 left. An interrupted call is repeated from the same
    // offset.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved at once, because close and unlink may change errno.
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return failure(err);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name
    // pointing at unwritten contents. The descriptor is closed either way, and the earlier of the
    // two errors is reported.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return failure(err);
    }
    // Until this succeeds the target has not been touched, so on failure only the temporary file
    // has to go.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return failure(err);
    }
    return framework::success();
}

}  // namespace snipdock::native_commands
