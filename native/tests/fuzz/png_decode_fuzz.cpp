// Clipboard images come from any owner: the header's claimed size is checked
// before a pixel buffer exists, and anything undecodable is a ConversionFailure.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/png_codec.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {
// The clipboard's own limit for a side.
constexpr std::uint32_t kMaxSide = 8000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snipdock::platform;
    using snipdock::fuzz::expect;
    RgbaImage image;
    try {
        image = decode_png(data, size, kMaxSide);
    } catch (const ClipboardError& e) {
        expect(e.kind() == ClipboardErrorKind::ConversionFailure, "an undecodable PNG failed as something else");
        expect(!std::string(e.what()).empty(), "a PNG failure has no text");
        return 0;
    }
    expect(image.width >= 1 && image.width <= kMaxSide && image.height >= 1 && image.height <= kMaxSide,
           "a decoded image is outside the side limit");
    expect(image.rgba.size() == std::size_t{image.width} * image.height * 4, "pixels do not match the size");

    // What we decoded we can hand out again, unchanged.
    auto encoded = encode_png(image);
    RgbaImage again = decode_png(encoded.data(), encoded.size(), kMaxSide);
    expect(again.width == image.width && again.height == image.height && again.rgba == image.rgba,
           "a decoded image changed through encoding and decoding");
    return 0;
}
