#pragma once
// Watches the clipboard by polling: each tick reads text and image (each on a
// named thread of its own, cut off after 500 ms without headway), reduces them
// to a fingerprint and
// announces a changed fingerprint as `clipboard-changed` {eventId, fingerprint},
// re-sending it on every tick until the web client acknowledges that event.

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "framework/json.hpp"
#include "platform/clipboard.hpp"
#include "src/clipboard_tracking.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::clipboard_poller {

inline constexpr const char* kClipboardChangedEvent = "clipboard-changed";
inline constexpr const char* kPermissionErrorEvent = "permission-error";
inline constexpr std::uint64_t kMinIntervalMs = 500;
inline constexpr std::uint64_t kMaxIntervalMs = 50000;

// The polling interval in milliseconds, shared between the application's
// managed state and the polling task.
class PollingState {
public:
    explicit PollingState(std::uint64_t interval_ms = 2000) : interval_ms_(interval_ms) {}
    std::uint64_t interval_ms() const {
        std::shared_lock lock(mutex_);
        return interval_ms_;
    }
    void store(std::uint64_t interval_ms) {
        std::unique_lock lock(mutex_);
        interval_ms_ = interval_ms;
    }
    // Polls finished since polling started: what shows that a stretch of polls
    // has passed, where the polls themselves leave no trace (a reused read).
    std::uint64_t polls() const { return polls_.load(std::memory_order_relaxed); }
    void count_poll() { polls_.fetch_add(1, std::memory_order_relaxed); }

private:
    mutable std::shared_mutex mutex_;
    std::uint64_t interval_ms_;
    std::atomic<std::uint64_t> polls_{0};
};

std::uint64_t current_polling_interval(const PollingState& state);
// The `set_polling_interval` command: stores the interval clamped to 500..50000.
void set_polling_interval(PollingState& state, std::uint64_t interval_ms);

// ---- fingerprints ----

std::string sha256_hex(std::string_view bytes);
// "text:{UTF-8 byte length}:{sha256}" for any text (callers drop empty texts).
std::string text_fingerprint_part(std::string_view utf8);
// "image:{w}x{h}:{byte length}:{sha256}", or "image:empty" for empty RGBA data.
std::string image_fingerprint_part(std::uint32_t width, std::uint32_t height, std::string_view rgba);
// Width and height 1..8000 and exactly width x height x 4 bytes.
bool is_valid_clipboard_image(std::uint32_t width, std::uint32_t height, std::size_t rgba_bytes);
// The image part of a valid image, else the empty text.
std::string image_fingerprint(const platform::RgbaImage& image);
std::string combine_source_fingerprints(const std::optional<std::string>& text_part,
                                        const std::optional<std::string>& image_part);

struct Skip {};
struct Empty {};
struct Fingerprint {
    std::string value;
};
using ClipboardPollDecision = std::variant<Skip, Empty, Fingerprint>;
ClipboardPollDecision clipboard_poll_decision(std::optional<std::string> text_part,
                                              std::optional<std::string> image_part, bool skip);

bool is_expected_clipboard_content_miss(std::string_view error);
bool is_expected_clipboard_image_miss(std::string_view error);
bool is_permission_error(std::string_view error);

// ---- reuse of unchanged content ----

// Whose content a read was: the selection owner's window and the time it
// acquired the selection by its TIMESTAMP answer. An owner that follows the
// conventions changes its content only by acquiring the selection again, so
// while the key stands the content does.
struct OwnerKey {
    std::uint32_t window = 0;
    std::uint32_t acquired = 0;
    // The display's count of ownership changes, where it announces them; then
    // `acquired` is unused.
    std::optional<std::uint64_t> changes;
    bool operator==(const OwnerKey&) const = default;
};
// No key without an owner or without its TIMESTAMP: such content is always read.
std::optional<OwnerKey> owner_key(const std::optional<platform::SelectionOwner>& owner);
// The display's announcements identify every ownership, also one without an
// owner or of an owner without TIMESTAMP.
std::optional<OwnerKey> announced_owner_key(const std::optional<platform::WatchedOwner>& watched);

// Some owners replace their content without acquiring the selection again
// (their key stands still); reading everything at least this often bounds how
// long such a change goes unannounced, at the cost of one full read per period.
inline constexpr std::chrono::seconds kFullReadPeriod{30};
// Large content is read again less often, in proportion to its size up to
// kLongestFullReadPeriod: a held 4K photo's read moves tens of megabytes and
// cost as much every 30 s as all the polls between did.
inline constexpr std::size_t kFullReadBytesPerPeriod = std::size_t{8} << 20;
inline constexpr std::chrono::seconds kLongestFullReadPeriod{120};
// The period for content whose fingerprint part is `part`, by the byte count
// the part names (a text's length, an image's RGBA bytes).
std::chrono::milliseconds full_read_period(std::string_view part);

// The fingerprint part of the last complete read of one kind (text or image),
// and whose content it was, or that the last read of that content failed.
// Shared by the task and its read threads.
class FingerprintReuse {
public:
    using Clock = std::chrono::steady_clock;
    // The part to use instead of reading: only for the same key as the last
    // complete read, and only within its full-read period (full_read_period).
    std::optional<std::string> reusable(const std::optional<OwnerKey>& key, Clock::time_point now) const;
    // True when the last read of this key failed, within kFullReadPeriod of
    // it: an owner that stalls or garbles its transfer would fail the same way
    // on every poll, each time holding a read thread and the owner for seconds.
    bool failed(const std::optional<OwnerKey>& key, Clock::time_point now) const;
    // After a complete read that began at `read_at`; a read without a key is
    // never reused.
    void remember(const std::optional<OwnerKey>& key, std::string part, Clock::time_point read_at);
    // After a read that began at `read_at` failed on the owner's side (not on
    // a busy lock, which says nothing of the content).
    void remember_failure(const std::optional<OwnerKey>& key, Clock::time_point read_at);
    void forget();

private:
    struct Entry {
        OwnerKey key;
        std::optional<std::string> part;  // none: the read failed
        Clock::time_point read_at;
        Clock::duration period;
    };
    const Entry* current(const std::optional<OwnerKey>& key, Clock::time_point now) const;
    mutable std::mutex mutex_;
    std::optional<Entry> last_;
};

// ---- delivery ----

struct Emit {
    std::uint64_t event_id;
    bool retry;
    bool operator==(const Emit&) const = default;
};
struct Acknowledged {
    bool operator==(const Acknowledged&) const = default;
};
struct Unchanged {
    bool operator==(const Unchanged&) const = default;
};
using ClipboardDeliveryAction = std::variant<Emit, Acknowledged, Unchanged>;

struct ClipboardDeliveryState {
    std::string delivered_fingerprint;
    std::optional<std::string> pending_fingerprint;
    std::uint64_t pending_event_id = 0;

    ClipboardDeliveryAction observe(const std::string& current,
                                    const std::optional<clipboard_tracking::ClipboardSourceAcknowledgement>& ack,
                                    const std::function<std::uint64_t()>& next_event_id);
};

// ---- the task ----

// What the task needs of the application: the plugin's reads and the event sink.
// Reads report clipboard failures by throwing plugins::clipboard_manager::Error;
// anything else they throw counts as the plugin failing abnormally. A read
// advances `progress` while it makes headway, which keeps the task waiting for it.
class PollerHost {
public:
    virtual ~PollerHost() = default;
    virtual std::string read_text(platform::ReadProgress& progress) = 0;
    // Its pixels may be left out when its `content` is `known_content`, the
    // content of the last image read (0 for none).
    virtual std::shared_ptr<const platform::EncodedImage> read_image(platform::ReadProgress& progress,
                                                                     std::uint64_t known_content) = 0;
    // Who holds the clipboard, asked before each read when the display does
    // not announce it; without either answer nothing is reused and every poll
    // reads everything.
    virtual std::optional<platform::SelectionOwner> selection_owner(platform::ReadProgress&) { return std::nullopt; }
    // Who owns the clipboard as the display announced it; must answer at once
    // (it is asked on the polling task itself). nullopt when not known.
    virtual std::optional<platform::WatchedOwner> watched_owner() { return std::nullopt; }
    virtual void emit(const std::string& event, const framework::OrderedJson& payload) = 0;
};

// Where the task claims reads, finds the web client's acknowledgement and
// numbers its events; start_polling takes all three from the application's
// ClipboardTracking.
struct PollerOptions {
    clipboard_tracking::ClipboardReadGate* gate = nullptr;
    std::function<std::optional<clipboard_tracking::ClipboardSourceAcknowledgement>()> acknowledgement;
    std::function<std::uint64_t()> next_event_id;
    // How long a read may go without headway: an owner that stops answering
    // is given up on after this.
    std::chrono::milliseconds read_limit{500};
    // How long a read that keeps making headway may take in all: a large
    // image still arriving is not cut off, but a trickle does not hold the
    // poll for ever. The library's own transfer bound is about as long.
    std::chrono::milliseconds read_total_limit{5000};
};

// A running polling task. Stopping it ends the task at its next step: a
// pending sleep is cut short, and no read begins after stop(). A read already
// in flight keeps its own deadline.
class PollingTask : public std::enable_shared_from_this<PollingTask> {
public:
    explicit PollingTask(asio::any_io_executor strand) : strand_(std::move(strand)) {}
    void stop();
    bool stopped() const { return stopped_.load(); }
    // True once the task has ended, false when `limit` passed first.
    bool wait_finished(std::chrono::milliseconds limit);

    // The task's own side, on its strand: the timer to cut short, and its end.
    void set_sleep_timer(asio::steady_timer* timer) { sleep_ = timer; }
    void mark_finished();

private:
    asio::any_io_executor strand_;
    asio::steady_timer* sleep_ = nullptr;  // touched on the strand only
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
};

// Starts the task on `executor` (it runs on a strand of it and never blocks it).
std::shared_ptr<PollingTask> start_polling_task(asio::any_io_executor executor, std::shared_ptr<PollerHost> host,
                                                std::shared_ptr<PollingState> state, PollerOptions options = {});

// The production wiring: reads through the clipboard plugin's managed state,
// emits through the application, runs on the application's worker pool. The
// task is managed state of the application, so stop_polling can end it.
void start_polling(framework::App& app, std::shared_ptr<PollingState> state);
// Ends the application's polling task, if one runs; waits at most `limit` for it.
void stop_polling(framework::App& app, std::chrono::milliseconds limit);

}  // namespace snipdock::clipboard_poller
