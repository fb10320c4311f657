// Loaded by WebKit into the web process. It receives binary IPC replies from
// the UI process as one shared-memory file each and hands them to the page's
// bridge as ArrayBuffers. A scheme response would bring the same bytes in
// 8 KiB pieces, one message and one shared-memory mapping each, far too slow
// for tens of megabytes; this road costs one mapping and one copy.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "framework/binary_reply.hpp"

namespace {

using namespace snipdock::framework::binary_reply;

struct Held {
    guint64 page_id = 0;
    void* map = nullptr;  // nullptr for an empty reply
    gsize size = 0;
    guint expiry = 0;
};

// The page global the take function goes under, from the UI process
// (register_schemes); empty when it gave none, and then nothing is defined.
std::string& take_function_name() {
    static std::string name;
    return name;
}

// Web process main thread only: messages and page scripts both run there.
std::unordered_map<std::string, Held>& held() {
    static std::unordered_map<std::string, Held> entries;
    return entries;
}

void release(Held& entry) {
    if (entry.map) munmap(entry.map, entry.size);
    if (entry.expiry) g_source_remove(entry.expiry);
    entry = {};
}

// A page's new document never claims what the old one asked for.
void drop_page(guint64 page_id) {
    auto& entries = held();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.page_id == page_id) {
            release(it->second);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void reply_error(WebKitUserMessage* message, const char* text) {
    webkit_user_message_send_reply(message, webkit_user_message_new(kMessageName, g_variant_new_string(text)));
}

// A reply's bytes on their way in: mapped, not yet kept under their handle.
struct Arrival {
    std::string handle;
    Held entry;
    WebKitUserMessage* message;  // a reference of our own, answered once kept
};

// Every page of the mapping in the page tables, so that the page's copy does
// not fault on them one by one.
void populate(void* map, gsize size) {
    if (!map || size == 0) return;
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
    if (madvise(map, size, MADV_POPULATE_READ) == 0) return;
    // Kernels before 5.14: a read of every page does the same.
    const auto page = static_cast<gsize>(sysconf(_SC_PAGESIZE));
    volatile const char* bytes = static_cast<const char*>(map);
    for (gsize at = 0; at < size; at += page) (void)bytes[at];
}

// Main thread: the bytes are kept under their handle until taken, and the
// message is answered, which lets the UI process answer the request.
void keep(Arrival* arrival) {
    std::string key = std::move(arrival->handle);
    Held entry = arrival->entry;
    WebKitUserMessage* message = arrival->message;
    delete arrival;
    entry.expiry = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kHeldSeconds,
        [](gpointer p) -> gboolean {
            auto& entries = held();
            auto it = entries.find(*static_cast<std::string*>(p));
            if (it != entries.end()) {
                it->second.expiry = 0;  // this source is ending by itself
                release(it->second);
                entries.erase(it);
            }
            return G_SOURCE_REMOVE;
        },
        new std::string(key), [](gpointer p) { delete static_cast<std::string*>(p); });
    auto& entries = held();
    if (auto it = entries.find(key); it != entries.end()) {
        release(it->second);
        entries.erase(it);
    }
    entries.emplace(std::move(key), entry);
    webkit_user_message_send_reply(message, webkit_user_message_new(kMessageName, nullptr));
    g_object_unref(message);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kMessageName) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kMessageType)) || !fds ||
        g_unix_fd_list_get_length(fds) != 1) {
        reply_error(message, "the binary reply message is malformed");
        return TRUE;
    }
    const char* handle = nullptr;
    guint64 size = 0;
    g_variant_get(params, "(&st)", &handle, &size);
    GError* error = nullptr;
    int fd = g_unix_fd_list_get(fds, 0, &error);
    if (fd < 0) {
        reply_error(message, error->message);
        g_error_free(error);
        return TRUE;
    }
    Held entry;
    entry.page_id = webkit_web_page_get_id(page);
    entry.size = size;
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<guint64>(info.st_size) < size) {
        close(fd);
        reply_error(message, "the binary reply file is shorter than its size");
        return TRUE;
    }
    if (size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            close(fd);
            reply_error(message, g_strerror(errno));
            return TRUE;
        }
        entry.map = map;
    }
    close(fd);
    // Populated while the response is still on its way, rather than a page
    // fault at a time during the page's copy, and on a thread of its own:
    // on the page's thread, bringing a 4K screenshot's mapping in held its
    // loop too long. The handle is kept, and the message answered, once it is done.
    auto* arrival = new Arrival{std::string(handle), entry, WEBKIT_USER_MESSAGE(g_object_ref(message))};
    try {
        std::thread([arrival] {
            populate(arrival->entry.map, arrival->entry.size);
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                    keep(static_cast<Arrival*>(p));
                    return G_SOURCE_REMOVE;
                },
                arrival, nullptr);
        }).detach();
    } catch (const std::system_error&) {
        keep(arrival);  // populated as the page copies it
    }
    return TRUE;
}

// Unmapped later, once the page has its bytes: unmapping 64 MB takes a while.
void release_when_idle(Held entry) {
    if (entry.expiry) g_source_remove(entry.expiry);
    entry.expiry = 0;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer p) -> gboolean {
            release(*static_cast<Held*>(p));
            return G_SOURCE_REMOVE;
        },
        new Held(entry), [](gpointer p) { delete static_cast<Held*>(p); });
}

// A whole number of bytes from the page, or nothing for NaN, a fraction, a
// negative or a value past what a double holds exactly.
std::optional<gsize> byte_count(double value) {
    if (!(value >= 0) || value > 9007199254740991.0 || value != static_cast<double>(static_cast<guint64>(value)))
        return std::nullopt;
    return static_cast<gsize>(value);
}

// The page's take function: copies a handle's reply from `offset` into
// `target`, a Uint8Array, as much as fits before the reply's end, and answers
// how many bytes; null when the handle is unknown (never sent, taken to its
// end, or expired), the offset does not start inside the reply, or the target
// is no Uint8Array. The piece that reaches the end lets the handle go.
// The page takes a large reply in pieces, a turn of its loop each: a 4K
// screenshot's reply in one copy held the loop too long. The pieces are
// copied into a buffer the page offers, which it can use again for the next
// piece: the heap only takes memory of its own cage (a buffer over the
// mapping itself ends the web process), and a new buffer a piece cost its
// pages' first touch on top of the copy.
JSCValue* take(const char* handle, double offset, JSCValue* target, gpointer) {
    JSCContext* context = jsc_context_get_current();
    auto& entries = held();
    auto it = handle ? entries.find(handle) : entries.end();
    const auto from = byte_count(offset);
    if (it == entries.end() || !from || *from > it->second.size || (*from == it->second.size && it->second.size > 0) ||
        !target || !jsc_value_is_typed_array(target) || jsc_value_typed_array_get_type(target) != JSC_TYPED_ARRAY_UINT8)
        return jsc_value_new_null(context);
    gsize room = 0;
    auto* into = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(target, &room));
    const gsize size = std::min(room, it->second.size - *from);
    if (size > 0) std::memcpy(into, static_cast<const char*>(it->second.map) + *from, size);
    if (*from + size == it->second.size) {
        release_when_idle(it->second);
        entries.erase(it);
    }
    return jsc_value_new_number(context, static_cast<double>(size));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    drop_page(webkit_web_page_get_id(page));
    const std::string& name = take_function_name();
    if (name.empty()) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, name.c_str(), G_CALLBACK(take), nullptr, nullptr,
                                                JSC_TYPE_VALUE, 3, G_TYPE_STRING, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, name.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(kInitializationType))) {
        const char* name = nullptr;
        g_variant_get(data, "(&s)", &name);
        take_function_name() = name;
    } else {
        // The page's binary replies then fail with the bridge's own text.
        g_warning("the web process extension was started without the name of its take function");
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
