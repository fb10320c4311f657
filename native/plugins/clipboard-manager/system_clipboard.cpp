#include "plugins/clipboard-manager/system_clipboard.hpp"

#include <atomic>

#include "platform/png_codec.hpp"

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

bool has_pixels(const platform::EncodedImage& image) { return !image.pixels.rgba.empty(); }

}  // namespace

std::shared_ptr<const platform::EncodedImage> SystemClipboard::read_image(platform::ReadProgress* progress,
                                                                           std::uint64_t known_content) {
    auto image = read_and_keep_image(progress);
    return has_pixels(*image) || image->content == known_content ? image : with_pixels(image);
}

std::shared_ptr<const platform::EncodedImage> SystemClipboard::read_encoded_image(platform::ReadProgress* progress) {
    const auto owner = state_ && !state_->shutting_down() ? watched_owner() : std::nullopt;
    std::shared_ptr<const platform::EncodedImage> image;
    if (owner) {
        std::lock_guard lock(recent_mutex_);
        if (recent_ && recent_->owner == *owner && Clock::now() - recent_->read_at < kImageReuseLimit) image = recent_->image;
    }
    if (!image) image = read_and_keep_image(progress);
    image = with_pixels(image);
    std::lock_guard lock(recent_mutex_);
    if (recent_ && recent_->image->content == image->content) {
        recent_->taken = image;
        if (has_pixels(*recent_->image)) {
            const auto& pixels = recent_->image->pixels;
            recent_->image = std::make_shared<const platform::EncodedImage>(platform::EncodedImage{
                platform::RgbaImage{pixels.width, pixels.height, {}}, recent_->image->png, recent_->image->content});
        }
    }
    return image;
}

std::shared_ptr<const platform::EncodedImage> SystemClipboard::with_pixels(
    const std::shared_ptr<const platform::EncodedImage>& image) {
    if (has_pixels(*image)) return image;
    {
        std::lock_guard lock(recent_mutex_);
        if (recent_ && recent_->image->content == image->content) {
            if (auto taken = recent_->taken.lock()) return taken;
        }
    }
    // Decoded as before, from the same bytes: the same pixels, off the lock.
    const auto& file = *image->png;
    auto pixels = platform::decode_png(file.data(), file.size(), platform::ClipboardLimits{}.max_image_side);
    return std::make_shared<const platform::EncodedImage>(platform::EncodedImage{std::move(pixels), image->png, image->content});
}

std::shared_ptr<const platform::EncodedImage> SystemClipboard::read_and_keep_image(platform::ReadProgress* progress) {
    // Taken before the read: an ownership change during it moves the
    // announcement on, so what is kept is never matched to later content.
    const auto owner = watched_owner();
    const auto read_at = Clock::now();
    std::shared_ptr<const platform::EncodedImage> known;
    {
        std::lock_guard lock(recent_mutex_);
        if (recent_) known = recent_->image;
    }
    std::shared_ptr<const platform::EncodedImage> image;
    try {
        // The poller reads a held image again every so often; the same file
        // as the kept one is not decoded again (a 4K photo: over half a
        // second of a core every time).
        static const std::vector<std::uint8_t> none;
        auto read = call([&](platform::Clipboard& c) { return c.get_encoded_image_unless(known && known->png ? *known->png : none, progress); });
        if (read) {
            // Process-wide: the id outlives this facility's kept image, and a
            // page that worked on an image under it must never meet it again
            // for another file.
            static std::atomic<std::uint64_t> last_content{0};
            read->content = last_content.fetch_add(1, std::memory_order_relaxed) + 1;
            image = std::make_shared<const platform::EncodedImage>(std::move(*read));
        } else {
            image = known;
        }
    } catch (...) {
        // A busy lock or a stalled owner says nothing against what was read of
        // this very ownership before; an image of another is of no more use.
        std::lock_guard lock(recent_mutex_);
        if (recent_ && (!owner || recent_->owner != *owner)) recent_.reset();
        throw;
    }
    std::lock_guard lock(recent_mutex_);
    // The same file keeps the pixels a page may still hold.
    std::weak_ptr<const platform::EncodedImage> taken;
    if (recent_ && recent_->image == image) taken = recent_->taken;
    if (owner) recent_ = RecentImage{*owner, read_at, image, taken};
    else recent_.reset();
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
