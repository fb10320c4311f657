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
    explicit ImageResource(platform::RgbaImage image) : image_(std::move(image)) {}
    const platform::RgbaImage& image() const { return image_; }

private:
    platform::RgbaImage image_;
};

// The image of resource `rid` in `table`; throws CommandError
// "image resource <rid> not found" when there is none.
std::shared_ptr<ImageResource> find_image(ResourceTable* table, ResourceTable::Id rid);

// The framework's image-argument form: the resource id of an image this
// webview holds, or encoded image bytes (PNG), as a JSON array of 0..255 or as
// the raw request body. Throws CommandError with a readable reason.
platform::RgbaImage image_from_argument(const Invocation& inv, ResourceTable* table, std::string_view key);

}  // namespace snipdock::framework
