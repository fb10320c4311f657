#pragma once
// Decoded images the page refers to by resource id. Several facilities hand
// them out (the clipboard, the default window icon) and the image facility
// answers their size and pixels, so the type lives here rather than in any one
// of them.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/resources.hpp"
#include "platform/clipboard.hpp"

namespace snipdock::framework {

class ImageResource : public Resource {
public:
    // Makes whole an image handed out with only what identifies it (its
    // sides and content id, no pixels, no file): asked, at most once with
    // success, the first time its pixels or its file are needed. Throws an
    // error whose text is the reason.
    using Completion = std::function<std::shared_ptr<const platform::EncodedImage>()>;

    explicit ImageResource(platform::RgbaImage image)
        : source_(std::make_shared<const platform::EncodedImage>(platform::EncodedImage{std::move(image), {}, 0})) {}
    // Shared, not copied: the same decoded image may be what the clipboard
    // facility keeps for the next read of unchanged content.
    explicit ImageResource(std::shared_ptr<const platform::EncodedImage> decoded, Completion complete = {})
        : source_(std::move(decoded)), complete_(std::move(complete)) {}

    // Never completes the image: a size is answered on the main loop.
    std::uint32_t width() const { return source()->pixels.width; }
    std::uint32_t height() const { return source()->pixels.height; }
    std::uint64_t content() const { return source()->content; }
    // These may complete it, so they block and may throw; never on the main loop.
    const platform::RgbaImage& image() const { return whole()->pixels; }
    // The same bytes as shares of the image, for a reply that must not copy them.
    std::shared_ptr<const std::vector<std::uint8_t>> shared_rgba() const {
        auto image = whole();
        return {image, &image->pixels.rgba};
    }
    // The PNG file the pixels were decoded from; null when they came from elsewhere.
    std::shared_ptr<const std::vector<std::uint8_t>> shared_png() const {
        auto image = whole();
        return image->png && !image->png->empty() ? image->png : nullptr;
    }

private:
    std::shared_ptr<const platform::EncodedImage> source() const;
    std::shared_ptr<const platform::EncodedImage> whole() const;

    mutable std::mutex mutex_;
    mutable std::shared_ptr<const platform::EncodedImage> source_;  // guarded by mutex_
    mutable Completion complete_;  // guarded by mutex_; cleared once it answered
};

// The image of resource `rid` in `table`; throws CommandError
// "image resource <rid> not found" when there is none.
std::shared_ptr<ImageResource> find_image(ResourceTable* table, ResourceTable::Id rid);

// The framework's image-argument form: the resource id of an image this
// webview holds, or encoded image bytes (PNG), as a JSON array of 0..255 or as
// the raw request body. Throws CommandError with a readable reason.
platform::RgbaImage image_from_argument(const Invocation& inv, ResourceTable* table, std::string_view key);

}  // namespace snipdock::framework
