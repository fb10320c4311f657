#include "plugins/clipboard-manager/system_clipboard.hpp"

#include <atomic>

namespace snipdock::plugins::clipboard_manager {

std::shared_ptr<spdlog::logger> desktop_logger() {
    // spdlog's registry of loggers is process-wide, so the lock that keeps two
    // first callers from registering the target twice is too.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(kDesktopLogTarget)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(kDesktopLogTarget, base->sinks().begin(), base->sinks().end());
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

SystemClipboard::SystemClipboard(const Opener& opener, std::shared_ptr<spdlog::logger> log) {
    try {
        Handle handle = opener ? opener() : platform::Clipboard::open();
        if (handle) watch_ = handle->ownership_watch();
        state_ = std::make_unique<LockedHandle<Handle>>(std::move(handle), std::move(log));
    } catch (const std::exception& e) {
        open_error_ = e.what();
    }
}

template <class Op>
auto SystemClipboard::call(Op&& op) {
    if (!state_) throw Error::clipboard(*open_error_);
    return state_->with_handle([&](Handle& h) {
        try {
            return op(*h);
        } catch (const platform::ClipboardError& e) {
            throw Error::clipboard(e.what());
        }
    });
}

std::string SystemClipboard::read_text(platform::ReadProgress* progress) {
    return call([&](platform::Clipboard& c) { return c.get_text(progress); });
}

namespace {

bool whole(const platform::EncodedImage& image) { return !image.pixels.rgba.empty() && image.png && !image.png->empty(); }

// What is left of an image once a page took it: enough to know its file again.
std::shared_ptr<const platform::EncodedImage> identity_of(const platform::EncodedImage& image) {
    return std::make_shared<const platform::EncodedImage>(platform::EncodedImage{
        platform::RgbaImage{image.pixels.width, image.pixels.height, {}}, nullptr, image.content, image.digest});
}

}  // namespace

std::shared_ptr<const platform::EncodedImage> SystemClipboard::read_image(platform::ReadProgress* progress,
                                                                           std::uint64_t known_content) {
    return read_and_keep_image(progress, known_content);
}

std::shared_ptr<const platform::EncodedImage> SystemClipboard::read_encoded_image(platform::ReadProgress* progress) {
    const auto owner = state_ && !state_->shutting_down() ? watched_owner() : std::nullopt;
    std::shared_ptr<const platform::EncodedImage> image;
    // A page that worked on the kept image already asks no more than its
    // size and id; its bytes are read when asked for (complete_image).
    std::uint64_t taken_content = 0;
    {
        std::lock_guard lock(recent_mutex_);
        if (recent_) {
            if (owner && recent_->owner == *owner && Clock::now() - recent_->read_at < kImageReuseLimit) {
                if (whole(*recent_->image)) {
                    image = recent_->image;
                } else {
                    auto held = recent_->taken.lock();
                    return held ? held : recent_->image;
                }
            } else if (!whole(*recent_->image)) {
                taken_content = recent_->image->content;
            }
        }
    }
    if (!image) image = read_and_keep_image(progress, taken_content);
    taken_by_page(image);
    return image;
}

std::shared_ptr<const platform::EncodedImage> SystemClipboard::complete_image(std::uint64_t content,
                                                                              platform::ReadProgress* progress) {
    auto image = read_and_keep_image(progress, 0);
    if (image->content != content) throw Error::clipboard(kImageChanged);
    taken_by_page(image);
    return image;
}

void SystemClipboard::taken_by_page(const std::shared_ptr<const platform::EncodedImage>& image) {
    if (!whole(*image)) return;
    std::lock_guard lock(recent_mutex_);
    if (recent_ && recent_->image->content == image->content) {
        recent_->taken = image;
        if (whole(*recent_->image)) recent_->image = identity_of(*recent_->image);
    }
}

std::shared_ptr<const platform::EncodedImage> SystemClipboard::read_and_keep_image(platform::ReadProgress* progress,
                                                                                   std::uint64_t known_content) {
    // Taken before the read: an ownership change during it moves the
    // announcement on, so what is kept is never matched to later content.
    const auto owner = watched_owner();
    const auto read_at = Clock::now();
    std::shared_ptr<const platform::EncodedImage> kept;
    // What answers the owner's file when it is still the kept one: the whole
    // image while it is kept or a page holds it, else only its identity, for
    // a caller that worked on it already.
    std::shared_ptr<const platform::EncodedImage> same;
    {
        std::lock_guard lock(recent_mutex_);
        if (recent_) {
            kept = recent_->image;
            if (whole(*kept)) same = kept;
            else if (auto held = recent_->taken.lock()) same = std::move(held);
            else if (kept->content == known_content) same = kept;
        }
    }
    std::shared_ptr<const platform::EncodedImage> image;
    try {
        // The poller reads a held image again every so often; the same file
        // as the kept one is not decoded again (a 4K photo: over half a
        // second of a core every time).
        auto read = call([&](platform::Clipboard& c) {
            return c.get_encoded_image_unless(same ? std::optional(same->digest) : std::nullopt, progress);
        });
        if (!read) {
            image = same;
        } else {
            // Process-wide: the id outlives this facility's kept image, and a
            // page that worked on an image under it must never meet it again
            // for another file.
            static std::atomic<std::uint64_t> last_content{0};
            read->content = kept && kept->digest == read->digest ? kept->content
                                                                 : last_content.fetch_add(1, std::memory_order_relaxed) + 1;
            image = std::make_shared<const platform::EncodedImage>(std::move(*read));
        }
    } catch (...) {
        // A busy lock or a stalled owner says nothing against what was read of
        // this very ownership before; an image of another is of no more use.
        std::lock_guard lock(recent_mutex_);
        if (recent_ && (!owner || recent_->owner != *owner)) recent_.reset();
        throw;
    }
    std::lock_guard lock(recent_mutex_);
    if (!owner) {
        recent_.reset();
    } else if (recent_ && recent_->image->content == image->content) {
        // Once a page took a file, no read of it keeps the whole image again.
        recent_->owner = *owner;
        recent_->read_at = read_at;
    } else {
        recent_ = RecentImage{*owner, read_at, image, {}};
    }
    return image;
}

std::optional<platform::SelectionOwner> SystemClipboard::selection_owner(platform::ReadProgress* progress) {
    return call([&](platform::Clipboard& c) { return c.owner(progress); });
}

std::optional<platform::WatchedOwner> SystemClipboard::watched_owner() const {
    return watch_ ? watch_->current() : std::nullopt;
}

void SystemClipboard::write_text(const std::string& text) {
    call([&](platform::Clipboard& c) { c.set_text(text); });
}

void SystemClipboard::write_html(const std::string& html, const std::optional<std::string>& alt_text) {
    call([&](platform::Clipboard& c) { c.set_html(html, alt_text); });
}

void SystemClipboard::write_image(const platform::RgbaImage& image) {
    call([&](platform::Clipboard& c) { c.set_image(image); });
}

void SystemClipboard::clear() {
    call([](platform::Clipboard& c) { c.clear(); });
}

void SystemClipboard::cleanup() {
    if (state_) state_->cleanup();
}

}  // namespace snipdock::plugins::clipboard_manager
