/*
 * Checks the PNG encoder and decoder in three ways: by round trip, against libpng's own reader,
 * and with input that must be refused. For the comparison, write_png lays out a file with libpng's
 * full API, read_with_libpng gives the reference pixels, and decode_png must return the same ones.
 * The refusal tests build headers with false sizes or damage a valid file, then expect a
 * ClipboardError. Each decode passes 8000 as the largest width or height accepted.
 */
#include "platform/png_codec.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <libdeflate.h>

#include <cstring>
#include <optional>
#include <random>

#include "png_claim.hpp"
#include "tests/support/processes.hpp"

namespace snipdock::platform {
namespace {

// Compared byte for byte with the text of the thrown error, so the wording here must stay exactly
// as the codec gives it.
const std::string kConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

// The values wrap at 256 and differ between neighbouring bytes, alpha included: byte 3 is 111,
// byte 4 is 149 and byte 7 is 4. Swapped channels, or colours multiplied by their alpha, would
// show up in the comparison.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 37 + i / 4);
    return img;
}

TEST(PngCodec, RoundTripKeepsEveryByteIncludingAlpha) {
    for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {257u, 3u}}) {
        auto img = pattern(w, h);
        auto png = encode_png(img);
        auto back = decode_png(png.data(), png.size(), 8000);
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.rgba, img.rgba) << w << "x" << h;
    }
}

TEST(PngCodec, HeaderClaimsOutsideTheLimitAreRefusedBeforeDecoding) {
    // The limit applies to each side separately: 8001 by 1 is a tiny picture, yet it is one pixel
    // too wide. At four bytes a pixel, 100000 by 100000 would need 40 GB, so the claim has to be
    // refused from the header alone.
    struct Case {
        std::uint32_t w, h;
    } cases[] = {{100000, 100000}, {8001, 1}, {1, 8001}, {60000, 60000}};
    for (auto c : cases) {
        auto png = fixture::png_claiming(c.w, c.h);
        // The peak only climbs until it is reset, so without this an earlier, larger peak could
        // hide a big allocation made by the decode below.
        testing::reset_peak_rss();
        std::size_t before = testing::peak_rss();
        try {
            decode_png(png.data(), png.size(), 8000);
            ADD_FAILURE() << c.w << "x" << c.h << " was decoded";
        } catch (const ClipboardError& e) {
            EXPECT_EQ(e.kind(), ClipboardErrorKind::ConversionFailure);
            EXPECT_EQ(std::string(e.what()), kConversion);
        }
        // Allows 16 MiB of growth, far less than the pixel buffers that the two largest claims
        // would need.
        EXPECT_LT(testing::peak_rss() - before, std::size_t{16} << 20) << c.w << "x" << c.h;
    }
}

TEST(PngCodec, AClaimWithinTheLimitStillFailsCleanlyOnTruncatedData) {
    // Both sides equal the limit exactly, so the size check lets the file through and the failure
    // has to come from the missing image data. The caller sees the same error text in either case.
    auto png = fixture::png_claiming(8000, 8000);
    try {
        decode_png(png.data(), png.size(), 8000);
        ADD_FAILURE() << "truncated data decoded";
    } catch (const ClipboardError& e) {
        EXPECT_EQ(std::string(e.what()), kConversion);
    }
}

TEST(PngCodec, RejectsGarbageAndMismatchedBuffers) {
    // Nine bytes are enough to hold the eight-byte PNG signature, so it is the content that is
    // wrong here and not just the length.
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_THROW(decode_png(junk, sizeof junk, 8000), ClipboardError);
    // Two by two pixels need 16 bytes, and this buffer is one short. The next case has a buffer
    // that agrees with its size, but an image without pixels is refused all the same.
    EXPECT_THROW(encode_png(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}), ClipboardError);
    EXPECT_THROW(encode_png(RgbaImage{0, 0, {}}), ClipboardError);
}


// A PNG as a writer may lay it out, written with libpng's full API.
struct Layout {
    // The table of layouts fills these fields by position, so a new field belongs at the end, with
    // a default.
    const char* name;
    int colour;  // PNG_COLOR_TYPE_*
    // Bits per channel. write_png divides this by 8 to get the row size, so only 8 and 16 work; a
    // smaller depth would give rows of no bytes.
    int depth;
    int filter;  // PNG_FILTER_* (one, or all of them for the writer to choose per row)
    int interlace = PNG_INTERLACE_NONE;
    // The value for the gAMA chunk; nullopt leaves the chunk out, which is a different case for a
    // reader than stating the usual 1/2.2.
    std::optional<double> gamma = 1 / 2.2;
    bool srgb = false;
    bool transparency_key = false;
};

std::vector<std::uint8_t> write_png(const Layout& l, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The caller gets an empty file along with the recorded failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << l.name << ": libpng refused to write it";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, l.depth, l.colour, l.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, l.filter);
    // The optional chunks have to be set before png_write_info, which writes out those that come
    // ahead of the image data.
    if (l.gamma) png_set_gAMA(png, info, *l.gamma);
    if (l.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (l.transparency_key) {
        png_color_16 key{};
        key.red = key.green = key.blue = 7;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // The row size follows from the colour type: 97 pixels of RGB at 16 bits take 97 * 3 * 2 = 582
    // bytes.
    const int channels = png_get_channels(png, info);
    const std::size_t stride = std::size_t{w} * channels * (l.depth / 8);
    // Noise over a ramp: every filter has something to predict and something it cannot.
    std::mt19937 rng(w * 31 + h);
    // The generator is seeded from the width and height alone, so a failing layout produces the
    // same pixels on the next run.
    std::vector<std::uint8_t> rows(stride * h);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i / 7 + (rng() % 5 == 0 ? rng() : 0));
    for (std::uint32_t y = 0; y < h; ++y) rows[y * stride] = 7;  // some pixels match the transparency key
    // libpng takes an array of row pointers. They point into `rows`, which must not be resized
    // before the image has been written.
    std::vector<png_bytep> pointers(h);
    for (std::uint32_t y = 0; y < h; ++y) pointers[y] = rows.data() + y * stride;
    // Writes the whole image in one call and makes the seven Adam7 passes itself, so interlaced
    // layouts need no code of their own.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Uses libpng's simplified API, which fixes the order: zero the struct and set its version, read
// the header, choose the output format, then size the buffer from the width and height just read.
// The RGBA format asks for 8 bits a channel, so 16-bit files are reduced here by libpng's own
// rules.
RgbaImage read_with_libpng(const std::vector<std::uint8_t>& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(std::size_t{image.width} * image.height * 4)};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
    png_image_free(&image);
    return out;
}

// Screenshots take a faster road than libpng's, and every other file libpng's
// own: whichever road a file takes, the pixels (and so the fingerprints) are
// the ones libpng's reader gives.
TEST(PngCodec, EveryLayoutDecodesToWhatLibpngsReaderGives) {
    const Layout layouts[] = {
        {"RGB 8, no filter", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_NONE},
        {"RGB 8, sub", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_SUB},
        {"RGB 8, up", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_UP},
        {"RGB 8, average", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_AVG},
        {"RGB 8, Paeth", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
        {"RGBA 8, all filters", PNG_COLOR_TYPE_RGBA, 8, PNG_ALL_FILTERS},
        // Each filter that chains a pixel to its left neighbour, at 4, 6 and 8 bytes a pixel.
        {"RGBA 8, sub", PNG_COLOR_TYPE_RGBA, 8, PNG_FILTER_SUB},
        {"RGBA 8, average", PNG_COLOR_TYPE_RGBA, 8, PNG_FILTER_AVG},
        {"RGBA 8, Paeth", PNG_COLOR_TYPE_RGBA, 8, PNG_FILTER_PAETH},
        {"RGB 16, sub", PNG_COLOR_TYPE_RGB, 16, PNG_FILTER_SUB},
        {"RGB 16, average", PNG_COLOR_TYPE_RGB, 16, PNG_FILTER_AVG},
        {"RGB 16, Paeth", PNG_COLOR_TYPE_RGB, 16, PNG_FILTER_PAETH},
        {"RGBA 16, sub", PNG_COLOR_TYPE_RGBA, 16, PNG_FILTER_SUB},
        {"RGBA 16, Paeth", PNG_COLOR_TYPE_RGBA, 16, PNG_FILTER_PAETH},
        {"RGBA 8, Paeth, no gamma stated", PNG_COLOR_TYPE_RGBA, 8, PNG_FILTER_PAETH, PNG_INTERLACE_NONE, std::nullopt},
        {"RGB 16, all filters", PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS},
        {"RGBA 16, average", PNG_COLOR_TYPE_RGBA, 16, PNG_FILTER_AVG},
        {"RGBA 16, sRGB chunk", PNG_COLOR_TYPE_RGBA, 16, PNG_ALL_FILTERS, PNG_INTERLACE_NONE, std::nullopt, true},
        // These libpng converts: linear 16-bit samples, another gamma, a key, interlacing, other colour types.
        {"RGB 16, no gamma stated", PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS, PNG_INTERLACE_NONE, std::nullopt},
        {"RGB 8, gamma 1.0", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, PNG_INTERLACE_NONE, 1.0},
        {"RGB 8, transparency key", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, PNG_INTERLACE_NONE, 1 / 2.2, false, true},
        {"RGBA 8, interlaced", PNG_COLOR_TYPE_RGBA, 8, PNG_ALL_FILTERS, PNG_INTERLACE_ADAM7},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, PNG_ALL_FILTERS},
        {"grey and alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_ALL_FILTERS},
    };
    for (const auto& layout : layouts) {
        // A single pixel has no neighbour to the left or above, the places the filters predict
        // from. The two larger sizes have odd widths and several rows.
        for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}, {97u, 41u}}) {
            const auto file = write_png(layout, w, h);
            const auto expected = read_with_libpng(file);
            const auto decoded = decode_png(file.data(), file.size(), 8000);
            EXPECT_EQ(decoded.width, w) << layout.name;
            EXPECT_EQ(decoded.height, h) << layout.name;
            EXPECT_TRUE(decoded.rgba == expected.rgba) << layout.name << ", " << w << "x" << h;
        }
    }
}

// A damaged stream is refused, never half-decoded: flipped bytes in the
// compressed data (the chunk's checksum made to match, so only the stream
// itself can tell) and a stream cut short.
TEST(PngCodec, ADamagedImageStreamIsAConversionFailure) {
    const Layout layout{"RGBA 8", PNG_COLOR_TYPE_RGBA, 8, PNG_ALL_FILTERS};
    auto file = write_png(layout, 64, 64);
    // Walks the chunks to the first IDAT, starting after the 8-byte signature. A chunk is a 4-byte
    // length, a 4-byte type, the data and a 4-byte checksum, hence 12 plus the length: the 13-byte
    // IHDR at 8 leads on to 33.
    std::size_t at = 8;
    while (std::memcmp(file.data() + at + 4, "IDAT", 4) != 0) at += 12 + png_get_uint_32(file.data() + at);
    const std::size_t length = png_get_uint_32(file.data() + at);
    // The checksum covers the type and the data but not the length field, so it starts at `at + 4`
    // and runs over `length + 4` bytes. It is stored right behind the data.
    auto reseal = [&](std::vector<std::uint8_t>& f) {
        const auto crc = libdeflate_crc32(0, f.data() + at + 4, length + 4);
        png_save_uint_32(f.data() + at + 8 + length, static_cast<png_uint_32>(crc));
    };
    auto flipped = file;
    // Changes eight bytes a third of the way in, past the chunk's own 8-byte head, so the stream
    // starts out valid and goes wrong midway.
    for (std::size_t i = length / 3; i < length / 3 + 8; ++i) flipped[at + 8 + i] ^= 0x5a;
    reseal(flipped);
    auto cut = file;
    // Ends the file halfway through the image data. No resealing is needed, because the chunk's
    // checksum is cut off too.
    cut.resize(at + 8 + length / 2);
    for (const auto* damaged : {&flipped, &cut}) {
        try {
            decode_png(damaged->data(), damaged->size(), 8000);
            ADD_FAILURE() << (damaged == &cut ? "a stream cut short" : "a flipped stream") << " was decoded";
        } catch (const ClipboardError& e) {
            EXPECT_EQ(e.kind(), ClipboardErrorKind::ConversionFailure);
        }
    }
}

}  // namespace
}  // namespace snipdock::platform
