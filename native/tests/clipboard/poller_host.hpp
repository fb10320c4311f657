/*
 * Runs the real polling task without a clipboard. RecordingHost answers reads with functions the
 * test sets and keeps the events it is given; PollerUnderTest connects it to tracking and a thread
 * pool, then starts the task. The test and the poller use the host from different threads, so one
 * mutex guards its state, and a condition variable wakes `wait` when a text read begins or an
 * event is recorded.
 */
#pragma once
// A PollerHost whose reads the test scripts and whose events it records.

#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "plugins/clipboard-manager/system_clipboard.hpp"
#include "src/clipboard_poller.hpp"

namespace snipdock::testing {

struct RecordedEvent {
    std::string name;
    framework::OrderedJson payload;
};

class RecordingHost : public clipboard_poller::PollerHost {
public:
    using TextRead = std::function<std::string()>;
    using ImageRead = std::function<platform::RgbaImage()>;

    // Takes effect from the next read on; a read already begun keeps the function it copied.
    void set_reads(TextRead text, ImageRead image) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        image_ = std::move(image);
    }
    std::string read_text(platform::ReadProgress&) override {
        TextRead f;
        {
            std::lock_guard lock(mutex_);
            // Counted before the function runs, so a read that throws or hangs counts too.
            ++text_reads_;
            f = text_;
        }
        cv_.notify_all();
        // Called with the mutex free, so a slow read does not block the test's own calls to the
        // host.
        return f();
    }
    // Image reads are not counted and do not wake `wait`.
    std::shared_ptr<const platform::EncodedImage> read_image(platform::ReadProgress&, std::uint64_t) override {
        ImageRead f;
        {
            std::lock_guard lock(mutex_);
            f = image_;
        }
        return std::make_shared<const platform::EncodedImage>(platform::EncodedImage{f(), nullptr, 0});
    }
    void emit(const std::string& event, const framework::OrderedJson& payload) override {
        {
            std::lock_guard lock(mutex_);
            if (fail_next_emit_) {
                fail_next_emit_ = false;
                // Thrown before the event is stored, so a failed emit leaves no trace in
                // `events_`. The flag is already cleared, and the next emit succeeds.
                throw std::runtime_error("the page is gone");
            }
            events_.push_back({event, payload});
        }
        cv_.notify_all();
    }
    void fail_next_emit() {
        std::lock_guard lock(mutex_);
        fail_next_emit_ = true;
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `pred(events, text reads so far)` holds.
    bool wait(const std::function<bool(const std::vector<RecordedEvent>&, int)>& pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // `pred` runs with the mutex held: it must use its arguments, since calling events() or
        // text_reads() from it would lock the same mutex twice.
        return cv_.wait_for(lock, timeout, [&] { return pred(events_, text_reads_); });
    }
    int text_reads() {
        std::lock_guard lock(mutex_);
        return text_reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    TextRead text_ = [] { return std::string(); };
    ImageRead image_ = [] { return platform::RgbaImage{}; };
    std::vector<RecordedEvent> events_;
    int text_reads_ = 0;
    bool fail_next_emit_ = false;
};

// A poller with clipboard tracking of its own; its runtime is stopped (not joined: the
// task never ends) when the test is over.
struct PollerUnderTest {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    clipboard_tracking::ClipboardTracking tracking;
    asio::thread_pool* pool = new asio::thread_pool(2);

    std::shared_ptr<clipboard_poller::PollingTask> start(std::uint64_t interval_ms,
                                                         std::shared_ptr<clipboard_poller::PollerHost> with = nullptr) {
        clipboard_poller::PollerOptions options;
        // The options point back into this object, the gate by address and the callbacks through
        // `this`, so it must not be copied or moved once started.
        options.gate = &tracking.read_gate;
        options.acknowledgement = [this] { return tracking.acknowledgements.latest(); };
        options.next_event_id = [this] { return tracking.event_ids.next(); };
        // With a host passed in, `host` sees only what that one forwards to it.
        return clipboard_poller::start_polling_task(pool->get_executor(), with ? with : host,
                                                    std::make_shared<clipboard_poller::PollingState>(interval_ms),
                                                    options);
    }
    ~PollerUnderTest() { pool->stop(); }  // leaked on purpose: read threads may still post to it
};

inline std::size_t count_of(const std::vector<RecordedEvent>& events, const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
}

}  // namespace snipdock::testing
