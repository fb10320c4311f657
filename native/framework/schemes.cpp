/*
 * Answers the page's requests on two URI schemes. Asset requests are served at once from the app's
 * assets. An IPC request is checked for address, method and sender, its body is read
 * asynchronously, and the resulting Invocation goes to App::dispatch with a Responder. Whichever
 * thread answers, the reply is queued to the main loop, where the request is finished. Binary
 * replies travel as a sealed memory file if register_schemes found the web process extension,
 * otherwise in the response body. Asynchronous steps hold their own reference on the request and
 * drop it when done.
 */
#include "framework/schemes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "framework/application.hpp"
#include "framework/assets.hpp"
#include "framework/binary_reply.hpp"

namespace snipdock::framework {

namespace {

// Bodies beyond this are refused before parsing: nothing the page legitimately
// sends comes near it, and it bounds what a runaway page can make us hold.
constexpr gsize kMaxRequestBody = 512u * 1024u * 1024u;

// Changes only A to Z, whatever the locale, so bytes of multi-byte characters stay as they are.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

// Splits an absolute URI into host and raw path (no query, no fragment).
bool split_uri(const char* uri, const char* scheme, std::string& host, std::string& path) {
    if (!uri) return false;
    std::string u(uri);
    std::string prefix = std::string(scheme) + "://";
    if (lower(u.substr(0, prefix.size())) != prefix) return false;
    auto rest = u.substr(prefix.size());
    auto slash = rest.find('/');
    host = lower(rest.substr(0, slash));
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    auto cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.resize(cut);
    return true;
}

std::string query_of(const char* uri) {
    std::string u(uri ? uri : "");
    auto q = u.find('?');
    if (q == std::string::npos) return {};
    auto f = u.find('#', q);
    return u.substr(q + 1, f == std::string::npos ? std::string::npos : f - q - 1);
}

// The common end of every answer. `bytes` stays the caller's to unref: the stream takes its own
// reference, so the data lives as long as WebKit reads it.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* bytes,
            const std::vector<std::pair<std::string, std::string>>& extra_headers, bool cors) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Setting headers replaces the content type, so it goes in here too.
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    // The IPC scheme is another origin than the page's, so without the allow header the page could
    // not read the answer, not even an error text. no-store keeps an old answer from serving a
    // later call.
    if (cors) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kAppOrigin);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
    }
    // Appended, not replaced, so a name that occurs twice is sent twice.
    for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text, bool cors) {
    // Copies the text, so callers may pass a temporary string.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    finish(request, status, "text/plain; charset=utf-8", bytes, {}, cors);
    g_bytes_unref(bytes);
}

// ---- app:// -------------------------------------------------------------

void on_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    std::string host, path;
    if (!split_uri(webkit_uri_scheme_request_get_uri(request), kAppScheme, host, path) || host != "localhost") {
        finish_text(request, 404, "Not found", false);
        return;
    }
    const auto& assets = app->context().assets;
    // Without an asset source the answer is empty too, and the page gets the same 404 as for an
    // unknown path.
    std::optional<AssetResponse> answer = assets ? assets->serve(path) : std::nullopt;
    if (!answer) {
        spdlog::debug("[ASSETS] no asset for {}", path);
        finish_text(request, 404, "Not found", false);
        return;
    }
    // The body moves to the heap and is not copied; the free function deletes the vector once the
    // last reference to the bytes is gone, which may be well after this handler returns.
    auto* body = new std::vector<std::uint8_t>(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               body);
    finish(request, answer->status, answer->content_type, bytes, answer->headers, false);
    g_bytes_unref(bytes);
}

// ---- ipc:// -------------------------------------------------------------

struct PendingRequest {
    // State of one IPC request from its arrival until its body has been dispatched or refused;
    // release() ends it.
    App* app;
    WebKitURISchemeRequest* request;  // owned reference
    std::string command;
    std::string label;
    // The query was exactly "raw=1": the body is taken as bytes, not parsed as JSON.
    bool raw;
    // Collects the body; stays null when the request has none.
    GOutputStream* sink = nullptr;
};

// ---- binary replies -------------------------------------------------------
//
// A scheme response reaches the page in pieces of WebKit's fixed 8 KiB read
// buffer, each its own message with its own shared-memory mapping, and the
// page's arrayBuffer() copies its growing list of pieces as they come: 64 MB
// took about a second. The script message reply is no way round it: it
// carries an ArrayBuffer as an empty object and long strings slowly. So the
// bytes go to the requesting page as one sealed memory file, through the web
// process extension (web_extension.cpp), and the response only names them.
// The request was checked when it arrived, and only its own page gets them.

// Whether the web process extension is there to take binary replies; without
// it they still work, only slowly, in the response body.
std::atomic<bool> g_binary_by_memory_file{false};

std::string random_handle() {
    std::array<std::uint8_t, 16> raw{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // all 16 are filled. Any other failure ends the process through g_error.
    while (filled < raw.size()) {
        ssize_t n = getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        // Without the kernel's randomness a handle could be guessed.
        else if (n < 0 && errno != EINTR) g_error("getrandom failed: %s", g_strerror(errno));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (auto b : raw) {
        // High half first: the byte 0xa7 becomes "a7", so 16 bytes make 32 characters.
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

// The bytes in a sealed memory file, so the web process can map them knowing
// they will neither change nor shrink under it. -1 with `error` set on failure.
int seal_into_memory_file(const std::vector<std::uint8_t>& bytes, std::string& error) {
    // Without MFD_ALLOW_SEALING the seals below would be refused; MFD_CLOEXEC keeps the descriptor
    // out of programs this process starts.
    int fd = memfd_create(binary_reply::kMessageName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = g_strerror(errno);
        return -1;
    }
    std::size_t done = 0;
    // One write may take only part of a large reply, so it continues from `done`. An empty reply
    // skips the loop and gives an empty sealed file.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error text is taken before close, which may change errno.
            error = n < 0 ? g_strerror(errno) : "nothing written";
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // F_SEAL_WRITE fails while a writable shared mapping exists; filling the file through write
    // leaves none. F_SEAL_SEAL fixes the set, so no seal can be added later.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = g_strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Carries one binary reply from sending the message to the page's answer; on_binary_handed_over
// deletes it.
struct BinaryHandOver {
    WebKitURISchemeRequest* request;  // owned reference
    std::string command;
    std::string handle;
    std::uint64_t size;
};

void on_binary_handed_over(GObject* source, GAsyncResult* result, gpointer user_data) {
    auto* hand = static_cast<BinaryHandOver*>(user_data);
    GError* error = nullptr;
    WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A string in the page's answer is a complaint; an answer with any other parameters, or none,
    // counts as success.
    GVariant* complaint = answer ? webkit_user_message_get_parameters(answer) : nullptr;
    if (error || (complaint && g_variant_is_of_type(complaint, G_VARIANT_TYPE_STRING))) {
        // Copied into a string because the original belongs to `error` or `answer`, both released
        // below.
        std::string why = error ? error->message : g_variant_get_string(complaint, nullptr);
        spdlog::error("[IPC] the binary reply of {} did not reach the page: {}", hand->command, why);
        finish_text(hand->request, 500, "The binary reply of " + hand->command + " did not reach the page: " + why,
                    true);
    } else {
        // The body is only a small JSON object with the handle and the byte count; the bytes
        // themselves are already with the page.
        auto* text = new std::string(Json{{"handle", hand->handle}, {"size", hand->size}}.dump());
        GBytes* b = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer q) { delete static_cast<std::string*>(q); }, text);
        finish(hand->request, 200, binary_reply::kResponseType, b, {}, true);
        g_bytes_unref(b);
    }
    if (error) g_error_free(error);
    if (answer) g_object_unref(answer);
    // Drops the reference taken in hand_over_binary.
    g_object_unref(hand->request);
    delete hand;
}

// Takes the file descriptor. The request is answered once the page holds the
// bytes, so the page never sees a handle it cannot take.
void hand_over_binary(WebKitURISchemeRequest* request, const std::string& command, int fd, std::uint64_t size) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view) {
        // The descriptor has no other owner yet, so this early return must close it.
        close(fd);
        finish_text(request, 500, "The binary reply of " + command + " has no page to go to", true);
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes fd
    auto* hand = new BinaryHandOver{request, command, random_handle(), size};
    // The calling job drops its own reference as soon as this function returns, while the page's
    // answer comes later.
    g_object_ref(request);
    // g_variant_new is variadic, so the compiler does not match the arguments to kMessageType:
    // changing that format means changing the handle and the 64-bit size passed here.
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        binary_reply::kMessageName, g_variant_new(binary_reply::kMessageType, hand->handle.c_str(), size), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view, message, nullptr, on_binary_handed_over, hand);
}

// Runs on whichever thread answers and only queues the result. It uses up the request reference
// taken by make_responder, so it must run once per responder.
void answer_on_main(WebKitURISchemeRequest* request, const std::string& command, Reply reply) {
    struct Job {
        WebKitURISchemeRequest* request;
        std::string command;
        Reply reply;
        int fd = -1;  // Binary: the bytes, sealed
        std::uint64_t size = 0;
    };
    auto* job = new Job{request, command, std::move(reply)};
    if (job->reply.kind == Reply::Kind::Binary && g_binary_by_memory_file.load()) {
        // Written here, on the answering thread, to keep the main loop free.
        std::string error;
        job->size = job->reply.bytes->size();
        job->fd = seal_into_memory_file(*job->reply.bytes, error);
        // The file now holds a copy, so this share of the vector is let go instead of keeping a
        // large reply twice.
        job->reply.bytes.reset();
        if (job->fd < 0) {
            // From here the reply takes the Error path below, and the page's call is rejected with
            // this text.
            job->reply.kind = Reply::Kind::Error;
            job->reply.error = "The binary reply of " + command + " could not be prepared: " + error;
        }
    }
    // Adding a source is allowed from any thread. The default priority puts replies level with
    // ordinary events, where the usual idle priority would let those hold them back.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            Reply& r = job->reply;
            switch (r.kind) {
                case Reply::Kind::Json: {
                    auto* text = new std::string(std::move(r.json_text));
                    GBytes* b = g_bytes_new_with_free_func(text->data(), text->size(),
                                                           [](gpointer q) { delete static_cast<std::string*>(q); }, text);
                    finish(job->request, 200, "application/json", b, {}, true);
                    g_bytes_unref(b);
                    break;
                }
                case Reply::Kind::Binary:
                    if (job->fd >= 0) {
                        hand_over_binary(job->request, job->command, job->fd, job->size);
                    } else {
                        // Without the extension: the slow road, in the response itself.
                        using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;
                        // A heap copy of the shared pointer keeps the vector alive while the
                        // response is read, without copying its bytes.
                        auto* bytes = new Shared(std::move(r.bytes));
                        GBytes* b = g_bytes_new_with_free_func(
                            (*bytes)->data(), (*bytes)->size(), [](gpointer q) { delete static_cast<Shared*>(q); },
                            bytes);
                        finish(job->request, 200, "application/octet-stream", b, {}, true);
                        g_bytes_unref(b);
                    }
                    break;
                case Reply::Kind::Error:
                    // A command's failure is sent as status 400 with its plain text as the body.
                    finish_text(job->request, 400, r.error, true);
                    break;
            }
            // Balances make_responder; a binary hand-over still under way holds a reference of its
            // own.
            g_object_unref(job->request);
            delete job;
            return G_SOURCE_REMOVE;
        },
        job, nullptr);
}

Responder make_responder(WebKitURISchemeRequest* request, const std::string& command) {
    // Keeps the request alive however late the answer comes. The lambda holds a bare pointer and
    // the idle callback of answer_on_main does the unref, so a sink that never ran would leak the
    // request.
    g_object_ref(request);
    // The sink may run on any thread; the request is finished on the main thread.
    return Responder(command, [request, command](Reply r) { answer_on_main(request, command, std::move(r)); });
}

// `data` is only borrowed: it is copied or parsed before this returns, because the caller then
// frees the buffer. It may be null when `size` is 0.
void dispatch_body(PendingRequest* pending, const std::uint8_t* data, gsize size) {
    Invocation inv;
    inv.command = pending->command;
    inv.window_label = pending->label;
    inv.app = pending->app;
    inv.raw = pending->raw;
    // Set before the payload is looked at, so the checks below can reject through it.
    inv.responder = make_responder(pending->request, pending->command);
    if (pending->raw) {
        inv.payload = Json::object();
        inv.raw_body.assign(data, data + size);
    } else if (size == 0) {
        // An empty body means a call without arguments, not malformed JSON.
        inv.payload = Json::object();
    } else {
        // The last argument turns exceptions off; a syntax error yields a discarded value instead
        // of throwing through GLib's C callbacks.
        Json parsed = Json::parse(data, data + size, nullptr, false);
        if (parsed.is_discarded()) {
            inv.responder.reject("invalid args `payload` for command `" + pending->command +
                                 "`: the arguments are not valid JSON");
            return;
        }
        // Valid JSON such as [1,2] or null still has no named members for Args to read.
        if (!parsed.is_object()) {
            inv.responder.reject("invalid args `payload` for command `" + pending->command +
                                 "`: invalid type: " + describe_json_type(parsed) + ", expected an object");
            return;
        }
        inv.payload = std::move(parsed);
    }
    // The command may answer long after this returns: the responder has its own hold on the
    // request and does not need `pending`.
    pending->app->dispatch(std::move(inv));
}

// Drops what `pending` owns. Call it once on each path, after the last use of the body's buffer,
// which belongs to the sink.
void release(PendingRequest* pending) {
    if (pending->sink) g_object_unref(pending->sink);
    g_object_unref(pending->request);
    delete pending;
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer user_data) {
    auto* pending = static_cast<PendingRequest*>(user_data);
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    if (error) {
        finish_text(pending->request, 400, "Failed to read the request for " + pending->command + ": " + error->message,
                    true);
        g_error_free(error);
        release(pending);
        return;
    }
    // The splice has closed the stream, but its buffer stays readable until the stream is
    // released.
    auto* mem = G_MEMORY_OUTPUT_STREAM(pending->sink);
    gsize size = g_memory_output_stream_get_data_size(mem);
    // The limit is 536870912 bytes; a body of exactly that size still passes.
    if (size > kMaxRequestBody) {
        finish_text(pending->request, 413, "The arguments of " + pending->command + " are too large", true);
    } else {
        dispatch_body(pending, static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(mem)), size);
    }
    release(pending);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string host, path;
    // A path of just "/" names no command, hence the minimum of two characters.
    if (!split_uri(uri, kIpcScheme, host, path) || host != "localhost" || path.size() < 2) {
        finish_text(request, 404, "Unknown IPC address", true);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::strcmp(method, "POST") != 0) {
        finish_text(request, 405, "IPC requests must be POST", true);
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string label;
    // Decided before the command name is decoded or the body read. A missing Origin header is
    // passed as an empty string, and `label` comes back as the window label of the invocation.
    if (!app->allowed_sender(webkit_uri_scheme_request_get_web_view(request), origin ? origin : "", label)) {
        spdlog::warn("[IPC] refused a request from an unexpected sender (origin {})", origin ? origin : "none");
        finish_text(request, 403, "IPC request refused: unexpected sender", true);
        return;
    }
    // Skips the leading slash: "/plugin%3Astore%7Cget" becomes "plugin:store|get". The result is
    // null for a malformed escape.
    char* decoded = g_uri_unescape_string(path.c_str() + 1, nullptr);
    // Escapes can decode to any bytes, and the name ends up in reply texts declared as UTF-8.
    if (!decoded || !g_utf8_validate(decoded, -1, nullptr)) {
        g_free(decoded);
        finish_text(request, 404, "Unknown IPC address", true);
        return;
    }
    auto* pending = new PendingRequest{app, request, decoded, label, query_of(uri) == "raw=1"};
    g_free(decoded);
    // The reference that release() drops; the responder takes another for itself.
    g_object_ref(request);

    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // No body at all is handled like an empty one, at once and without a sink.
    if (!body) {
        dispatch_body(pending, nullptr, 0);
        release(pending);
        return;
    }
    pending->sink = g_memory_output_stream_new_resizable();
    // Asynchronous, so a large body does not block the main loop. From here on_body_read owns
    // `pending` and must release it on every outcome.
    g_output_stream_splice_async(pending->sink, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, on_body_read, pending);
    // The running splice holds its own reference on the source stream.
    g_object_unref(body);
}

}  // namespace

// False for a null URI. The path plays no part; only scheme and host count.
bool is_own_origin_url(const char* uri) {
    std::string host, path;
    return split_uri(uri, kAppScheme, host, path) && host == "localhost";
}

// `app` is stored as a bare pointer in both scheme handlers, so it must outlive the context's use
// of them.
void register_schemes(App& app, WebKitWebContext* context) {
    // Binary replies need the web process extension; it lives beside the
    // executable, wherever that was installed.
    if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
        // If the link cannot be read, this block is skipped, the flag stays false and binary
        // replies go in the response body.
        gchar* dir = g_path_get_dirname(exe);
        gchar* extensions = g_build_filename(dir, binary_reply::kExtensionFolder, nullptr);
        gchar* module = g_build_filename(extensions, binary_reply::kExtensionFile, nullptr);
        // Set before the schemes are registered, so no reply is prepared under the wrong setting.
        g_binary_by_memory_file = g_file_test(module, G_FILE_TEST_IS_REGULAR);
        if (!g_binary_by_memory_file) {
            spdlog::warn("[IPC] no web process extension at {}: binary replies travel in the response, slowly", module);
        }
        g_free(module);
        webkit_web_context_set_web_extensions_directory(context, extensions);
        // Before anything loads: the web process reads it when it starts.
        const std::string take = app.context().bridge.take_binary();
        webkit_web_context_set_web_extensions_initialization_user_data(
            context, g_variant_new(binary_reply::kInitializationType, take.c_str()));
        g_free(extensions);
        g_free(dir);
        g_free(exe);
    }
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure so that WebKit does not treat the page's requests between the two schemes as
    // insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    // Lets the page send cross-origin requests to the IPC scheme; finish() adds the matching allow
    // header to the answers.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

}  // namespace snipdock::framework
