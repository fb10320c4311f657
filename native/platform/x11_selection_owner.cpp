/*
 * Answers questions about an X display by sending xcb requests and collecting the replies under
 * the caller's deadline. Each public function opens a Connection, whose destructor closes it on
 * every return, and lends the raw handle to the helpers. These pass a request's sequence number to
 * wait_reply, and a null reply ends the question with nullopt. Where several replies are needed
 * they share one deadline, so a slow first answer leaves less time for the next.
 */
#include "platform/x11_selection_owner.hpp"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace snipdock::platform {

namespace {
using Clock = std::chrono::steady_clock;

struct Connection {
    xcb_connection_t* conn = nullptr;
    ~Connection() {
        if (conn) xcb_disconnect(conn);
    }
};

// The reply to `sequence`, or null on an error reply, a broken connection or
// the deadline. xcb's own *_reply calls would block without bound.
template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> wait_reply(xcb_connection_t* conn, unsigned sequence,
                                                        Clock::time_point deadline) {
    std::unique_ptr<Reply, decltype(&std::free)> none(nullptr, &std::free);
    // Requests sit in xcb's output buffer until flushed; without this the loop could wait for the
    // answer to something the server never got.
    if (xcb_flush(conn) <= 0) return none;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(conn, sequence, &reply, &error)) {
            // An error reply also ends the wait: reply stays null then, so the caller gets null,
            // and the error is freed here.
            std::free(error);
            return {static_cast<Reply*>(reply), &std::free};
        }
        if (xcb_connection_has_error(conn)) return none;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return none;
        // Sleeps for at most 50 ms, then asks xcb again whatever poll returned: with 120 ms left
        // the waits are at most 50, 50 and 20 ms.
        pollfd p{xcb_get_file_descriptor(conn), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

std::optional<xcb_atom_t> intern(xcb_connection_t* conn, const char* name, Clock::time_point deadline) {
    // The 0 lets the server create a missing atom, so an unknown name is no failure here; the
    // property lookup then finds nothing.
    auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    auto reply = wait_reply<xcb_intern_atom_reply_t>(conn, cookie.sequence, deadline);
    if (!reply) return std::nullopt;
    return reply->atom;
}

std::optional<xcb_window_t> owner(xcb_connection_t* conn, Clock::time_point deadline) {
    auto clipboard = intern(conn, "CLIPBOARD", deadline);
    if (!clipboard) return std::nullopt;
    auto cookie = xcb_get_selection_owner(conn, *clipboard);
    auto reply = wait_reply<xcb_get_selection_owner_reply_t>(conn, cookie.sequence, deadline);
    if (!reply) return std::nullopt;
    return reply->owner;
}

// The first 32-bit value of a window's property; nullopt without one, or for 0.
std::optional<std::uint32_t> window_property(xcb_connection_t* conn, xcb_window_t window, const char* name,
                                             xcb_atom_t type, Clock::time_point deadline) {
    auto atom = intern(conn, name, deadline);
    if (!atom) return std::nullopt;
    auto cookie = xcb_get_property(conn, 0, window, *atom, type, 0, 1);
    auto reply = wait_reply<xcb_get_property_reply_t>(conn, cookie.sequence, deadline);
    // A missing property comes back with format 0, and one of another type with no value bytes, so
    // both end here before the copy reads four bytes.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    if (value == 0) return std::nullopt;
    return value;
}

bool connect(Connection& c, const char* display, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return false;
    // xcb_connect reports failure through the connection's error state, and even a failed
    // connection has to be disconnected, so it is stored in c before the test.
    c.conn = xcb_connect(display, nullptr);
    return c.conn && !xcb_connection_has_error(c.conn);
}
}  // namespace

std::optional<std::uint32_t> clipboard_owner_window(Clock::time_point deadline, const char* display) {
    Connection c;
    if (!connect(c, display, deadline)) return std::nullopt;
    return owner(c.conn, deadline);
}

std::optional<std::uint32_t> clipboard_owner_pid(Clock::time_point deadline, const char* display) {
    Connection c;
    if (!connect(c, display, deadline)) return std::nullopt;
    auto window = owner(c.conn, deadline);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    return window_property(c.conn, *window, "_NET_WM_PID", XCB_ATOM_CARDINAL, deadline);
}

std::optional<ActiveWindow> active_window(Clock::time_point deadline, const char* display) {
    Connection c;
    int screen_number = 0;
    if (Clock::now() >= deadline) return std::nullopt;
    c.conn = xcb_connect(display, &screen_number);
    if (!c.conn || xcb_connection_has_error(c.conn)) return std::nullopt;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c.conn));
    // Steps to the screen the display string selects: ":0.1" gives screen_number 1 and so one
    // step. Each screen has its own root window.
    for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.data) return std::nullopt;
    auto window = window_property(c.conn, roots.data->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, deadline);
    if (!window) return std::nullopt;
    auto pid = window_property(c.conn, *window, "_NET_WM_PID", XCB_ATOM_CARDINAL, deadline);
    if (!pid) return std::nullopt;
    return ActiveWindow{*window, *pid};
}

std::optional<std::vector<std::uint8_t>> held_modifier_keys(Clock::time_point deadline, const char* display) {
    Connection c;
    if (!connect(c, display, deadline)) return std::nullopt;
    auto mapping_cookie = xcb_get_modifier_mapping(c.conn);
    // Both requests are issued before the first wait, so the second answer needs no further round
    // trip.
    auto keymap_cookie = xcb_query_keymap(c.conn);
    auto mapping = wait_reply<xcb_get_modifier_mapping_reply_t>(c.conn, mapping_cookie.sequence, deadline);
    auto keymap = wait_reply<xcb_query_keymap_reply_t>(c.conn, keymap_cookie.sequence, deadline);
    if (!mapping || !keymap) return std::nullopt;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int count = xcb_get_modifier_mapping_keycodes_length(mapping.get());
    std::vector<std::uint8_t> held;
    for (int i = 0; i < count; ++i) {
        const xcb_keycode_t code = codes[i];
        // Code 0 marks an unused slot in the mapping. The keymap holds one bit per keycode: code
        // 50 is byte 6, bit 2.
        if (code != 0 && (keymap->keys[code / 8] & (1u << (code % 8)))) held.push_back(code);
    }
    // A keycode may stand under several modifiers, and unique drops only neighbouring duplicates,
    // so the sort must come first.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

}  // namespace snipdock::platform
