#pragma once
// Images the page refers to by resource id ("plugin:image|..."):
//   size {rid} -> {"width", "height"}
//   rgba {rid} -> the RGBA bytes (binary reply), row-major from the top row
//   png  {rid} -> the PNG file the image was decoded from, byte for byte
//                 (binary reply); null for an image that came from elsewhere
// The page releases an image with "plugin:resources|close", which the
// framework answers itself. The resource type is the framework's
// (framework/image_resource.hpp): other facilities create such images too.

#include <memory>

#include "framework/plugin.hpp"

namespace snipdock::plugins::image {

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::image
