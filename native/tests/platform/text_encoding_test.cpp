/*
 * Checks the repair of malformed UTF-8 and the conversions between UTF-8 and Latin-1, comparing
 * exact bytes.
 */
#include "platform/text_encoding.hpp"

#include <gtest/gtest.h>

namespace snipdock::platform {
namespace {

// The UTF-8 form of U+FFFD, the replacement character.
const std::string kFFFD = "\xEF\xBF\xBD";

// The count of replacements matters: a sequence that is merely cut short (E2 82) gives one, while
// in a surrogate (ED A0 80) no byte can continue the one before, so it gives three.
TEST(TextEncoding, SanitizeKeepsValidUtf8AndReplacesEachBadSequence) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "plain text", "plain text"},
        {"two three four byte", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"stray byte", "ab\xFF" "cd", "ab" + kFFFD + "cd"},
        {"lone continuation", "a\x80z", "a" + kFFFD + "z"},
        {"truncated at end", "x\xE2\x82", "x" + kFFFD},
        {"truncated before ascii", "\xE2\x82z", kFFFD + "z"},
        {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.name;
}

// A character outside Latin-1 becomes one question mark, however many bytes it took: three for the
// euro sign, four for the emoji.
TEST(TextEncoding, Latin1BothWays) {
    EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(utf8_to_latin1("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 ?");
    EXPECT_EQ(utf8_to_latin1("\xF0\x9F\x98\x80!"), "?!");
}

}  // namespace
}  // namespace snipdock::platform
