// The CLIPBOARD selection over xcb.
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

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/large_buffer.hpp"
#include "platform/png_codec.hpp"
#include "platform/text_encoding.hpp"

namespace snipdock::platform {

namespace {

std::string error_text(ClipboardErrorKind kind, const std::string& detail) {
    switch (kind) {
        case ClipboardErrorKind::ContentNotAvailable:
            return "The clipboard contents were not available in the requested format or the clipboard is empty.";
        case ClipboardErrorKind::ClipboardNotSupported:
            return "The selected clipboard is not supported with the current system configuration.";
        case ClipboardErrorKind::ClipboardOccupied:
            return "The native clipboard is not accessible due to being held by another party.";
        case ClipboardErrorKind::ConversionFailure:
            return "The image or the text that was about the be transferred to/from the clipboard could not be "
                   "converted to the appropriate format.";
        case ClipboardErrorKind::Unknown:
            break;
    }
    return "Unknown error while interacting with the clipboard: " + detail;
}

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

template <class T>
struct Reply {
    T* ptr = nullptr;
    ~Reply() { std::free(ptr); }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

}  // namespace

ClipboardError::ClipboardError(ClipboardErrorKind kind, const std::string& detail)
    : std::runtime_error(error_text(kind, detail)), kind_(kind) {}

struct Clipboard::Impl {
    ClipboardLimits limits;
    xcb_connection_t* conn = nullptr;
    xcb_window_t owner_window = XCB_NONE;   // owns CLIPBOARD, serves requests
    xcb_window_t reader_window = XCB_NONE;  // receives what we ask for
    std::size_t chunk_bytes = 256 * 1024;   // largest property we write at once

    struct {
        xcb_atom_t clipboard, targets, timestamp, multiple, utf8_string, text_plain_utf8, string, image_png,
            text_html, incr, atom_pair, clipboard_manager, save_targets, stamp;
        xcb_atom_t read_props[kReadProperties];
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

    ~Impl() {
        // Nobody keeps it current any more.
        if (watch) watch->lose();
        if (service.joinable()) {
            stopping = true;
            wake();
            service.join();
        }
        if (wake_fd >= 0) ::close(wake_fd);
        if (conn) xcb_disconnect(conn);
    }

    void wake() {
        std::uint64_t one = 1;
        if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
    }

    xcb_atom_t intern(const char* name) {
        auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(conn, cookie, nullptr)};
        if (!r) throw ClipboardError(ClipboardErrorKind::Unknown, std::string("cannot intern the atom ") + name);
        return r->atom;
    }

    void check_connection() {
        if (broken || xcb_connection_has_error(conn)) {
            broken = true;
            throw ClipboardError(ClipboardErrorKind::Unknown, "the connection to the X11 display was lost");
        }
    }

    xcb_window_t selection_owner(xcb_atom_t selection) {
        Reply<xcb_get_selection_owner_reply_t> r{
            xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, selection), nullptr)};
        wake();
        if (!r) {
            check_connection();
            throw ClipboardError(ClipboardErrorKind::Unknown, "cannot query the selection owner");
        }
        return r->owner;
    }

    // Subscribes to the server's notices of CLIPBOARD ownership changes. Done
    // before the service thread starts: a notice that races the first owner
    // query waits in xcb's queue and only counts one change too many.
    void watch_ownership() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xfixes_id);
        if (!ext || !ext->present) return;
        Reply<xcb_xfixes_query_version_reply_t> version{
            xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 1, 0), nullptr)};
        if (!version) return;
        xfixes_first_event = ext->first_event;
        xcb_xfixes_select_selection_input(conn, reader_window, atom.clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        Reply<xcb_get_selection_owner_reply_t> first{
            xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom.clipboard), nullptr)};
        if (!first) return;
        watch = std::make_shared<OwnershipWatch>();
        watch->start(first->owner);
    }

    // ---- service thread ----

    // How long the service thread may sleep in poll: -1 for as long as nothing
    // comes (every reply of a caller is followed by a poke), a short period
    // while a caller waits for events, else until the next outgoing transfer
    // is due to be dropped.
    int service_timeout_ms() const {
        if (waiting_callers.load() > 0) return 25;
        if (outgoing.empty()) return -1;
        auto due = std::min_element(outgoing.begin(), outgoing.end(), [](const auto& a, const auto& b) {
                       return a.deadline < b.deadline;
                   })->deadline;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
    }

    void run_service() {
        pthread_setname_np(pthread_self(), kClipboardServiceThread);
        const int xfd = xcb_get_file_descriptor(conn);
        while (!stopping) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            ::poll(fds, 2, service_timeout_ms());
            if (fds[1].revents & POLLIN) {
                std::uint64_t v;
                (void)!::read(wake_fd, &v, sizeof v);
            }
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
                handle_event(ev);
                std::free(ev);
            }
            if (xcb_connection_has_error(conn)) {
                broken = true;
                if (watch) watch->lose();
                std::lock_guard lock(events_mutex);
                events_cv.notify_all();
                break;
            }
            expire_outgoing();
        }
    }

    void handle_event(xcb_generic_event_t* ev) {
        if (watch && (ev->response_type & 0x7f) == xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY) {
            auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
            if (e->selection == atom.clipboard) watch->record_change(e->owner);
            return;
        }
        switch (ev->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST:
                serve(reinterpret_cast<xcb_selection_request_event_t*>(ev));
                break;
            case XCB_SELECTION_CLEAR: {
                auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
                if (e->selection != atom.clipboard) break;
                std::lock_guard lock(content_mutex);
                // A clear older than our latest acquisition belongs to an earlier ownership.
                if (content && (content->since == XCB_CURRENT_TIME || e->time >= content->since)) content.reset();
                break;
            }
            case XCB_SELECTION_NOTIFY: {
                auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
                std::lock_guard lock(events_mutex);
                if (e->requestor == reader_window) {
                    reader_events.push_back({PendingEvent::Kind::SelectionNotify, e->selection, e->target,
                                             e->property, e->time});
                } else if (e->requestor == owner_window && e->selection == atom.clipboard_manager) {
                    handover_done = true;
                }
                events_cv.notify_all();
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (e->window == reader_window && e->state == XCB_PROPERTY_NEW_VALUE) {
                    std::lock_guard lock(events_mutex);
                    reader_events.push_back({PendingEvent::Kind::PropertyNewValue, XCB_NONE, XCB_NONE, e->atom, e->time});
                    events_cv.notify_all();
                } else if (e->window == owner_window && e->atom == atom.stamp) {
                    std::lock_guard lock(events_mutex);
                    stamp_time = e->time;
                    events_cv.notify_all();
                } else if (e->state == XCB_PROPERTY_DELETE) {
                    continue_outgoing(e->window, e->atom);
                }
                break;
            }
            default:
                break;
        }
    }

    std::shared_ptr<const Content> content_snapshot() {
        std::lock_guard lock(content_mutex);
        return content;
    }

    void put_property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                      const void* data) {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, prop, type, format, count, data);
    }

    void serve(const xcb_selection_request_event_t* r) {
        xcb_atom_t property = r->property == XCB_NONE ? r->target : r->property;  // obsolete requestors
        auto snap = content_snapshot();
        bool ok = false;
        if (r->selection == atom.clipboard && r->owner == owner_window && snap &&
            (r->time == XCB_CURRENT_TIME || snap->since == XCB_CURRENT_TIME || r->time >= snap->since)) {
            if (r->target == atom.multiple) ok = r->property != XCB_NONE && serve_multiple(r->requestor, property, *snap);
            else ok = convert(r->requestor, r->target, property, *snap);
        }
        xcb_selection_notify_event_t n;
        std::memset(&n, 0, sizeof n);
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r->time;
        n.requestor = r->requestor;
        n.selection = r->selection;
        n.target = r->target;
        n.property = ok ? property : XCB_NONE;
        xcb_send_event(conn, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(conn);
    }

    bool is_own_window(xcb_window_t w) const { return w == owner_window || w == reader_window; }

    bool convert(xcb_window_t w, xcb_atom_t target, xcb_atom_t prop, const Content& c) {
        if (target == atom.targets) {
            std::vector<xcb_atom_t> list = {atom.targets, atom.timestamp, atom.multiple};
            for (auto& [t, _] : c.targets) list.push_back(t);
            put_property(w, prop, XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()), list.data());
            return true;
        }
        if (target == atom.timestamp) {
            std::uint32_t t = c.since;
            put_property(w, prop, XCB_ATOM_INTEGER, 32, 1, &t);
            return true;
        }
        auto it = c.targets.find(target);
        if (it == c.targets.end()) return false;
        const auto& data = it->second;
        if (data->size() > chunk_bytes) {
            // INCR: announce a lower bound, then one chunk per deletion of the property.
            // Our own windows already report property changes and must keep doing so.
            if (!is_own_window(w)) {
                std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &mask);
            }
            std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
            put_property(w, prop, atom.incr, 32, 1, &size);
            std::erase_if(outgoing, [&](const OutgoingTransfer& t) { return t.window == w && t.property == prop; });
            outgoing.push_back({w, prop, target, data, 0, Clock::now() + limits.serve_timeout});
            return true;
        }
        put_property(w, prop, target, 8, static_cast<std::uint32_t>(data->size()), data->data());
        return true;
    }

    bool serve_multiple(xcb_window_t w, xcb_atom_t prop, const Content& c) {
        auto cookie = xcb_get_property(conn, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
        Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(conn, cookie, nullptr)};
        if (!r || r->format != 32) return false;
        int n = xcb_get_property_value_length(r.ptr) / 4;
        auto* raw = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.ptr));
        std::vector<xcb_atom_t> pairs(raw, raw + n - (n % 2));
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (pairs[i] == atom.multiple || !convert(w, pairs[i], pairs[i + 1], c)) pairs[i + 1] = XCB_NONE;
        }
        put_property(w, prop, r->type, 32, static_cast<std::uint32_t>(pairs.size()), pairs.data());
        return true;
    }

    void continue_outgoing(xcb_window_t w, xcb_atom_t prop) {
        auto it = std::find_if(outgoing.begin(), outgoing.end(),
                               [&](const OutgoingTransfer& t) { return t.window == w && t.property == prop; });
        if (it == outgoing.end()) return;
        std::size_t left = it->data->size() - it->offset;
        std::size_t n = std::min(left, chunk_bytes);
        put_property(w, prop, it->type, 8, static_cast<std::uint32_t>(n), it->data->data() + it->offset);
        if (n == 0) {
            // The zero-length chunk ends the transfer.
            bool other = std::any_of(outgoing.begin(), outgoing.end(),
                                     [&](const OutgoingTransfer& t) { return t.window == w && &t != &*it; });
            outgoing.erase(it);
            if (!other && !is_own_window(w)) {
                std::uint32_t none = 0;
                xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &none);
            }
        } else {
            it->offset += n;
            it->deadline = Clock::now() + limits.serve_timeout;
        }
        xcb_flush(conn);
    }

    void expire_outgoing() {
        auto now = Clock::now();
        std::erase_if(outgoing, [&](const OutgoingTransfer& t) { return t.deadline <= now; });
    }

    // ---- caller side ----

    // Waits for an event that `match` accepts, dropping the ones it rejects.
    // `alive` is asked every 100 ms and may end the wait early.
    template <class Match, class Alive>
    std::optional<PendingEvent> wait_event(Clock::time_point deadline, Match match, Alive alive) {
        std::unique_lock lock(events_mutex);
        for (;;) {
            while (!reader_events.empty()) {
                PendingEvent e = reader_events.front();
                reader_events.pop_front();
                if (match(e)) return e;
            }
            if (broken) return std::nullopt;
            auto now = Clock::now();
            if (now >= deadline) return std::nullopt;
            events_cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
            if (reader_events.empty() && !broken) {
                lock.unlock();
                bool ok = alive();
                lock.lock();
                if (!ok) return std::nullopt;
            }
        }
    }

    // `units` of 4 bytes at most; 0 asks only for the type and the size (in bytes_after).
    Reply<xcb_get_property_reply_t> get_property(xcb_atom_t prop, bool del, std::uint32_t units) {
        auto cookie = xcb_get_property(conn, del ? 1 : 0, reader_window, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
        Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(conn, cookie, nullptr)};
        wake();
        if (!r) {
            check_connection();
            throw ClipboardError(ClipboardErrorKind::Unknown, "cannot read the transferred property");
        }
        return r;
    }

    // One extra unit beyond the cap: anything left over means the property is too large.
    std::uint32_t capped_units() const { return static_cast<std::uint32_t>(limits.max_transfer_bytes / 4 + 1); }

    static std::size_t value_bytes(const xcb_get_property_reply_t* r) {
        return static_cast<std::size_t>(xcb_get_property_value_length(r));
    }

    [[noreturn]] void too_large() {
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, "transfer larger than the limit");
    }

    void drop_property(xcb_atom_t prop) {
        xcb_delete_property(conn, reader_window, prop);
        xcb_flush(conn);
    }

    struct Transfer {
        xcb_atom_t type;
        Bytes bytes;
        // Answered with a type `accept` turned down: nothing of it was transferred.
        bool refused = false;
        // Byte for byte the `same_as` the caller gave; `bytes` is then left empty.
        bool same = false;
    };

    // Gathers a transfer's pieces; given the bytes the caller already holds, it
    // only compares the pieces with them for as long as they agree, so an
    // unchanged file costs no buffer of its size and no copy into one.
    struct Gathered {
        const Bytes* same_as;
        Bytes bytes;
        std::size_t matched = 0;  // leading bytes equal to `same_as`, not copied
        bool diverged = false;

        void reserve(std::size_t n) {
            if (!same_as) reserve_large(bytes, n);
        }
        std::size_t size() const { return diverged || !same_as ? bytes.size() : matched; }
        void add(const std::uint8_t* p, std::size_t n) {
            if (same_as && !diverged) {
                if (matched + n <= same_as->size() && std::memcmp(same_as->data() + matched, p, n) == 0) {
                    matched += n;
                    return;
                }
                diverged = true;
                reserve_large(bytes, std::max(same_as->size(), matched + n));
                bytes.assign(same_as->begin(), same_as->begin() + static_cast<std::ptrdiff_t>(matched));
            }
            // Grown as insert would, but by reserve_large, for an owner whose INCR announcement fell short.
            if (bytes.size() + n > bytes.capacity()) reserve_large(bytes, std::max(bytes.capacity() * 2, bytes.size() + n));
            bytes.insert(bytes.end(), p, p + n);
        }
        Transfer finish(xcb_atom_t type) {
            if (same_as && !diverged && matched == same_as->size() && matched > 0) return Transfer{type, {}, false, true};
            if (same_as && !diverged) bytes.assign(same_as->begin(), same_as->begin() + static_cast<std::ptrdiff_t>(matched));
            return Transfer{type, std::move(bytes)};
        }
    };

    // The owner's answer for `target`, or nullopt when it has no such conversion.
    // The answer's type is looked at before its value is fetched (for INCR, at
    // the first piece), so an owner answering with something else costs one
    // small request, not the transfer.
    std::optional<Transfer> read_target(xcb_atom_t target, const std::function<bool(xcb_atom_t)>& accept,
                                        ReadProgress* progress, const Bytes* same_as = nullptr) {
        check_connection();
        Waiting waiting(*this);
        xcb_window_t owner = selection_owner(atom.clipboard);
        if (owner == XCB_NONE) throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);

        xcb_atom_t prop = atom.read_props[next_read_prop];
        next_read_prop = (next_read_prop + 1) % kReadProperties;
        {
            std::lock_guard lock(events_mutex);
            reader_events.clear();
        }
        xcb_delete_property(conn, reader_window, prop);
        xcb_convert_selection(conn, reader_window, atom.clipboard, target, prop, XCB_CURRENT_TIME);
        xcb_flush(conn);

        const auto start = Clock::now();
        const auto overall = start + limits.transfer_timeout;
        auto step = std::min(overall, start + limits.request_timeout);
        auto owner_still_there = [&] { return selection_owner(atom.clipboard) == owner; };
        auto notify = wait_event(
            step,
            [&](const PendingEvent& e) {
                return e.kind == PendingEvent::Kind::SelectionNotify && e.selection == atom.clipboard &&
                       e.target == target && (e.property == prop || e.property == XCB_NONE);
            },
            owner_still_there);
        if (!notify) {
            check_connection();
            if (!owner_still_there()) throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
            throw ClipboardError(ClipboardErrorKind::Unknown,
                                 "the clipboard owner did not answer within " +
                                     std::to_string(limits.request_timeout.count()) + " ms");
        }
        if (progress) progress->advance();
        if (notify->property == XCB_NONE) return std::nullopt;

        auto head = get_property(prop, false, 0);
        if (head->type == XCB_NONE) return std::nullopt;  // answered, but nothing was stored
        if (head->type != atom.incr) {
            if (!accept(head->type)) {
                drop_property(prop);
                return Transfer{head->type, {}, true};
            }
            if (head->bytes_after > limits.max_transfer_bytes) {
                drop_property(prop);
                too_large();
            }
            auto whole = get_property(prop, false, capped_units());
            drop_property(prop);
            if (whole->bytes_after > 0) too_large();
            Gathered gathered{same_as, {}};
            gathered.add(static_cast<const std::uint8_t*>(xcb_get_property_value(whole.ptr)), value_bytes(whole.ptr));
            return gathered.finish(whole->type);
        }

        // INCR: the announced size is a lower bound; refuse early when it alone is too much.
        auto announce = get_property(prop, false, 1);
        xcb_atom_t type = XCB_NONE;
        Gathered out{same_as, {}};
        if (value_bytes(announce.ptr) >= 4) {
            std::uint32_t announced;
            std::memcpy(&announced, xcb_get_property_value(announce.ptr), 4);
            if (announced > limits.max_transfer_bytes) too_large();
            out.reserve(announced);
        }
        drop_property(prop);  // tells the owner to send the first chunk
        bool first = true;
        for (;;) {
            step = std::min(overall, Clock::now() + limits.request_timeout);
            auto ev = wait_event(
                step,
                [&](const PendingEvent& e) { return e.kind == PendingEvent::Kind::PropertyNewValue && e.property == prop; },
                owner_still_there);
            if (!ev) {
                check_connection();
                if (!owner_still_there())
                    throw ClipboardError(ClipboardErrorKind::Unknown, "the clipboard owner went away during the transfer");
                throw ClipboardError(ClipboardErrorKind::Unknown,
                                     Clock::now() >= overall ? "the clipboard transfer took too long"
                                                             : "the clipboard owner stopped sending");
            }
            if (first) {
                auto peek = get_property(prop, false, 0);
                if (peek->type == XCB_NONE) continue;
                // Left in place, the piece asks the owner for nothing more.
                if (!accept(peek->type)) return Transfer{peek->type, {}, true};
                first = false;
            }
            auto chunk = get_property(prop, true, capped_units());
            if (chunk->type == XCB_NONE) continue;  // a notification for a value we already took
            if (progress) progress->advance();
            std::size_t n = value_bytes(chunk.ptr);
            type = chunk->type;
            if (n == 0) return out.finish(type);
            if (chunk->bytes_after > 0 || out.size() + n > limits.max_transfer_bytes) too_large();
            out.add(static_cast<const std::uint8_t*>(xcb_get_property_value(chunk.ptr)), n);
        }
    }

    // What the owner says it offers; nullopt when it does not say, and then
    // every target is worth asking.
    std::optional<std::vector<xcb_atom_t>> offered_targets(ReadProgress* progress) {
        auto got = read_target(
            atom.targets, [&](xcb_atom_t t) { return t == XCB_ATOM_ATOM || t == atom.targets; }, progress);
        if (!got || got->refused) return std::nullopt;
        std::vector<xcb_atom_t> list(got->bytes.size() / sizeof(xcb_atom_t));
        if (!list.empty()) std::memcpy(list.data(), got->bytes.data(), list.size() * sizeof(xcb_atom_t));
        return list;
    }

    static bool offers(const std::optional<std::vector<xcb_atom_t>>& offered, xcb_atom_t target) {
        return !offered || std::find(offered->begin(), offered->end(), target) != offered->end();
    }

    xcb_timestamp_t server_time() {
        Waiting waiting(*this);
        {
            std::lock_guard lock(events_mutex);
            stamp_time.reset();
        }
        // A zero-length append changes nothing but earns a PropertyNotify carrying the server time.
        xcb_change_property(conn, XCB_PROP_MODE_APPEND, owner_window, atom.stamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(conn);
        std::unique_lock lock(events_mutex);
        if (!events_cv.wait_until(lock, Clock::now() + limits.request_timeout,
                                  [&] { return stamp_time.has_value() || broken.load(); }) ||
            !stamp_time) {
            lock.unlock();
            check_connection();
            throw ClipboardError(ClipboardErrorKind::Unknown, "the X server did not report its time");
        }
        return *stamp_time;
    }

    void own(std::shared_ptr<Content> next) {
        std::lock_guard writer(write_mutex);
        check_connection();
        next->since = server_time();
        {
            std::lock_guard lock(content_mutex);
            content = next;
        }
        xcb_set_selection_owner(conn, owner_window, atom.clipboard, next->since);
        if (selection_owner(atom.clipboard) != owner_window) {
            std::lock_guard lock(content_mutex);
            if (content == next) content.reset();
            throw ClipboardError(ClipboardErrorKind::ClipboardOccupied);
        }
    }

    void clear() {
        std::lock_guard writer(write_mutex);
        check_connection();
        {
            std::lock_guard lock(content_mutex);
            content.reset();
        }
        xcb_set_selection_owner(conn, XCB_NONE, atom.clipboard, XCB_CURRENT_TIME);
        xcb_flush(conn);
        if (selection_owner(atom.clipboard) != XCB_NONE) throw ClipboardError(ClipboardErrorKind::ClipboardOccupied);
    }

    // While we still own content, ask the clipboard manager to take a copy and
    // keep serving until it says it is done or the bound passes.
    void hand_over() {
        if (broken || !content_snapshot()) return;
        try {
            if (selection_owner(atom.clipboard) != owner_window) return;
            if (selection_owner(atom.clipboard_manager) == XCB_NONE) return;
        } catch (const ClipboardError&) {
            return;
        }
        Waiting waiting(*this);
        {
            std::lock_guard lock(events_mutex);
            handover_done = false;
        }
        xcb_convert_selection(conn, owner_window, atom.clipboard_manager, atom.save_targets, XCB_NONE,
                              XCB_CURRENT_TIME);
        xcb_flush(conn);
        std::unique_lock lock(events_mutex);
        events_cv.wait_until(lock, Clock::now() + limits.handover_timeout,
                             [&] { return handover_done || broken.load(); });
    }
};


Clipboard::Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Clipboard> Clipboard::open(const char* display, ClipboardLimits limits) {
    const char* name = display ? display : std::getenv("DISPLAY");
    if (!name || !*name) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland && *wayland) throw ClipboardError(ClipboardErrorKind::ClipboardNotSupported);
        throw ClipboardError(ClipboardErrorKind::Unknown, "no X11 display (DISPLAY is not set)");
    }
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    int screen_number = 0;
    impl->conn = xcb_connect(name, &screen_number);
    if (!impl->conn || xcb_connection_has_error(impl->conn)) {
        throw ClipboardError(ClipboardErrorKind::Unknown, std::string("cannot connect to the X11 display ") + name);
    }
    const xcb_setup_t* setup = xcb_get_setup(impl->conn);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) throw ClipboardError(ClipboardErrorKind::Unknown, "the X11 display has no screen");
    xcb_screen_t* screen = it.data;

    std::size_t max_request = std::size_t{xcb_get_maximum_request_length(impl->conn)} * 4;
    impl->chunk_bytes = std::min<std::size_t>(256 * 1024, max_request > 1024 ? max_request - 1024 : 1024);

    auto make_window = [&] {
        xcb_window_t w = xcb_generate_id(impl->conn);
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(impl->conn, XCB_COPY_FROM_PARENT, w, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        return w;
    };
    impl->owner_window = make_window();
    impl->reader_window = make_window();

    auto& a = impl->atom;
    a.clipboard = impl->intern("CLIPBOARD");
    a.targets = impl->intern("TARGETS");
    a.timestamp = impl->intern("TIMESTAMP");
    a.multiple = impl->intern("MULTIPLE");
    a.utf8_string = impl->intern("UTF8_STRING");
    a.text_plain_utf8 = impl->intern("text/plain;charset=utf-8");
    a.string = XCB_ATOM_STRING;
    a.image_png = impl->intern("image/png");
    a.text_html = impl->intern("text/html");
    a.incr = impl->intern("INCR");
    a.atom_pair = impl->intern("ATOM_PAIR");
    a.clipboard_manager = impl->intern("CLIPBOARD_MANAGER");
    a.save_targets = impl->intern("SAVE_TARGETS");
    a.stamp = impl->intern("SNIPDOCK_CLIPBOARD_STAMP");
    for (int i = 0; i < kReadProperties; ++i) {
        a.read_props[i] = impl->intern(("SNIPDOCK_CLIPBOARD_READ_" + std::to_string(i)).c_str());
    }
    impl->watch_ownership();
    xcb_flush(impl->conn);

    impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0) throw ClipboardError(ClipboardErrorKind::Unknown, "cannot create the service wake-up");
    Impl* raw = impl.get();
    impl->service = std::thread([raw] { raw->run_service(); });
    return std::unique_ptr<Clipboard>(new Clipboard(std::move(impl)));
}

Clipboard::~Clipboard() {
    if (impl_) impl_->hand_over();
}

namespace {
std::string_view as_chars(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

// Some owners answer every target with whatever they hold, so the type of the
// answer decides what it is, not the target we asked for; one that answers a
// text request with something else answers the other text targets alike.
std::string Clipboard::get_text(ReadProgress* progress) {
    std::lock_guard lock(impl_->read_mutex);
    auto& a = impl_->atom;
    auto is_text = [&](xcb_atom_t t) { return t == a.utf8_string || t == a.text_plain_utf8 || t == a.string; };
    auto offered = impl_->offered_targets(progress);
    for (xcb_atom_t target : {a.utf8_string, a.text_plain_utf8, a.string}) {
        if (!Impl::offers(offered, target)) continue;
        auto got = impl_->read_target(target, is_text, progress);
        if (!got) continue;
        if (got->refused) break;
        if (got->type == a.string) return latin1_to_utf8(as_chars(got->bytes));
        return sanitize_utf8(as_chars(got->bytes));
    }
    throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
}

std::string Clipboard::get_html() {
    std::lock_guard lock(impl_->read_mutex);
    const xcb_atom_t html = impl_->atom.text_html;
    auto got = impl_->read_target(html, [&](xcb_atom_t t) { return t == html; }, nullptr);
    if (!got || got->refused) throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
    return sanitize_utf8(as_chars(got->bytes));
}

RgbaImage Clipboard::get_image(ReadProgress* progress) { return std::move(get_encoded_image(progress).pixels); }

EncodedImage Clipboard::get_encoded_image(ReadProgress* progress) {
    return std::move(*get_encoded_image_unless({}, progress));
}

std::optional<EncodedImage> Clipboard::get_encoded_image_unless(const std::vector<std::uint8_t>& known,
                                                                ReadProgress* progress) {
    const xcb_atom_t png_atom = impl_->atom.image_png;
    std::optional<Impl::Transfer> png;
    {
        std::lock_guard lock(impl_->read_mutex);
        if (!Impl::offers(impl_->offered_targets(progress), png_atom))
            throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
        // An empty file is no PNG, so an empty `known` never matches.
        png = impl_->read_target(png_atom, [&](xcb_atom_t t) { return t == png_atom; }, progress,
                                 known.empty() ? nullptr : &known);
    }
    if (!png || png->refused) throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
    if (png->same) {
        if (progress) progress->advance();
        return std::nullopt;
    }
    EncodedImage image;
    image.pixels = decode_png(png->bytes.data(), png->bytes.size(), impl_->limits.max_image_side);
    image.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png->bytes));
    if (progress) progress->advance();
    return image;
}

std::optional<SelectionOwner> Clipboard::owner(ReadProgress* progress) {
    std::lock_guard lock(impl_->read_mutex);
    impl_->check_connection();
    auto& a = impl_->atom;
    xcb_window_t window = impl_->selection_owner(a.clipboard);
    if (window == XCB_NONE) return std::nullopt;
    SelectionOwner out{window, std::nullopt};
    // Only asked when offered: some owners answer any target with their content.
    auto offered = impl_->offered_targets(progress);
    if (!offered || !Impl::offers(offered, a.timestamp)) return out;
    auto got = impl_->read_target(a.timestamp, [](xcb_atom_t t) { return t == XCB_ATOM_INTEGER; }, progress);
    if (got && !got->refused && got->bytes.size() >= 4) {
        std::uint32_t t;
        std::memcpy(&t, got->bytes.data(), 4);
        out.acquired = t;
    }
    return out;
}

std::shared_ptr<const OwnershipWatch> Clipboard::ownership_watch() const { return impl_->watch; }

std::optional<WatchedOwner> OwnershipWatch::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void OwnershipWatch::start(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    current_ = WatchedOwner{window, 0};
}

void OwnershipWatch::record_change(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    if (current_) current_ = WatchedOwner{window, current_->changes + 1};
}

void OwnershipWatch::lose() {
    std::lock_guard lock(mutex_);
    current_.reset();
}

namespace {
void add_text_targets(Content& content, const Clipboard::Impl& impl, const std::string& text) {
    auto utf8 = std::make_shared<const Bytes>(text.begin(), text.end());
    std::string latin1 = utf8_to_latin1(text);
    content.targets[impl.atom.utf8_string] = utf8;
    content.targets[impl.atom.text_plain_utf8] = utf8;
    content.targets[impl.atom.string] = std::make_shared<const Bytes>(latin1.begin(), latin1.end());
}
}  // namespace

void Clipboard::set_text(const std::string& text) {
    auto next = std::make_shared<Content>();
    add_text_targets(*next, *impl_, text);
    impl_->own(std::move(next));
}

void Clipboard::set_html(const std::string& html, const std::optional<std::string>& alt_text) {
    auto next = std::make_shared<Content>();
    next->targets[impl_->atom.text_html] = std::make_shared<const Bytes>(html.begin(), html.end());
    if (alt_text) add_text_targets(*next, *impl_, *alt_text);
    impl_->own(std::move(next));
}

void Clipboard::set_image(const RgbaImage& image) {
    auto next = std::make_shared<Content>();
    next->targets[impl_->atom.image_png] = std::make_shared<const Bytes>(encode_png(image));
    impl_->own(std::move(next));
}

void Clipboard::clear() { impl_->clear(); }

}  // namespace snipdock::platform
