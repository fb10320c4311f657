#include "framework/schemes.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

#include "framework/application.hpp"
#include "framework/assets.hpp"

namespace snipdock::framework {

namespace {

// Bodies beyond this are refused before parsing: nothing the page legitimately
// sends comes near it, and it bounds what a runaway page can make us hold.
constexpr gsize kMaxRequestBody = 512u * 1024u * 1024u;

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

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* bytes,
            const std::vector<std::pair<std::string, std::string>>& extra_headers, bool cors) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Setting headers replaces the content type, so it goes in here too.
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    if (cors) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kAppOrigin);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
    }
    for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text, bool cors) {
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
    std::optional<AssetResponse> answer = assets ? assets->serve(path) : std::nullopt;
    if (!answer) {
        spdlog::debug("[ASSETS] no asset for {}", path);
        finish_text(request, 404, "Not found", false);
        return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               body);
    finish(request, answer->status, answer->content_type, bytes, answer->headers, false);
    g_bytes_unref(bytes);
}

// ---- ipc:// -------------------------------------------------------------

struct PendingRequest {
    App* app;
    WebKitURISchemeRequest* request;  // owned reference
    std::string command;
    std::string label;
    bool raw;
    GOutputStream* sink = nullptr;
};

void answer_on_main(WebKitURISchemeRequest* request, Reply reply) {
    struct Job {
        WebKitURISchemeRequest* request;
        Reply reply;
    };
    auto* job = new Job{request, std::move(reply)};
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
                case Reply::Kind::Binary: {
                    auto* bytes = new std::vector<std::uint8_t>(std::move(r.bytes));
                    GBytes* b = g_bytes_new_with_free_func(
                        bytes->data(), bytes->size(),
                        [](gpointer q) { delete static_cast<std::vector<std::uint8_t>*>(q); }, bytes);
                    finish(job->request, 200, "application/octet-stream", b, {}, true);
                    g_bytes_unref(b);
                    break;
                }
                case Reply::Kind::Error:
                    finish_text(job->request, 400, r.error, true);
                    break;
            }
            g_object_unref(job->request);
            delete job;
            return G_SOURCE_REMOVE;
        },
        job, nullptr);
}

Responder make_responder(WebKitURISchemeRequest* request, const std::string& command) {
    g_object_ref(request);
    // The sink may run on any thread; the request is finished on the main thread.
    return Responder(command, [request](Reply r) { answer_on_main(request, std::move(r)); });
}

void dispatch_body(PendingRequest* pending, const std::uint8_t* data, gsize size) {
    Invocation inv;
    inv.command = pending->command;
    inv.window_label = pending->label;
    inv.app = pending->app;
    inv.raw = pending->raw;
    inv.responder = make_responder(pending->request, pending->command);
    if (pending->raw) {
        inv.payload = Json::object();
        inv.raw_body.assign(data, data + size);
    } else if (size == 0) {
        inv.payload = Json::object();
    } else {
        Json parsed = Json::parse(data, data + size, nullptr, false);
        if (parsed.is_discarded()) {
            inv.responder.reject("invalid args `payload` for command `" + pending->command +
                                 "`: the arguments are not valid JSON");
            return;
        }
        if (!parsed.is_object()) {
            inv.responder.reject("invalid args `payload` for command `" + pending->command +
                                 "`: invalid type: " + describe_json_type(parsed) + ", expected an object");
            return;
        }
        inv.payload = std::move(parsed);
    }
    pending->app->dispatch(std::move(inv));
}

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
    auto* mem = G_MEMORY_OUTPUT_STREAM(pending->sink);
    gsize size = g_memory_output_stream_get_data_size(mem);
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
    if (!app->allowed_sender(webkit_uri_scheme_request_get_web_view(request), origin ? origin : "", label)) {
        spdlog::warn("[IPC] refused a request from an unexpected sender (origin {})", origin ? origin : "none");
        finish_text(request, 403, "IPC request refused: unexpected sender", true);
        return;
    }
    char* decoded = g_uri_unescape_string(path.c_str() + 1, nullptr);
    if (!decoded || !g_utf8_validate(decoded, -1, nullptr)) {
        g_free(decoded);
        finish_text(request, 404, "Unknown IPC address", true);
        return;
    }
    auto* pending = new PendingRequest{app, request, decoded, label, query_of(uri) == "raw=1"};
    g_free(decoded);
    g_object_ref(request);

    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        dispatch_body(pending, nullptr, 0);
        release(pending);
        return;
    }
    pending->sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(pending->sink, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, on_body_read, pending);
    g_object_unref(body);
}

}  // namespace

bool is_own_origin_url(const char* uri) {
    std::string host, path;
    return split_uri(uri, kAppScheme, host, path) && host == "localhost";
}

void register_schemes(App& app, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

}  // namespace snipdock::framework
