#pragma once
// Images the page refers to by resource id ("plugin:image|..."):
//   size {rid} -> {"width", "height", "content"}; `content` names the file
//                 the image was decoded from (see platform::EncodedImage), the
//                 same for every read of an unchanged clipboard image; 0 for
//                 an image that came from elsewhere
//   rgba {rid} -> the RGBA bytes (binary reply), row-major from the top row
//   png  {rid} -> the PNG file the image was decoded from, byte for byte
//                 (binary reply); null for an image that came from elsewhere
// The page releases an image with "plugin:resources|close", which the
// framework answers itself. The resource type is the framework's
// (framework/image_resource.hpp): other facilities create such images too.

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/plugin.hpp"

namespace snipdock::plugins::image {

// The facility's managed state: how often a page asked an image's size (the
// start of every read of one) and how many pixel and file replies it sealed,
// the tens of megabytes a read of a large image costs. What shows that a read
// reused the page's own work, where the read leaves no other trace.
class Requests {
public:
    std::uint64_t sizes() const { return sizes_.load(std::memory_order_relaxed); }
    std::uint64_t transfers() const { return transfers_.load(std::memory_order_relaxed); }
    void count_size() { sizes_.fetch_add(1, std::memory_order_relaxed); }
    void count_transfer() { transfers_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> sizes_{0};
    std::atomic<std::uint64_t> transfers_{0};
};

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::image
