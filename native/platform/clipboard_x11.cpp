// The CLIPBOARD selection over xcb: opening the connection, writing our
// content and handing it to a clipboard manager. The service thread that
// serves what we write is in clipboard_x11_serve.cpp, the reads in
// clipboard_x11_read.cpp; the threads and what they share are described in
// clipboard_x11_impl.hpp.

#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clipboard_x11_impl.hpp"
#include "platform/png_codec.hpp"
#include "platform/text_encoding.hpp"

namespace snipdock::platform {

using namespace clipboard_x11;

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

}  // namespace

ClipboardError::ClipboardError(ClipboardErrorKind kind, const std::string& detail)
    : std::runtime_error(error_text(kind, detail)), kind_(kind) {}

Clipboard::Impl::~Impl() {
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

void Clipboard::Impl::wake() {
    std::uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
}

xcb_atom_t Clipboard::Impl::intern(const char* name) {
    auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(conn, cookie, nullptr)};
    if (!r) throw ClipboardError(ClipboardErrorKind::Unknown, std::string("cannot intern the atom ") + name);
    return r->atom;
}

void Clipboard::Impl::check_connection() {
    if (broken || xcb_connection_has_error(conn)) {
        broken = true;
        throw ClipboardError(ClipboardErrorKind::Unknown, "the connection to the X11 display was lost");
    }
}

xcb_window_t Clipboard::Impl::selection_owner(xcb_atom_t selection) {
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
void Clipboard::Impl::watch_ownership() {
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

std::shared_ptr<const Content> Clipboard::Impl::content_snapshot() {
    std::lock_guard lock(content_mutex);
    return content;
}

xcb_timestamp_t Clipboard::Impl::server_time() {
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

void Clipboard::Impl::own(std::shared_ptr<Content> next) {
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

void Clipboard::Impl::clear() {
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
void Clipboard::Impl::hand_over() {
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
