/*
 * Checks the functions the poller builds on: making fingerprint parts from text and pixels,
 * joining them, accepting an image by its size, deciding what a poll does, classifying error
 * messages and limiting the interval. The fingerprint cases come from a JSON file, the others from
 * tables in the tests.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "src/clipboard_poller.hpp"
#include "framework/json.hpp"

namespace snipdock::clipboard_poller {
namespace {

// The same vectors are checked by the web client's tests: both sides must agree byte for byte.
TEST(Fingerprint, SharedVectors) {
    std::ifstream in(SNIPDOCK_FINGERPRINT_VECTORS);
    ASSERT_TRUE(in) << SNIPDOCK_FINGERPRINT_VECTORS;
    auto doc = framework::Json::parse(in);
    // A short or empty list would let the loop below pass while checking little or nothing.
    ASSERT_GE(doc["cases"].size(), 5u);
    for (const auto& c : doc["cases"]) {
        std::string name = c["name"];
        std::optional<std::string> text_part, image_part;
        // Empty text leaves the part unset, just as missing text does, so the combined fingerprint
        // is checked with no text part.
        if (c["text"].is_string() && !c["text"].get<std::string>().empty()) {
            text_part = text_fingerprint_part(c["text"].get<std::string>());
            EXPECT_EQ(*text_part, c["textPart"].get<std::string>()) << name;
        }
        if (c["image"].is_object()) {
            platform::RgbaImage img{c["image"]["width"], c["image"]["height"],
                                    c["image"]["rgba"].get<std::vector<std::uint8_t>>()};
            std::string raw(img.rgba.begin(), img.rgba.end());
            EXPECT_EQ(image_fingerprint_part(img.width, img.height, raw), c["imagePart"].get<std::string>()) << name;
            EXPECT_EQ(is_valid_clipboard_image(img.width, img.height, img.rgba.size()), c["imageValid"].get<bool>())
                << name;
            image_part = image_fingerprint(img);
        }
        EXPECT_EQ(combine_source_fingerprints(text_part, image_part), c["fingerprint"].get<std::string>()) << name;
    }
}

// The byte count must be exactly width * height * 4: 2x1 needs 8, so 7 and 9 both fail. 8000x8000
// with 256000000 bytes passes, while 8001x10 fails on its width although 320040 is the right
// count. The last case has a product too large for 64 bits.
TEST(Fingerprint, ValidityRule) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        bool valid;
    } cases[] = {
        {1, 1, 4, true},          {8000, 8000, 256000000, true}, {8001, 10, 320040, false},
        {10, 8001, 320040, false}, {0, 5, 0, false},             {2, 1, 7, false},
        {2, 1, 9, false},         {4000000000u, 4000000000u, 0, false},
    };
    for (auto c : cases) EXPECT_EQ(is_valid_clipboard_image(c.w, c.h, c.bytes), c.valid) << c.w << "x" << c.h;
}

// A true last argument skips the poll even with a text part at hand. An unset part and an empty
// one both count as nothing: two of them give Empty, and text beside an empty image gives the text
// part unchanged.
TEST(Fingerprint, PollDecision) {
    std::string t = text_fingerprint_part("abc");
    EXPECT_TRUE(std::holds_alternative<Skip>(clipboard_poll_decision(t, std::nullopt, true)));
    EXPECT_TRUE(std::holds_alternative<Empty>(clipboard_poll_decision(std::nullopt, std::string(), false)));
    EXPECT_TRUE(std::holds_alternative<Empty>(clipboard_poll_decision(std::string(), std::nullopt, false)));
    auto d = clipboard_poll_decision(t, std::string(), false);
    ASSERT_TRUE(std::holds_alternative<Fingerprint>(d));
    EXPECT_EQ(std::get<Fingerprint>(d).value, t);
}

// Matching ignores case, as "Permission Denied" and "ACCESS DENIED" show. A failed conversion or
// an unsupported format is an expected miss for images only, while missing contents are one for
// both kinds. A busy or held clipboard falls in none of the three classes.
TEST(Fingerprint, ErrorClassification) {
    struct Case {
        const char* error;
        bool content_miss, image_miss, permission;
    } cases[] = {
        {"The clipboard contents were not available in the requested format or the clipboard is empty.", true, true, false},
        {"The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
         "appropriate format.",
         false, true, false},
        {"Unsupported IMAGE type", false, true, false},
        {"Image format is not supported", false, true, false},
        {"clipboard is busy with another operation", false, false, false},
        {"clipboard is unavailable during shutdown", false, false, false},
        {"Unknown error while interacting with the clipboard: Permission Denied", false, false, true},
        {"ACCESS DENIED by sandboxed portal", false, false, true},
        {"operation not allowed", false, false, true},
        {"The native clipboard is not accessible due to being held by another party.", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_expected_clipboard_content_miss(c.error), c.content_miss) << c.error;
        EXPECT_EQ(is_expected_clipboard_image_miss(c.error), c.image_miss) << c.error;
        EXPECT_EQ(is_permission_error(c.error), c.permission) << c.error;
    }
}

// A value out of range is moved to the nearest limit, not refused: 0 becomes 500 and 60000 becomes
// 50000. A state that was never set answers 2000.
TEST(PollingInterval, ClampedTo500Through50000) {
    PollingState state;
    EXPECT_EQ(current_polling_interval(state), 2000u);
    for (auto [in, out] : {std::pair<std::uint64_t, std::uint64_t>{0, 500}, {100, 500}, {500, 500}, {1234, 1234},
                           {50000, 50000}, {60000, 50000}, {UINT64_MAX, 50000}}) {
        set_polling_interval(state, in);
        EXPECT_EQ(current_polling_interval(state), out) << in;
    }
}

}  // namespace
}  // namespace snipdock::clipboard_poller
