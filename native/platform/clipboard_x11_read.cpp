// The read side of the clipboard: asking the owner for a target and taking
// its answer, whole or in INCR pieces, on the caller's thread, with the events
// the service thread hands over. Kept apart from the serving so that what a
// read waits for, and how long, reads in one place.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clipboard_x11_impl.hpp"
#include "platform/large_buffer.hpp"
#include "platform/png_codec.hpp"
#include "platform/text_encoding.hpp"

namespace snipdock::platform {

using namespace clipboard_x11;

// Waits for an event that `match` accepts, dropping the ones it rejects.
// `alive` is asked every 100 ms and may end the wait early.
template <class Match, class Alive>
std::optional<PendingEvent> Clipboard::Impl::wait_event(Clock::time_point deadline, Match match, Alive alive) {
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
Reply<xcb_get_property_reply_t> Clipboard::Impl::get_property(xcb_atom_t prop, bool del, std::uint32_t units) {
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
std::uint32_t Clipboard::Impl::capped_units() const {
    return static_cast<std::uint32_t>(limits.max_transfer_bytes / 4 + 1);
}

std::size_t Clipboard::Impl::value_bytes(const xcb_get_property_reply_t* r) {
    return static_cast<std::size_t>(xcb_get_property_value_length(r));
}

void Clipboard::Impl::too_large() {
    throw ClipboardError(ClipboardErrorKind::ConversionFailure, "transfer larger than the limit");
}

void Clipboard::Impl::drop_property(xcb_atom_t prop) {
    xcb_delete_property(conn, reader_window, prop);
    xcb_flush(conn);
}

namespace {
using Transfer = Clipboard::Impl::Transfer;

// Gathers a transfer's pieces, and digests them as they arrive when asked
// to; a read only to tell whether the file is still the one the caller knows
// digests them without gathering, so an unchanged file costs no buffer of its
// size and no copy into one.
struct Gathered {
    Clipboard::Impl::Gathering how;
    Bytes bytes;
    std::size_t taken = 0;

    void reserve(std::size_t n) {
        if (!how.digest_only) reserve_large(bytes, n);
    }
    std::size_t size() const { return taken; }
    void add(const std::uint8_t* p, std::size_t n) {
        taken += n;
        if (how.digest) how.digest->add(p, n);
        if (how.digest_only) return;
        // Grown as insert would, but by reserve_large, for an owner whose INCR announcement fell short.
        if (bytes.size() + n > bytes.capacity()) reserve_large(bytes, std::max(bytes.capacity() * 2, bytes.size() + n));
        bytes.insert(bytes.end(), p, p + n);
    }
    Transfer finish(xcb_atom_t type) { return Transfer{type, std::move(bytes)}; }
};
}  // namespace

// The owner's answer for `target`, or nullopt when it has no such conversion.
// The answer's type is looked at before its value is fetched (for INCR, at
// the first piece), so an owner answering with something else costs one
// small request, not the transfer.
std::optional<Clipboard::Impl::Transfer> Clipboard::Impl::read_target(xcb_atom_t target,
                                                                      const std::function<bool(xcb_atom_t)>& accept,
                                                                      ReadProgress* progress, Gathering gathering) {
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
        Gathered gathered{gathering, {}};
        gathered.add(static_cast<const std::uint8_t*>(xcb_get_property_value(whole.ptr)), value_bytes(whole.ptr));
        return gathered.finish(whole->type);
    }

    // INCR: the announced size is a lower bound; refuse early when it alone is too much.
    auto announce = get_property(prop, false, 1);
    xcb_atom_t type = XCB_NONE;
    Gathered out{gathering, {}};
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
std::optional<std::vector<xcb_atom_t>> Clipboard::Impl::offered_targets(ReadProgress* progress) {
    auto got = read_target(
        atom.targets, [&](xcb_atom_t t) { return t == XCB_ATOM_ATOM || t == atom.targets; }, progress);
    if (!got || got->refused) return std::nullopt;
    std::vector<xcb_atom_t> list(got->bytes.size() / sizeof(xcb_atom_t));
    if (!list.empty()) std::memcpy(list.data(), got->bytes.data(), list.size() * sizeof(xcb_atom_t));
    return list;
}

bool Clipboard::Impl::offers(const std::optional<std::vector<xcb_atom_t>>& offered, xcb_atom_t target) {
    return !offered || std::find(offered->begin(), offered->end(), target) != offered->end();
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
    return std::move(*get_encoded_image_unless(std::nullopt, progress));
}

std::optional<EncodedImage> Clipboard::get_encoded_image_unless(const std::optional<FileDigest>& known,
                                                                ReadProgress* progress) {
    const xcb_atom_t png_atom = impl_->atom.image_png;
    auto is_png = [&](xcb_atom_t t) { return t == png_atom; };
    std::optional<Impl::Transfer> png;
    FileDigest digest{};
    {
        std::lock_guard lock(impl_->read_mutex);
        if (!Impl::offers(impl_->offered_targets(progress), png_atom))
            throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
        if (known) {
            FileDigester digester;
            png = impl_->read_target(png_atom, is_png, progress, {&digester, true});
            if (!png || png->refused) throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
            if (digester.finish() == *known) {
                if (progress) progress->advance();
                return std::nullopt;
            }
            // Another file under the same ownership is rare enough that it is
            // asked for once more rather than gathered on every read again.
        }
        FileDigester digester;
        png = impl_->read_target(png_atom, is_png, progress, {&digester, false});
        if (png && !png->refused) digest = digester.finish();
    }
    if (!png || png->refused) throw ClipboardError(ClipboardErrorKind::ContentNotAvailable);
    EncodedImage image;
    image.pixels = decode_png(png->bytes.data(), png->bytes.size(), impl_->limits.max_image_side);
    image.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png->bytes));
    image.digest = digest;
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

}  // namespace snipdock::platform
