#pragma once
// Images the page refers to by resource id ("plugin:image|..."):
//   size {rid} -> {"width", "height"}
//   rgba {rid} -> the RGBA bytes (binary reply), row-major from the top row
// The page releases an image with "plugin:resources|close", which the
// framework answers itself.

#include <memory>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/plugin.hpp"
#include "framework/resources.hpp"
#include "platform/clipboard.hpp"

namespace snipdock::plugins::image {

class ImageResource : public framework::Resource {
public:
    explicit ImageResource(platform::RgbaImage image) : image_(std::move(image)) {}
    const platform::RgbaImage& image() const { return image_; }

private:
    platform::RgbaImage image_;
};

// The framework's image-argument form: the resource id of an image this
// webview holds, or encoded image bytes (PNG), as a JSON array of 0..255 or as
// the raw request body. Throws framework::CommandError with a readable reason.
platform::RgbaImage image_from_argument(const framework::Invocation& inv, framework::ResourceTable* table,
                                        std::string_view key);

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::image
