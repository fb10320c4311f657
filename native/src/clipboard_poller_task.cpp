// The polling task: each poll's bounded reads on threads of their own, how
// their outcomes are classified and reported, the announcement, the sleep,
// and the task's start, stop and production wiring. The rules it applies live
// beside it (fingerprints, re-reads, delivery); this file is what runs them.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "plugins/clipboard-manager/system_clipboard.hpp"
#include "src/clipboard_poller_impl.hpp"
#include "src/log_target.hpp"

namespace snipdock::clipboard_poller {

namespace {

constexpr const char* kLogTarget = "snipdock_lib::clipboard_poller";
constexpr const char* kReadThreadName = "snipdock-clipboard-poll";
constexpr const char* kTimedOut = "clipboard read timed out";
constexpr const char* kPanicked = "clipboard plugin panicked";

std::shared_ptr<spdlog::logger> log() { return logging::target(kLogTarget); }

struct ReadOutcome {
    enum class Kind { Value, ReadError, WorkerError } kind;
    std::string text;
};

struct PendingRead {
    explicit PendingRead(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<ReadOutcome> result;
    platform::ReadProgress progress;
};

// One bounded read on a thread of its own, unless the part is known
// `unchanged` without reading. The thread keeps the read gate
// until its clipboard call returns, also after we stopped waiting for it.
// The wait is given up when a whole `limit` passes without headway (or when
// `keep_waiting` says so); a read that keeps moving may take `total_limit`.
// `read` is copied before the first suspension; callers keep it alive until then.
// (Temporaries inside co_await expressions are what g++ 12 mishandles, so
// callers pass named objects and this frame awaits nothing inside an argument.)
asio::awaitable<ReadOutcome> run_clipboard_read_with_timeout(clipboard_tracking::ClipboardReadGate& gate,
                                                             const ClipboardRead& read,
                                                             const std::optional<std::string>& unchanged,
                                                             std::chrono::milliseconds limit,
                                                             std::chrono::milliseconds total_limit,
                                                             const std::function<bool()>& keep_waiting) {
    using K = ReadOutcome::Kind;
    if (unchanged) co_return ReadOutcome{K::Value, *unchanged};
    if (!gate.try_begin_polling_read()) co_return ReadOutcome{K::WorkerError, "clipboard read worker already in flight"};
    auto executor = co_await asio::this_coro::executor;
    auto pending = std::make_shared<PendingRead>(executor);
    const auto started = std::chrono::steady_clock::now();
    try {
        framework::background_threads().start(kReadThreadName, [pending, read, gate_ptr = &gate] {
            auto& gate = *gate_ptr;
            ReadOutcome r;
            try {
                r = {K::Value, read(pending->progress)};
            } catch (const plugins::clipboard_manager::Error& e) {
                r = {K::ReadError, e.what()};
            } catch (...) {
                r = {K::ReadError, kPanicked};
            }
            gate.finish_read_worker();
            // The task runs on a strand: this lands either before it checks or while it waits.
            asio::post(pending->timer.get_executor(), [pending, r = std::move(r)]() mutable {
                pending->result = std::move(r);
                pending->timer.cancel();
            });
        });
    } catch (const std::system_error& e) {
        gate.finish_read_worker();
        co_return ReadOutcome{K::WorkerError, std::string("Failed to start clipboard read worker: ") + e.what()};
    }
    // The result is posted to this strand, so it cannot slip in between the check and the wait.
    std::uint64_t seen = 0;
    while (!pending->result) {
        pending->timer.expires_after(limit);
        std::error_code ec;
        co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (pending->result) break;
        std::uint64_t steps = pending->progress.steps();
        if (steps == seen || !keep_waiting() || std::chrono::steady_clock::now() - started >= total_limit) {
            co_return ReadOutcome{K::WorkerError, kTimedOut};
        }
        seen = steps;
    }
    co_return std::move(*pending->result);
}

struct ClipboardPermissionState {
    bool reported = false;
    bool seen_this_poll = false;

    void record_error(PollerHost& host, const std::string& error) {
        if (!is_permission_error(error)) return;
        if (!reported) {
            log()->error("[CLIPBOARD_POLLER] Permission error: {}", error);
            try {
                host.emit(kPermissionErrorEvent, framework::OrderedJson(nullptr));
            } catch (...) {
            }
            reported = true;
        }
        seen_this_poll = true;
    }
};

struct PollReads {
    bool skip = false;
    bool plugin_failure_logged = false;
};

// Classifies one read: the part it contributes (if any); whether it completed.
bool classify(const ReadOutcome& outcome, bool image, PollReads& poll, ClipboardPermissionState& permission,
              PollerHost& host, std::optional<std::string>& part) {
    using K = ReadOutcome::Kind;
    switch (outcome.kind) {
        case K::WorkerError:
            poll.skip = true;
            if (outcome.text == kTimedOut) {
                log()->info(image ? "[CLIPBOARD_POLLER] Clipboard image read timed out; skipping poll"
                                  : "[CLIPBOARD_POLLER] Clipboard text read timed out; skipping poll");
            }
            return false;
        case K::Value:
            poll.plugin_failure_logged = false;
            if (!outcome.text.empty()) part = outcome.text;
            return true;
        case K::ReadError:
            if (outcome.text == kPanicked) {
                if (!poll.plugin_failure_logged) {
                    // The line, trailing tag included, is kept verbatim:
                    // it is what this failure is found by in logs and in
                    // crash reports.
                    log()->error("[CLIPBOARD_POLLER] Upstream clipboard plugin panicked; skipping poll (SNIPDOCK-M/N)");
                    poll.plugin_failure_logged = true;
                }
                poll.skip = true;
            } else if (!(image ? is_expected_clipboard_image_miss(outcome.text)
                               : is_expected_clipboard_content_miss(outcome.text))) {
                permission.record_error(host, outcome.text);
                poll.skip = true;
            }
            return true;
    }
    return false;
}

// g++ 12 takes asio's coroutine frame allocation (its class operator new
// handing out memory from ::operator new) and the matching class operator
// delete for a mismatched pair once it inlines enough of them, and warns
// falsely; which frames it flags depends only on their size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> polling_task(std::shared_ptr<PollerHost> host, std::shared_ptr<PollingState> state,
                                   PollerOptions options, std::shared_ptr<PollingTask> task) {
    log()->info("[CLIPBOARD_POLLER] Polling started");
    ClipboardDeliveryState delivery;
    ClipboardPermissionState permission;
    PollReads reads;
    std::uint64_t poll_count = 0;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer sleep(executor);
    task->set_sleep_timer(&sleep);
    // Also when the frame is destroyed unfinished (its runtime went away).
    struct Finish {
        PollingTask& task;
        ~Finish() {
            task.set_sleep_timer(nullptr);
            task.mark_finished();
        }
    } finish{*task};
    const KindReader text_reader = text_kind(host);
    const KindReader image_reader = image_kind(host);
    const std::function<bool()> keep_waiting = [task] { return !task->stopped(); };
    ClipboardRead read;
    std::optional<std::string> unchanged;
    // Skips the poll as the failed read did, silently: its failure was logged when it happened.
    const ReadOutcome known_failure{ReadOutcome::Kind::WorkerError, "the last read of this content failed"};
    while (!task->stopped()) {
        ++poll_count;
        reads.skip = false;
        std::optional<std::string> text_part, image_part;

        // The digests run on the read threads, not on the runtime.
        ReadOutcome text = known_failure;
        if (prepare_read(host, text_reader, read, unchanged)) {
            text = co_await run_clipboard_read_with_timeout(*options.gate, read, unchanged, options.read_limit,
                                                            options.read_total_limit, keep_waiting);
        }
        if (task->stopped()) break;
        bool text_done = classify(text, false, reads, permission, *host, text_part);
        ReadOutcome image = known_failure;
        if (prepare_read(host, image_reader, read, unchanged)) {
            image = co_await run_clipboard_read_with_timeout(*options.gate, read, unchanged, options.read_limit,
                                                             options.read_total_limit, keep_waiting);
        }
        if (task->stopped()) break;
        bool image_done = classify(image, true, reads, permission, *host, image_part);

        if (text_done && image_done && !permission.seen_this_poll) permission.reported = false;
        permission.seen_this_poll = false;

        auto decision = clipboard_poll_decision(text_part, image_part, reads.skip);
        if (!std::holds_alternative<Skip>(decision)) {
            std::string current;
            if (auto* f = std::get_if<Fingerprint>(&decision)) current = f->value;
            auto action = delivery.observe(current, options.acknowledgement(), options.next_event_id);
            if (auto* emit = std::get_if<Emit>(&action)) {
                if (emit->retry) log()->info("[CLIPBOARD_POLLER] Poll #{} - Retrying clipboard source delivery", poll_count);
                else log()->info("[CLIPBOARD_POLLER] Poll #{} - Clipboard changed! Emitting event", poll_count);
                framework::OrderedJson payload;
                payload["eventId"] = emit->event_id;
                payload["fingerprint"] = *delivery.pending_fingerprint;
                try {
                    host->emit(kClipboardChangedEvent, payload);
                } catch (const std::exception& e) {
                    log()->error("[CLIPBOARD_POLLER] Failed to emit clipboard source event {}: {}", emit->event_id,
                                 e.what());
                }
            }
        }
        state->count_poll();
        sleep.expires_after(std::chrono::milliseconds(current_polling_interval(*state)));
        std::error_code ec;
        co_await sleep.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    log()->info("[CLIPBOARD_POLLER] Polling stopped");
}
#pragma GCC diagnostic pop

class AppPollerHost final : public PollerHost {
public:
    explicit AppPollerHost(framework::App& app) : app_(app) {}
    std::string read_text(platform::ReadProgress& progress) override { return clipboard()->read_text(&progress); }
    std::shared_ptr<const platform::EncodedImage> read_image(platform::ReadProgress& progress,
                                                             std::uint64_t known_content) override {
        return clipboard()->read_image(&progress, known_content);
    }
    std::optional<platform::SelectionOwner> selection_owner(platform::ReadProgress& progress) override {
        return clipboard()->selection_owner(&progress);
    }
    std::optional<platform::WatchedOwner> watched_owner() override {
        auto c = app_.try_state<plugins::clipboard_manager::SystemClipboard>();
        return c ? c->watched_owner() : std::nullopt;
    }
    void emit(const std::string& event, const framework::OrderedJson& payload) override { app_.emit(event, payload); }

private:
    std::shared_ptr<plugins::clipboard_manager::SystemClipboard> clipboard() {
        auto c = app_.try_state<plugins::clipboard_manager::SystemClipboard>();
        if (!c) throw plugins::clipboard_manager::Error::clipboard("the clipboard facility is not registered");
        return c;
    }
    framework::App& app_;
};

}  // namespace

void PollingTask::stop() {
    if (stopped_.exchange(true)) return;
    // The timer belongs to the strand: cancel it there, never from here.
    asio::post(strand_, [self = shared_from_this()] {
        if (self->sleep_) self->sleep_->cancel();
    });
}

void PollingTask::mark_finished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
}

bool PollingTask::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_cv_.wait_for(lock, limit, [this] { return finished_; });
}

std::shared_ptr<PollingTask> start_polling_task(asio::any_io_executor executor, std::shared_ptr<PollerHost> host,
                                                std::shared_ptr<PollingState> state, PollerOptions options) {
    asio::any_io_executor strand = asio::make_strand(executor);
    auto task = std::make_shared<PollingTask>(strand);
    asio::co_spawn(strand, polling_task(std::move(host), std::move(state), std::move(options), task), asio::detached);
    return task;
}

void start_polling(framework::App& app, std::shared_ptr<PollingState> state) {
    auto tracking = app.state<clipboard_tracking::ClipboardTracking>();
    PollerOptions options;
    options.gate = &tracking->read_gate;
    options.acknowledgement = [tracking] { return tracking->acknowledgements.latest(); };
    options.next_event_id = [tracking] { return tracking->event_ids.next(); };
    app.manage(start_polling_task(app.pool().get_executor(), std::make_shared<AppPollerHost>(app), std::move(state),
                                  std::move(options)));
}

void stop_polling(framework::App& app, std::chrono::milliseconds limit) {
    auto task = app.try_state<PollingTask>();
    if (!task) return;
    task->stop();
    if (!task->wait_finished(limit)) log()->warn("[CLIPBOARD_POLLER] Polling did not stop within {} ms", limit.count());
}

}  // namespace snipdock::clipboard_poller
