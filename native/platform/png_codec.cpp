#include "platform/png_codec.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace snipdock::platform {

RgbaImage decode_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_side) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        std::string why = image.message;
        png_image_free(&image);
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, "PNG header: " + why);
    }
    // A header is only a claim: refuse absurd sizes before the pixel buffer exists.
    if (image.width < 1 || image.height < 1 || image.width > max_side || image.height > max_side) {
        std::string why = "PNG claims " + std::to_string(image.width) + "x" + std::to_string(image.height);
        png_image_free(&image);
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, why);
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, "PNG data: " + why);
    }
    png_image_free(&image);
    return out;
}

std::vector<std::uint8_t> encode_png(const RgbaImage& in) {
    if (in.width == 0 || in.height == 0 ||
        in.rgba.size() / 4 / in.width != in.height || in.rgba.size() != std::size_t{in.width} * in.height * 4) {
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, "RGBA buffer does not match its size");
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = in.width;
    image.height = in.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, in.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, "PNG encode: " + why);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, in.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        throw ClipboardError(ClipboardErrorKind::ConversionFailure, "PNG encode: " + why);
    }
    out.resize(size);
    png_image_free(&image);
    return out;
}

}  // namespace snipdock::platform
