/*
 * Checks how shortcut text is turned into modifiers and a key, and which message each faulty text
 * gets. Two tables feed two parameterized tests: accepted texts are parsed, compared field by
 * field and parsed again from their canonical form, while refused texts are compared with the
 * exact error. A last test checks that equality depends on the parsed values and not on the
 * spelling.
 */
#include <gtest/gtest.h>

#include "plugins/global-shortcut/accelerator.hpp"

namespace gs = snipdock::plugins::global_shortcut;

namespace {

struct Parsed {
    const char* text;
    std::uint16_t modifiers;
    std::uint32_t keysym;
    const char* canonical;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of the struct. It makes
// a failing case show its text instead of raw bytes.
void PrintTo(const Parsed& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParsesAccelerator : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParsesAccelerator, ToItsModifiersKeyAndCanonicalText) {
    const Parsed& c = GetParam();
    auto parsed = gs::parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().modifiers, c.modifiers);
    EXPECT_EQ(parsed.value().keysym, c.keysym);
    EXPECT_EQ(parsed.value().text(), c.canonical);
    // The canonical text reads back as the same accelerator.
    auto again = gs::parse_accelerator(parsed.value().text());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), parsed.value());
}

// Modifiers come back in one fixed order whatever order was typed, and aliases collapse:
// "shift+ctrl+k" gives "ctrl+shift+k" and "win" gives "super". Function keys count up from one
// base, so f5 is 0xffc2 and f12, seven further, is 0xffc9. The plus key is written as a word
// because '+' separates the parts.
INSTANTIATE_TEST_SUITE_P(
    Accelerators, ParsesAccelerator,
    ::testing::Values(Parsed{"alt+v", gs::kAlt, 'v', "alt+v"}, Parsed{"alt+s", gs::kAlt, 's', "alt+s"},
                      // Letters are matched unshifted, whatever case the text uses.
                      Parsed{"ALT+V", gs::kAlt, 'v', "alt+v"}, Parsed{" Alt + v ", gs::kAlt, 'v', "alt+v"},
                      Parsed{"shift+ctrl+k", gs::kShift | gs::kControl, 'k', "ctrl+shift+k"},
                      Parsed{"control+alt+super+1", gs::kControl | gs::kAlt | gs::kSuper, '1', "ctrl+alt+super+1"},
                      Parsed{"win+e", gs::kSuper, 'e', "super+e"}, Parsed{"f5", 0, 0xffc2, "f5"},
                      Parsed{"ctrl+F12", gs::kControl, 0xffc9, "ctrl+f12"}, Parsed{"f24", 0, 0xffd5, "f24"},
                      Parsed{"alt+space", gs::kAlt, 0x20, "alt+space"},
                      Parsed{"alt+return", gs::kAlt, 0xff0d, "alt+enter"},
                      Parsed{"ctrl+esc", gs::kControl, 0xff1b, "ctrl+escape"},
                      Parsed{"alt+/", gs::kAlt, '/', "alt+/"}, Parsed{"ctrl+minus", gs::kControl, '-', "ctrl+minus"},
                      Parsed{"ctrl+plus", gs::kControl, '+', "ctrl+plus"}, Parsed{"v", 0, 'v', "v"}));

struct Refused {
    const char* text;
    const char* error;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RefusesAccelerator : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusesAccelerator, WithATextNamingTheFault) {
    const Refused& c = GetParam();
    auto parsed = gs::parse_accelerator(c.text);
    // The streamed text is evaluated only when the assertion fails, that is, when there is a
    // parsed value to show.
    ASSERT_FALSE(parsed.ok()) << "parsed as " << parsed.value().text();
    EXPECT_EQ(parsed.error(), c.error);
}

// The rows fix which fault is reported: in "a+v" the first part is a known key, so the text has
// two keys, while "hyper" is reported as an unknown modifier. f0 and f25 lie just outside f1 to
// f24, and f05 shows that a leading zero is refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusesAccelerator,
    ::testing::Values(Refused{"", "an empty text is not a shortcut"}, Refused{"  ", "an empty text is not a shortcut"},
                      Refused{"alt+", "\"alt+\" has an empty part"}, Refused{"+v", "\"+v\" has an empty part"},
                      Refused{"alt++v", "\"alt++v\" has an empty part"}, Refused{"alt", "\"alt\" has no key"},
                      Refused{"ctrl+shift", "\"ctrl+shift\" has no key"},
                      Refused{"alt+alt+v", "\"alt+alt+v\" names a modifier twice"},
                      Refused{"ctrl+control+v", "\"ctrl+control+v\" names a modifier twice"},
                      Refused{"hyper+v", "\"hyper+v\": unknown modifier \"hyper\""},
                      Refused{"a+v", "\"a+v\" names more than one key"},
                      Refused{"alt+vv", "\"alt+vv\": unknown key \"vv\""}, Refused{"f0", "\"f0\": unknown key \"f0\""},
                      Refused{"f25", "\"f25\": unknown key \"f25\""}, Refused{"f05", "\"f05\": unknown key \"f05\""},
                      Refused{"alt+é", "\"alt+é\": unknown key \"é\""}));

// Each inequality changes one thing against Alt+V: the key, the modifier, or one modifier more.
TEST(AcceleratorIdentity, IsTheModifiersAndTheKeyNotTheText) {
    auto a = gs::parse_accelerator("Alt+V").value();
    EXPECT_EQ(a, gs::parse_accelerator("alt+v").value());
    EXPECT_NE(a, gs::parse_accelerator("alt+s").value());
    EXPECT_NE(a, gs::parse_accelerator("ctrl+v").value());
    EXPECT_NE(a, gs::parse_accelerator("alt+shift+v").value());
}

}  // namespace
