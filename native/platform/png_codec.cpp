#include "platform/png_codec.hpp"

#include "platform/large_buffer.hpp"

#include <libdeflate.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace snipdock::platform {

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The gAMA value every writer puts beside sRGB data (1/2.2 in units of 1e-5).
constexpr std::uint32_t kSrgbGamma = 45455;
// Beyond this the whole inflated stream is not held at once: libpng reads row by row.
constexpr std::size_t kMaxInflatedBytes = std::size_t{256} << 20;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

[[noreturn]] void refuse(const std::string& why) { throw ClipboardError(ClipboardErrorKind::ConversionFailure, why); }

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t colour = 0;
    bool plain = false;  // no interlacing, the standard compression and filter methods
};

std::optional<Header> read_header(const std::uint8_t* data, std::size_t size) {
    if (size < 33 || std::memcmp(data, kSignature, 8) != 0 || be32(data + 8) != 13 ||
        std::memcmp(data + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    Header h;
    h.width = be32(data + 16);
    h.height = be32(data + 20);
    h.depth = data[24];
    h.colour = data[25];
    h.plain = data[26] == 0 && data[27] == 0 && data[28] == 0;
    return h;
}

void check_claim(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    // A header is only a claim: refuse absurd sizes before the pixel buffer exists.
    if (width < 1 || height < 1 || width > max_side || height > max_side) {
        refuse("PNG claims " + std::to_string(width) + "x" + std::to_string(height));
    }
}

RgbaImage decode_with_libpng(const std::uint8_t* data, std::size_t size, std::uint32_t max_side) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        std::string why = image.message;
        png_image_free(&image);
        refuse("PNG header: " + why);
    }
    if (image.width < 1 || image.height < 1 || image.width > max_side || image.height > max_side) {
        png_image_free(&image);
        check_claim(image.width, image.height, max_side);
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    reserve_large(out.rgba, static_cast<std::size_t>(image.width) * image.height * 4);
    out.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        refuse("PNG data: " + why);
    }
    png_image_free(&image);
    return out;
}

// The image data of a PNG that libpng's reader would hand over as it is: 8 or
// 16 bits of RGB or RGBA, sRGB (no gamma to apply), no transparency key, no
// interlacing. Anything else is left to libpng.
struct PlainImage {
    Header header;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> idat;
};

std::optional<PlainImage> plain_image(const std::uint8_t* data, std::size_t size, const Header& header) {
    if (!header.plain || (header.depth != 8 && header.depth != 16) || (header.colour != 2 && header.colour != 6)) {
        return std::nullopt;
    }
    PlainImage out{header, {}};
    bool srgb = false;
    std::optional<std::uint32_t> gamma;
    bool idat_ended = false;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = be32(data + at);
        if (length > size - at - 12) return std::nullopt;  // truncated: libpng says how
        const std::string_view type(reinterpret_cast<const char*>(data + at + 4), 4);
        const std::uint8_t* body = data + at + 8;
        const auto crc = libdeflate_crc32(0, data + at + 4, length + 4);
        if (crc != be32(body + length)) return std::nullopt;
        at += 12 + length;
        if (type == "IHDR") continue;
        if (type == "IEND") {
            // libpng takes 16-bit samples without a stated gamma as linear and converts them.
            const bool as_is = srgb || (gamma ? *gamma == kSrgbGamma : header.depth == 8);
            if (out.idat.empty() || !as_is) return std::nullopt;
            return out;
        }
        if (type == "IDAT") {
            if (idat_ended) return std::nullopt;
            if (length > 0) out.idat.emplace_back(body, length);
            continue;
        }
        if (!out.idat.empty()) idat_ended = true;
        if (type == "sRGB") {
            srgb = true;
        } else if (type == "gAMA") {
            if (length != 4) return std::nullopt;
            gamma = be32(body);
        } else if (type == "tRNS" || type == "iCCP" || type == "sBIT" || type == "PLTE" ||
                   (type[0] & 0x20) == 0) {
            // A transparency key, a colour profile or a critical chunk we do not know changes what libpng answers.
            return std::nullopt;
        }
        // Text, time, physical size, chromaticities and other ancillary notes change no pixel.
    }
    return std::nullopt;  // no IEND
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int pa = std::abs(int{b} - c);
    const int pb = std::abs(int{a} - c);
    const int pc = std::abs(int{a} + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            if (prev) {
                for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            }
            return true;
        case 3:
            if (!prev) {
                for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - bpp] >> 1));
                return true;
            }
            for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
            }
            return true;
        case 4:
            if (!prev) {
                for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
                return true;
            }
            for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            for (std::size_t i = bpp; i < n; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
            }
            return true;
        default:
            return false;
    }
}

// One row of unfiltered samples as 8-bit RGBA. 16-bit samples are scaled as
// libpng scales them, so both roads give the same bytes (and fingerprints).
void to_rgba(const Header& h, const std::uint8_t* row, std::uint8_t* out) {
    const std::size_t w = h.width;
    const bool alpha = h.colour == 6;
    if (h.depth == 8 && alpha) {
        std::memcpy(out, row, w * 4);
    } else if (h.depth == 8) {
        for (std::size_t x = 0; x < w; ++x, row += 3, out += 4) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            out[3] = 255;
        }
    } else {
        const std::size_t channels = alpha ? 4 : 3;
        for (std::size_t x = 0; x < w; ++x, out += 4) {
            for (std::size_t c = 0; c < channels; ++c, row += 2) {
                const std::uint32_t v = (std::uint32_t{row[0]} << 8) | row[1];
                out[c] = static_cast<std::uint8_t>((v * 255 + 32895) >> 16);
            }
            if (!alpha) out[3] = 255;
        }
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// nullopt when the data is not what it claims; libpng then gives the reason.
std::optional<RgbaImage> decode_plain(const PlainImage& plain) {
    const Header& h = plain.header;
    const std::size_t bpp = (h.colour == 6 ? 4 : 3) * (h.depth / 8);
    const std::size_t stride = std::size_t{h.width} * bpp;
    const std::size_t inflated = (stride + 1) * h.height;
    if (inflated > kMaxInflatedBytes) return std::nullopt;

    // The stream is whole in one chunk, or gathered once: the inflater wants it in one piece.
    std::vector<std::uint8_t> gathered;
    const std::uint8_t* stream = plain.idat.front().first;
    std::size_t stream_size = plain.idat.front().second;
    if (plain.idat.size() > 1) {
        std::size_t total = 0;
        for (const auto& [p, n] : plain.idat) total += n;
        reserve_large(gathered, total);
        gathered.resize(total);
        std::size_t at = 0;
        for (const auto& [p, n] : plain.idat) {
            std::memcpy(gathered.data() + at, p, n);
            at += n;
        }
        stream = gathered.data();
        stream_size = total;
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return std::nullopt;
    std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[inflated]);
    prefer_huge_pages(rows.get(), inflated);
    if (libdeflate_zlib_decompress(inflater.get(), stream, stream_size, rows.get(), inflated, nullptr) !=
        LIBDEFLATE_SUCCESS) {
        return std::nullopt;
    }
    gathered = {};

    RgbaImage out;
    out.width = h.width;
    out.height = h.height;
    reserve_large(out.rgba, std::size_t{h.width} * h.height * 4);
    out.rgba.resize(std::size_t{h.width} * h.height * 4);
    const std::uint8_t* prev = nullptr;
    for (std::size_t y = 0; y < h.height; ++y) {
        std::uint8_t* line = rows.get() + y * (stride + 1);
        if (!unfilter(line[0], line + 1, prev, stride, bpp)) return std::nullopt;
        to_rgba(h, line + 1, out.rgba.data() + y * std::size_t{h.width} * 4);
        prev = line + 1;
    }
    return out;
}

}  // namespace

RgbaImage decode_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_side) {
    // The common screenshot goes through libdeflate, which inflates about
    // twice as fast as the zlib that libpng uses; everything else through libpng.
    if (auto header = read_header(data, size)) {
        check_claim(header->width, header->height, max_side);
        if (auto plain = plain_image(data, size, *header)) {
            if (auto decoded = decode_plain(*plain)) return std::move(*decoded);
        }
    }
    return decode_with_libpng(data, size, max_side);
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
