#pragma once
// The state one clipboard connection shares between the service thread that
// serves the selection (clipboard_x11_serve.cpp) and the callers that read it
// (clipboard_x11_read.cpp) and write it (clipboard_x11.cpp). Only those files
// include it: everyone else goes through platform/clipboard.hpp.
//
// Threads: callers run reads and writes on their own threads (one read and one
// write at a time); the service thread owns event dispatch. It answers other
// clients' SelectionRequests from the content snapshot we published, drives
// outgoing INCR transfers, and hands the events a waiting reader or writer
// needs to that thread. xcb itself is thread-safe; because a caller blocked in
// xcb_wait_for_reply (or a flush) may pull events off the socket into xcb's
// queue, callers poke the service thread after every reply and when they stop
// waiting, and while a caller waits for events the service thread also polls on
// a short period so such events never wait long. Otherwise it sleeps until the
// socket or a poke wakes it, or until the next outgoing transfer's deadline: an
// idle clipboard does not wake at all.

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"

namespace snipdock::platform::clipboard_x11 {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Rotating read properties: a late answer to an abandoned read lands in a
// property the current read does not look at.
constexpr int kReadProperties = 8;

struct Content {
    std::map<xcb_atom_t, std::shared_ptr<const Bytes>> targets;
    xcb_timestamp_t since = XCB_CURRENT_TIME;
};

struct OutgoingTransfer {
    xcb_window_t window;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    Clock::time_point deadline;
};

// Events a caller thread waits for.
struct PendingEvent {
    enum class Kind { SelectionNotify, PropertyNewValue } kind;
    xcb_atom_t selection = XCB_NONE;
    xcb_atom_t target = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_timestamp_t time = 0;
};

// What a read does with the pieces besides gathering them.
struct Gathering {
    // Each piece is added as it arrives.
    FileDigester* digest = nullptr;
    // Only digested, not gathered: the transfer's bytes are left empty.
    bool digest_only = false;
};

template <class T>
struct Reply {
    T* ptr = nullptr;
    ~Reply() { std::free(ptr); }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

}  // namespace snipdock::platform::clipboard_x11

namespace snipdock::platform {

struct Clipboard::Impl {
    using Clock = clipboard_x11::Clock;
    using Bytes = clipboard_x11::Bytes;
    using Content = clipboard_x11::Content;
    using OutgoingTransfer = clipboard_x11::OutgoingTransfer;
    using PendingEvent = clipboard_x11::PendingEvent;
    using Gathering = clipboard_x11::Gathering;
    template <class T>
    using Reply = clipboard_x11::Reply<T>;

    ClipboardLimits limits;
    xcb_connection_t* conn = nullptr;
    xcb_window_t owner_window = XCB_NONE;   // owns CLIPBOARD, serves requests
    xcb_window_t reader_window = XCB_NONE;  // receives what we ask for
    std::size_t chunk_bytes = 256 * 1024;   // largest property we write at once

    struct {
        xcb_atom_t clipboard, targets, timestamp, multiple, utf8_string, text_plain_utf8, string, image_png,
            text_html, incr, atom_pair, clipboard_manager, save_targets, stamp;
        xcb_atom_t read_props[clipboard_x11::kReadProperties];
    } atom{};
    int next_read_prop = 0;

    std::shared_ptr<OwnershipWatch> watch;  // null without XFixes
    std::uint8_t xfixes_first_event = 0;

    int wake_fd = -1;
    std::thread service;
    std::atomic<bool> stopping{false};
    std::atomic<bool> broken{false};
    std::atomic<int> waiting_callers{0};

    // Held by a caller for as long as it waits for events the service thread hands over.
    struct Waiting {
        explicit Waiting(Impl& i) : impl(i) {
            impl.waiting_callers.fetch_add(1);
            impl.wake();
        }
        // The caller's last flush may have queued events the socket no longer shows.
        ~Waiting() {
            impl.waiting_callers.fetch_sub(1);
            impl.wake();
        }
        Impl& impl;
    };

    std::mutex read_mutex;
    std::mutex write_mutex;

    // Filled by the service thread for the waiting caller.
    std::mutex events_mutex;
    std::condition_variable events_cv;
    std::deque<PendingEvent> reader_events;
    std::optional<xcb_timestamp_t> stamp_time;
    bool handover_done = false;

    std::mutex content_mutex;
    std::shared_ptr<const Content> content;  // non-null while we mean to own CLIPBOARD

    std::vector<OutgoingTransfer> outgoing;  // service thread only

    ~Impl();

    // ---- the connection (clipboard_x11.cpp) ----
    void wake();
    xcb_atom_t intern(const char* name);
    void check_connection();
    xcb_window_t selection_owner(xcb_atom_t selection);
    void watch_ownership();
    std::shared_ptr<const Content> content_snapshot();
    bool is_own_window(xcb_window_t w) const { return w == owner_window || w == reader_window; }

    // ---- service thread (clipboard_x11_serve.cpp) ----
    int service_timeout_ms() const;
    void run_service();
    void handle_event(xcb_generic_event_t* ev);
    void put_property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                      const void* data);
    void serve(const xcb_selection_request_event_t* r);
    bool convert(xcb_window_t w, xcb_atom_t target, xcb_atom_t prop, const Content& c);
    bool serve_multiple(xcb_window_t w, xcb_atom_t prop, const Content& c);
    void continue_outgoing(xcb_window_t w, xcb_atom_t prop);
    void expire_outgoing();

    // ---- caller side: reads (clipboard_x11_read.cpp) ----
    struct Transfer {
        xcb_atom_t type;
        Bytes bytes;
        // Answered with a type `accept` turned down: nothing of it was transferred.
        bool refused = false;
    };

    template <class Match, class Alive>
    std::optional<PendingEvent> wait_event(Clock::time_point deadline, Match match, Alive alive);
    Reply<xcb_get_property_reply_t> get_property(xcb_atom_t prop, bool del, std::uint32_t units);
    std::uint32_t capped_units() const;
    static std::size_t value_bytes(const xcb_get_property_reply_t* r);
    [[noreturn]] void too_large();
    void drop_property(xcb_atom_t prop);
    std::optional<Transfer> read_target(xcb_atom_t target, const std::function<bool(xcb_atom_t)>& accept,
                                        ReadProgress* progress, Gathering gathering = {});
    std::optional<std::vector<xcb_atom_t>> offered_targets(ReadProgress* progress);
    static bool offers(const std::optional<std::vector<xcb_atom_t>>& offered, xcb_atom_t target);

    // ---- caller side: writes (clipboard_x11.cpp) ----
    xcb_timestamp_t server_time();
    void own(std::shared_ptr<Content> next);
    void clear();
    void hand_over();
};

}  // namespace snipdock::platform
