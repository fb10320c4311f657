#pragma once
// The system clipboard (the X11 CLIPBOARD selection) on a connection of its own.
//
// Reads run on the calling thread and block it until the owner answered or a
// time-out passed; owning and serving the selection happens on the library's
// own service thread, so written content stays available to other programs for
// as long as this handle lives. Dropping the handle hands owned content to a
// clipboard manager, when the desktop runs one, within a bounded wait.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_digest.hpp"

namespace snipdock::platform {

enum class ClipboardErrorKind {
    ContentNotAvailable,
    ClipboardNotSupported,
    ClipboardOccupied,
    ConversionFailure,
    Unknown,
};

// The display text of every kind is fixed: callers compare against it.
class ClipboardError : public std::runtime_error {
public:
    explicit ClipboardError(ClipboardErrorKind kind, const std::string& detail = {});
    ClipboardErrorKind kind() const { return kind_; }

private:
    ClipboardErrorKind kind_;
};

// RGBA bytes, row-major from the top row, 4 bytes a pixel.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// An image as its owner offered it: the PNG file and the pixels decoded from
// it. The file is handed on so that whoever needs a PNG of the image can have
// the owner's own instead of encoding the pixels again, which for a 4K
// screenshot takes longer than the page may spend on a whole clipboard read.
struct EncodedImage {
    // Empty rgba (the sides kept) where a keeper let the pixels go once they
    // were taken.
    RgbaImage pixels;
    // Shared, so that a reply can send the file without copying it; null
    // where the keeper let it go too.
    std::shared_ptr<const std::vector<std::uint8_t>> png;
    // Names the file among those this process read, so that a reader can tell
    // an image it has already worked on from its id alone; 0 when nobody
    // keeps it (an image made here, a window icon).
    std::uint64_t content = 0;
    // The file's SHA-256 as read from its owner: what still tells the file
    // again once neither it nor its pixels are kept.
    FileDigest digest{};
};

// Counts a read's headway: every piece the owner delivers and every stage
// finished after it. Whoever bounds a read from outside tells a stalled owner
// (the count stands still) from a large transfer still arriving by it.
class ReadProgress {
public:
    void advance() { steps_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t steps() const { return steps_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> steps_{0};
};

// Who holds the selection, and since when by its own account (its TIMESTAMP
// answer, absent when it offers none). The same window with the same time is
// the same ownership, so an owner that follows the conventions holds the same
// content.
struct SelectionOwner {
    std::uint32_t window = 0;
    std::optional<std::uint32_t> acquired;
    bool operator==(const SelectionOwner&) const = default;
};

// The owner as the X server announces it (XFixes selection notices), kept
// current by the service thread: reading it asks nothing of the server or the
// owner. `changes` counts the ownership changes announced since the clipboard
// was opened; the same window acquiring the selection again counts too, so the
// same window with the same count is the same ownership, whatever the owner
// says of its own time.
struct WatchedOwner {
    std::uint32_t window = 0;  // 0: nobody owns the selection
    std::uint64_t changes = 0;
    bool operator==(const WatchedOwner&) const = default;
};

class OwnershipWatch {
public:
    // nullopt once the connection to the display is lost.
    std::optional<WatchedOwner> current() const;
    void record_change(std::uint32_t window);
    void start(std::uint32_t window);
    void lose();

private:
    mutable std::mutex mutex_;
    std::optional<WatchedOwner> current_;
};

// The name of the thread that serves the clipboard and hands callers their
// events (as the kernel keeps it, at most 15 bytes).
inline constexpr const char* kClipboardServiceThread = "clipboard-x11";

struct ClipboardLimits {
    // How long the owner may take to start answering, and between two INCR chunks.
    std::chrono::milliseconds request_timeout{1000};
    // Upper bound for one whole read, however steadily the owner sends.
    std::chrono::milliseconds transfer_timeout{5000};
    // Larger transfers are refused without being buffered further.
    std::size_t max_transfer_bytes = 64u << 20;
    // Images whose header claims a larger side are refused before decoding.
    std::uint32_t max_image_side = 8000;
    // How long dropping the handle serves a clipboard manager's SAVE_TARGETS.
    std::chrono::milliseconds handover_timeout{1000};
    // An outgoing INCR transfer whose requestor stops reading is dropped after this.
    std::chrono::milliseconds serve_timeout{5000};
};

class Clipboard {
public:
    // `display` null means $DISPLAY. Throws ClipboardError.
    static std::unique_ptr<Clipboard> open(const char* display = nullptr, ClipboardLimits limits = {});
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Each throws ClipboardError.
    // Reads ask TARGETS first and request only what the owner offers; an
    // answer of another type than asked for is refused before it is transferred.
    std::string get_text(ReadProgress* progress = nullptr);  // invalid UTF-8 is replaced by U+FFFD
    std::string get_html();
    RgbaImage get_image(ReadProgress* progress = nullptr);   // decoded from image/png
    EncodedImage get_encoded_image(ReadProgress* progress = nullptr);  // the same, with the PNG bytes as read
    // The same, unless the owner's file has the digest `known`: then nullopt
    // is answered, and nothing of the file was kept or decoded (the pixels
    // are those of the file `known` names).
    std::optional<EncodedImage> get_encoded_image_unless(const std::optional<FileDigest>& known,
                                                         ReadProgress* progress = nullptr);
    // The current owner; nullopt when nobody owns the selection.
    std::optional<SelectionOwner> owner(ReadProgress* progress = nullptr);
    // Null when the display has no XFixes: then only owner() can tell.
    std::shared_ptr<const OwnershipWatch> ownership_watch() const;
    void set_text(const std::string& text);
    void set_html(const std::string& html, const std::optional<std::string>& alt_text);
    void set_image(const RgbaImage& image);
    void clear();

    struct Impl;

private:
    explicit Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace snipdock::platform
