// When a poll may use what an earlier read found instead of reading again:
// whose content a read was, how long that stands, and what each kind's read
// remembers. Kept apart from the task, which only asks it, so that the rule
// that decides what the clipboard costs while nothing changes reads in one place.

#include <algorithm>
#include <charconv>
#include <mutex>

#include "plugins/clipboard-manager/error.hpp"
#include "src/clipboard_poller_impl.hpp"

namespace snipdock::clipboard_poller {

std::optional<OwnerKey> owner_key(const std::optional<platform::SelectionOwner>& owner) {
    if (!owner || !owner->acquired) return std::nullopt;
    return OwnerKey{owner->window, *owner->acquired, std::nullopt};
}

std::optional<OwnerKey> announced_owner_key(const std::optional<platform::WatchedOwner>& watched) {
    if (!watched) return std::nullopt;
    return OwnerKey{watched->window, 0, watched->changes};
}

std::chrono::milliseconds full_read_period(std::string_view part) {
    // "text:<bytes>:<digest>" or "image:<w>x<h>:<bytes>:<digest>".
    const auto digest = part.rfind(':');
    const auto count = digest == std::string_view::npos || digest == 0 ? std::string_view::npos : part.rfind(':', digest - 1);
    std::size_t bytes = 0;
    if (count != std::string_view::npos) {
        const char* first = part.data() + count + 1;
        std::from_chars(first, part.data() + digest, bytes);
    }
    const double periods = static_cast<double>(bytes) / static_cast<double>(kFullReadBytesPerPeriod);
    const auto scaled = std::chrono::duration<double, std::milli>(kFullReadPeriod) * periods;
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(scaled),
                      std::chrono::milliseconds(kFullReadPeriod), std::chrono::milliseconds(kLongestFullReadPeriod));
}

const FingerprintReuse::Entry* FingerprintReuse::current(const std::optional<OwnerKey>& key,
                                                          Clock::time_point now) const {
    if (!key || !last_ || last_->key != *key) return nullptr;
    if (now - last_->read_at >= last_->period) return nullptr;
    return &*last_;
}

std::optional<std::string> FingerprintReuse::reusable(const std::optional<OwnerKey>& key, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = current(key, now);
    return entry ? entry->part : std::nullopt;
}

bool FingerprintReuse::failed(const std::optional<OwnerKey>& key, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = current(key, now);
    return entry && !entry->part;
}

void FingerprintReuse::remember(const std::optional<OwnerKey>& key, std::string part, Clock::time_point read_at) {
    std::lock_guard lock(mutex_);
    if (!key) {
        last_.reset();
        return;
    }
    const Clock::duration period = full_read_period(part);
    last_ = Entry{*key, std::move(part), read_at, period};
}

void FingerprintReuse::remember_failure(const std::optional<OwnerKey>& key, Clock::time_point read_at) {
    std::lock_guard lock(mutex_);
    if (key) last_ = Entry{*key, std::nullopt, read_at, kFullReadPeriod};
    else last_.reset();
}

void FingerprintReuse::forget() {
    std::lock_guard lock(mutex_);
    last_.reset();
}

namespace {
// Another reader, or the end of the program, not the owner: says nothing of the content.
bool is_transient_clipboard_failure(std::string_view error) {
    return error == plugins::clipboard_manager::kBusy || error == plugins::clipboard_manager::kUnavailableDuringShutdown ||
           error == platform::ClipboardError(platform::ClipboardErrorKind::ClipboardOccupied).what();
}

// The read of one poll, on its read thread: `kind.read`, unless the owner is
// the one whose content the last complete read of this kind was; then that
// read's part, without transferring anything. `watched` is the display's
// announced owner taken on the task before the read began (a change during the
// read moves it on, so the next poll reads again); without it the owner is
// asked here. A read that finds nothing of its kind counts as complete: an
// image-only owner is not asked for text on every poll.
ClipboardRead reading(const std::shared_ptr<PollerHost>& host, const KindReader& kind,
                      std::optional<OwnerKey> watched) {
    return [host, read = kind.read, reuse = kind.reuse, image = kind.image,
            watched](platform::ReadProgress& progress) {
        const auto now = FingerprintReuse::Clock::now();
        std::optional<OwnerKey> key = watched;
        if (!key) {
            try {
                key = owner_key(host->selection_owner(progress));
            } catch (const plugins::clipboard_manager::Error&) {
                // The read itself tells what is wrong.
            }
            if (auto part = reuse->reusable(key, now)) return *part;
        }
        try {
            std::string part = read(progress);
            reuse->remember(key, part, now);
            return part;
        } catch (const plugins::clipboard_manager::Error& e) {
            const std::string_view error = e.what();
            if (image ? is_expected_clipboard_image_miss(error) : is_expected_clipboard_content_miss(error)) {
                reuse->remember(key, std::string(), now);
                throw;
            }
            if (is_transient_clipboard_failure(error)) reuse->forget();
            else reuse->remember_failure(key, now);
            throw;
        } catch (...) {
            reuse->forget();
            throw;
        }
    };
}

}  // namespace

KindReader text_kind(const std::shared_ptr<PollerHost>& host) {
    return {[host](platform::ReadProgress& progress) {
        std::string t = host->read_text(progress);
        return t.empty() ? std::string() : text_fingerprint_part(t);
    }};
}

KindReader image_kind(const std::shared_ptr<PollerHost>& host) {
    // An image read again and found unchanged comes back under the same
    // content id; its part is not digested again, and the facility need not
    // decode again pixels it let go.
    struct Last {
        std::mutex mutex;
        std::uint64_t content = 0;
        std::string part;
    };
    auto last = std::make_shared<Last>();
    return {[host, last](platform::ReadProgress& progress) {
                std::uint64_t known = 0;
                {
                    std::lock_guard lock(last->mutex);
                    known = last->content;
                }
                auto image = host->read_image(progress, known);
                std::lock_guard lock(last->mutex);
                if (image->content == 0 || image->content != last->content) {
                    last->part = image_fingerprint(image->pixels);
                    last->content = image->content;
                }
                return last->part;
            },
            std::make_shared<FingerprintReuse>(), true};
}

bool prepare_read(const std::shared_ptr<PollerHost>& host, const KindReader& kind, ClipboardRead& read,
                  std::optional<std::string>& unchanged) {
    const std::optional<OwnerKey> watched = announced_owner_key(host->watched_owner());
    const auto now = FingerprintReuse::Clock::now();
    if (kind.reuse->failed(watched, now)) return false;
    unchanged = kind.reuse->reusable(watched, now);
    read = reading(host, kind, watched);
    return true;
}

}  // namespace snipdock::clipboard_poller
