#pragma once
// Decoded images the page refers to by resource id. Several facilities hand
// them out (the clipboard, the default window icon) and the image facility
// answers their size and pixels, so the type lives here rather than in any one
// of them.

#include <memory>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/resources.hpp"
#include "platform/clipboard.hpp"

namespace snipdock::framework {

class ImageResource : public Resource {
public:
    explicit ImageResource(platform::RgbaImage image)
        : source_(std::make_shared<const platform::EncodedImage>(platform::EncodedImage{std::move(image), {}, 0})) {}
    // Shared, not copied: the same decoded image may be what the clipboard
    // facility keeps for the next read of unchanged content.
    explicit ImageResource(std::shared_ptr<const platform::EncodedImage> decoded) : source_(std::move(decoded)) {}
    const platform::RgbaImage& image() const { return source_->pixels; }
    // The PNG file the pixels were decoded from; null when they came from elsewhere.
    const std::vector<std::uint8_t>* png() const { return has_png() ? source_->png.get() : nullptr; }
    std::uint64_t content() const { return source_->content; }
    // The same bytes as shares of the image, for a reply that must not copy them.
    std::shared_ptr<const std::vector<std::uint8_t>> shared_rgba() const { return {source_, &source_->pixels.rgba}; }
    std::shared_ptr<const std::vector<std::uint8_t>> shared_png() const {
        return has_png() ? source_->png : nullptr;
    }

private:
    bool has_png() const { return source_->png && !source_->png->empty(); }

    std::shared_ptr<const platform::EncodedImage> source_;
};

// The image of resource `rid` in `table`; throws CommandError
// "image resource <rid> not found" when there is none.
std::shared_ptr<ImageResource> find_image(ResourceTable* table, ResourceTable::Id rid);

// The framework's image-argument form: the resource id of an image this
// webview holds, or encoded image bytes (PNG), as a JSON array of 0..255 or as
// the raw request body. Throws CommandError with a readable reason.
platform::RgbaImage image_from_argument(const Invocation& inv, ResourceTable* table, std::string_view key);

}  // namespace snipdock::framework
