#include "platform/png_codec.hpp"

#include <gtest/gtest.h>

#include "png_claim.hpp"
#include "tests/support/processes.hpp"

namespace snipdock::platform {
namespace {

const std::string kConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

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
    struct Case {
        std::uint32_t w, h;
    } cases[] = {{100000, 100000}, {8001, 1}, {1, 8001}, {60000, 60000}};
    for (auto c : cases) {
        auto png = fixture::png_claiming(c.w, c.h);
        testing::reset_peak_rss();
        std::size_t before = testing::peak_rss();
        try {
            decode_png(png.data(), png.size(), 8000);
            ADD_FAILURE() << c.w << "x" << c.h << " was decoded";
        } catch (const ClipboardError& e) {
            EXPECT_EQ(e.kind(), ClipboardErrorKind::ConversionFailure);
            EXPECT_EQ(std::string(e.what()), kConversion);
        }
        EXPECT_LT(testing::peak_rss() - before, std::size_t{16} << 20) << c.w << "x" << c.h;
    }
}

TEST(PngCodec, AClaimWithinTheLimitStillFailsCleanlyOnTruncatedData) {
    auto png = fixture::png_claiming(8000, 8000);
    try {
        decode_png(png.data(), png.size(), 8000);
        ADD_FAILURE() << "truncated data decoded";
    } catch (const ClipboardError& e) {
        EXPECT_EQ(std::string(e.what()), kConversion);
    }
}

TEST(PngCodec, RejectsGarbageAndMismatchedBuffers) {
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_THROW(decode_png(junk, sizeof junk, 8000), ClipboardError);
    EXPECT_THROW(encode_png(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}), ClipboardError);
    EXPECT_THROW(encode_png(RgbaImage{0, 0, {}}), ClipboardError);
}

}  // namespace
}  // namespace snipdock::platform
