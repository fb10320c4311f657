#pragma once

#include <cstddef>
#include <cstdint>

namespace snipdock::platform {

// Undoes one PNG row's filter in place. `prev` is the previous row already
// unfiltered, or nullptr for the first row; `n` is the row's length in bytes
// and `bpp` the bytes of one pixel (at least 1). False for an unknown filter.
bool unfilter_png_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp);

}  // namespace snipdock::platform
