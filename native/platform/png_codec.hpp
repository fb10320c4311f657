#pragma once
// PNG <-> RGBA with libpng's simplified API.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/clipboard.hpp"

namespace snipdock::platform {

// Throws ClipboardError(ConversionFailure) for undecodable data and for a header
// whose width or height is outside 1..max_side; nothing is allocated for the
// pixels before the header passed.
RgbaImage decode_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_side);

// Throws ClipboardError(ConversionFailure) when the buffer does not hold exactly
// width x height x 4 bytes or the image is empty.
std::vector<std::uint8_t> encode_png(const RgbaImage& image);

}  // namespace snipdock::platform
