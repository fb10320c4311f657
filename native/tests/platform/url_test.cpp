/*
 * Checks the URL parser by its serialised form, by its separate parts and by the query lookup
 * built on it. A table pairs each input with the href a browser would give, or with null where
 * parsing must fail. Further tests feed arbitrary bytes through the parser and look up parameter
 * names in parsed addresses.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <string>

using snipdock::platform::has_query_param;
using snipdock::platform::parse_url;

namespace {

// The null matters: the test turns it into the expectation that parse_url returns nothing, whereas
// an empty string would still demand a parsed address.
struct Case {
    const char* input;
    const char* href;  // null: does not parse
};

// Expected forms as a browser's URL parser gives them.
const Case kCases[] = {
    {"snipdock://auth/callback?code=x", "snipdock://auth/callback?code=x"},
    {"SNIPDOCK://Auth/callback", "snipdock://Auth/callback"},
    {"  snipdock://auth/otp\t ", "snipdock://auth/otp"},
    {"snipdock://auth/call\nback?co\rde=1", "snipdock://auth/callback?code=1"},
    {"snipdock://auth/a b\"c<d>?q=\"x y\"#f g`", "snipdock://auth/a%20b%22c%3Cd%3E?q=%22x%20y%22#f%20g%60"},
    {"snipdock://auth/%zz?code=%zz%", "snipdock://auth/%zz?code=%zz%"},
    {"snipdock://auth/caf\xC3\xA9", "snipdock://auth/caf%C3%A9"},
    {"snipdock://auth/a/./b/../c", "snipdock://auth/a/c"},
    {"snipdock://auth", "snipdock://auth"},
    {"snipdock:///path", "snipdock:///path"},
    {"snipdock:auth/callback", "snipdock:auth/callback"},
    {"snipdock://user:pw@auth:8080/x", "snipdock://user:pw@auth:8080/x"},
    {"snipdock://[::1]/x", "snipdock://[::1]/x"},
    {"HTTPS://Example.COM:443/a/../b?x='y'", "https://example.com/b?x=%27y%27"},
    {"http:\\\\host\\a", "http://host/a"},
    {"snipdock://au th/", nullptr},
    {"snipdock://auth:99999/", nullptr},
    {"snipdock://auth:x/", nullptr},
    {"snipdock://a<b/", nullptr},
    {"snipdock://[zz]/", nullptr},
    {"snipdock", nullptr},
    {"://auth", nullptr},
    {"1snipdock://auth", nullptr},
    {"", nullptr},
    {"https:///", nullptr},
    {"http://999.1.1.1/", nullptr},
};

TEST(UrlParse, SerialisesAsBrowsersDo) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        // Cases that must fail end here, since there is no address to serialise. href() in the
        // message is evaluated only when the expectation fails, which is when an address does
        // exist.
        if (!c.href) {
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(UrlParse, SplitsSchemeHostPathQueryAndFragment) {
    auto url = parse_url("snipdock://auth/callback?code=x&state=y#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "snipdock");
    EXPECT_EQ(url->host, "auth");
    // The path keeps its leading slash, while the query and the fragment come without their "?"
    // and "#".
    EXPECT_EQ(url->path, "/callback");
    EXPECT_EQ(url->query, "code=x&state=y");
    EXPECT_EQ(url->fragment, "frag");
    // Without "//" after the scheme there is no host at all, which is not the same as an empty
    // one.
    EXPECT_FALSE(parse_url("snipdock:opaque")->host.has_value());
}

TEST(UrlParse, OutputIsAsciiWhateverTheInputHeld) {
    std::string hostile = "snipdock://auth/callback?code=";
    // Adds each byte value from 1 to 255. The raw "#" among them starts the fragment, so the bytes
    // after it test the escaping there and the earlier ones test the query's.
    for (int c = 1; c < 256; ++c) hostile += static_cast<char>(c);
    auto url = parse_url(hostile);
    ASSERT_TRUE(url);
    for (unsigned char c : url->href()) EXPECT_TRUE(c > 0x20 && c < 0x7F) << int(c);
    // Parsing the result again must change nothing. If the percent sign of an existing escape were
    // escaped once more, %20 would grow into %2520 here.
    EXPECT_EQ(parse_url(url->href())->href(), url->href());
}

// Names are decoded before they are compared: %63 is "c" and a plus sign is a space. The whole
// name must then match, including case, so "codes" and "Code" do not count. A name without "=" is
// present, but a match in a value or in the fragment is not.
TEST(QueryParam, NamesAreDecodedAndComparedExactly) {
    struct Q {
        const char* url;
        const char* name;
        bool present;
    } cases[] = {
        {"snipdock://auth/callback?code=x", "code", true},
        {"snipdock://auth/callback?state=1&code", "code", true},
        {"snipdock://auth/callback?%63ode=x", "code", true},
        {"snipdock://auth/callback?refresh+Token=x", "refresh Token", true},
        {"snipdock://auth/callback?Code=x", "code", false},
        {"snipdock://auth/callback?codes=x", "code", false},
        {"snipdock://auth/callback?x=code", "code", false},
        {"snipdock://auth/callback#code=x", "code", false},
        {"snipdock://auth/callback", "code", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = parse_url(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(has_query_param(*url, c.name), c.present);
    }
}

}  // namespace
