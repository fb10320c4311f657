// The service thread of the clipboard: it answers other programs'
// SelectionRequests from the content we published, drives outgoing INCR
// transfers, keeps the ownership watch current and hands waiting callers their
// events. Apart from the read side because nothing here runs on a caller's
// thread.

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/clipboard_x11_impl.hpp"

namespace snipdock::platform {

using namespace clipboard_x11;

// How long the service thread may sleep in poll: -1 for as long as nothing
// comes (every reply of a caller is followed by a poke), a short period
// while a caller waits for events, else until the next outgoing transfer
// is due to be dropped.
int Clipboard::Impl::service_timeout_ms() const {
    // The short period matters because xcb reads events into its own queue while a caller's thread
    // waits for a reply. The socket then no longer looks readable, and poll alone would sleep past
    // those events.
    if (waiting_callers.load() > 0) return 25;
    if (outgoing.empty()) return -1;
    auto due = std::min_element(outgoing.begin(), outgoing.end(), [](const auto& a, const auto& b) {
                   return a.deadline < b.deadline;
               })->deadline;
    // Rounding up keeps poll from waking just before the deadline: 0.4 ms left becomes 1, not 0,
    // which would spin. An overdue deadline gives a negative count, and the clamp turns it into 0,
    // because poll takes a negative time-out as forever.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// `stopping` is tested only between rounds, so setting it must go with a write to wake_fd. Without
// one, an idle service with no transfers and no waiting callers stays in poll.
void Clipboard::Impl::run_service() {
    pthread_setname_np(pthread_self(), kClipboardServiceThread);
    const int xfd = xcb_get_file_descriptor(conn);
    while (!stopping) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        ::poll(fds, 2, service_timeout_ms());
        // An unread wake would leave the descriptor readable and make every later poll return at
        // once.
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            (void)!::read(wake_fd, &v, sizeof v);
        }
        // Drains the queue whichever descriptor woke us, even after a time-out, since xcb may hold
        // events that poll can't see. Each event is heap memory that xcb hands over, hence the
        // free.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            handle_event(ev);
            std::free(ev);
        }
        // Checked after the drain, so events that arrived before the failure are still handled.
        // Taking events_mutex before notifying means that a waiter which has just tested its
        // condition is already asleep and gets the signal.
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

void Clipboard::Impl::handle_event(xcb_generic_event_t* ev) {
    // The top bit of response_type marks events sent by another client, so it is masked off: a
    // sent SelectionNotify arrives as 159 and becomes 31. XFixes numbers its events from a base
    // known only at run time, so this can't be a case label.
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
            // With `since` at 5000, a clear timed 4000 is ignored and one timed 6000 drops the
            // content. If `since` is XCB_CURRENT_TIME there is nothing to compare, and any clear
            // counts.
            std::lock_guard lock(content_mutex);
            // A clear older than our latest acquisition belongs to an earlier ownership.
            if (content && (content->since == XCB_CURRENT_TIME || e->time >= content->since)) content.reset();
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
            std::lock_guard lock(events_mutex);
            if (e->requestor == reader_window) {
                // The property is passed on as it came, XCB_NONE included, which is how an owner
                // refuses a conversion.
                reader_events.push_back({PendingEvent::Kind::SelectionNotify, e->selection, e->target,
                                         e->property, e->time});
            } else if (e->requestor == owner_window && e->selection == atom.clipboard_manager) {
                // Set for a refusal too: any answer from the clipboard manager ends the wait.
                handover_done = true;
            }
            events_cv.notify_all();
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
            // Only new values are queued for the reader. A deletion on reader_window goes on to
            // the last branch, so an INCR transfer to our own reader advances like one to another
            // program.
            if (e->window == reader_window && e->state == XCB_PROPERTY_NEW_VALUE) {
                std::lock_guard lock(events_mutex);
                reader_events.push_back({PendingEvent::Kind::PropertyNewValue, XCB_NONE, XCB_NONE, e->atom, e->time});
                events_cv.notify_all();
            } else if (e->window == owner_window && e->atom == atom.stamp) {
                std::lock_guard lock(events_mutex);
                // The event carries the X server's clock, the same clock that the selection times
                // compared here come from.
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

// `count` is in units of `format` bits, not bytes: three atoms at format 32 are 3. The request is
// only buffered, so the caller has to flush.
void Clipboard::Impl::put_property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint8_t format,
                                   std::uint32_t count, const void* data) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, prop, type, format, count, data);
}

// Each request gets exactly one SelectionNotify, refusals included, because the requestor waits
// for it. Working from one snapshot keeps all the targets of a MULTIPLE request on the same
// content.
void Clipboard::Impl::serve(const xcb_selection_request_event_t* r) {
    xcb_atom_t property = r->property == XCB_NONE ? r->target : r->property;  // obsolete requestors
    auto snap = content_snapshot();
    bool ok = false;
    // A request timed before we took the selection was meant for an earlier owner: with `since` at
    // 5000, 4900 is refused and 5000 is served.
    if (r->selection == atom.clipboard && r->owner == owner_window && snap &&
        (r->time == XCB_CURRENT_TIME || snap->since == XCB_CURRENT_TIME || r->time >= snap->since)) {
        // MULTIPLE reads its list of pairs from the property, so the fallback to the target's name
        // can't stand in for a missing one.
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
    // Sent after the property is written. The server handles one connection's requests in order,
    // so the data is there when the requestor looks.
    xcb_send_event(conn, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(conn);
}

bool Clipboard::Impl::convert(xcb_window_t w, xcb_atom_t target, xcb_atom_t prop, const Content& c) {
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
    // Data of exactly chunk_bytes still goes in one piece; one byte more starts an INCR transfer.
    if (data->size() > chunk_bytes) {
        // INCR: announce a lower bound, then one chunk per deletion of the property.
        // Our own windows already report property changes and must keep doing so.
        if (!is_own_window(w)) {
            // Must precede the announcement below, or the requestor's first deletion could go
            // unreported and the transfer would never start.
            std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &mask);
        }
        // The announced size has 32 bits. Anything larger is capped at 4294967295, which still
        // holds as a lower bound.
        std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
        put_property(w, prop, atom.incr, 32, 1, &size);
        // continue_outgoing takes the first match for a window and property, so an abandoned
        // transfer left here would feed old data into the new one.
        std::erase_if(outgoing, [&](const OutgoingTransfer& t) { return t.window == w && t.property == prop; });
        outgoing.push_back({w, prop, target, data, 0, Clock::now() + limits.serve_timeout});
        return true;
    }
    put_property(w, prop, target, 8, static_cast<std::uint32_t>(data->size()), data->data());
    return true;
}

bool Clipboard::Impl::serve_multiple(xcb_window_t w, xcb_atom_t prop, const Content& c) {
    // The length is in 32-bit units: 4096 of them are 16 KiB, or 2048 pairs.
    auto cookie = xcb_get_property(conn, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(conn, cookie, nullptr)};
    if (!r || r->format != 32) return false;
    int n = xcb_get_property_value_length(r.ptr) / 4;
    auto* raw = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.ptr));
    // An unpaired last atom is dropped: n = 5 keeps 4.
    std::vector<xcb_atom_t> pairs(raw, raw + n - (n % 2));
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        // A failed pair is marked with XCB_NONE and the others still go through. The list is then
        // written back, so the requestor can tell which ones succeeded.
        if (pairs[i] == atom.multiple || !convert(w, pairs[i], pairs[i + 1], c)) pairs[i + 1] = XCB_NONE;
    }
    put_property(w, prop, r->type, 32, static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
}

// Runs once per deletion of the property. With chunk_bytes at 100, 250 bytes go out as 100, 100,
// 50 and 0; the last is needed even when the data is an exact multiple of the chunk.
void Clipboard::Impl::continue_outgoing(xcb_window_t w, xcb_atom_t prop) {
    auto it = std::find_if(outgoing.begin(), outgoing.end(),
                           [&](const OutgoingTransfer& t) { return t.window == w && t.property == prop; });
    // Also the normal end of a one-piece conversion, whose deletion matches no transfer.
    if (it == outgoing.end()) return;
    std::size_t left = it->data->size() - it->offset;
    std::size_t n = std::min(left, chunk_bytes);
    put_property(w, prop, it->type, 8, static_cast<std::uint32_t>(n), it->data->data() + it->offset);
    if (n == 0) {
        // The zero-length chunk ends the transfer.
        bool other = std::any_of(outgoing.begin(), outgoing.end(),
                                 [&](const OutgoingTransfer& t) { return t.window == w && &t != &*it; });
        outgoing.erase(it);
        // Property events stay on while another transfer to this window needs them. `other` is
        // worked out before the erase, which invalidates `it`.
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

void Clipboard::Impl::expire_outgoing() {
    auto now = Clock::now();
    // `<=` agrees with service_timeout_ms, which returns 0 once a deadline is reached; the entry
    // has to go in that same round.
    std::erase_if(outgoing, [&](const OutgoingTransfer& t) { return t.deadline <= now; });
}

}  // namespace snipdock::platform
