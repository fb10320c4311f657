#include <gtest/gtest.h>

#include "plugins/opener/opener.hpp"
#include "tests/plugins/plugin_call.hpp"

namespace snipdock::plugins {
namespace {

using framework::Json;

const std::vector<std::string> kScope = {
    "https://snipdock.app/*",
    "https://www.snipdock.app/*",
    "https://sandbox.snipdock.app/*",
    "https://project.supabase.co/auth/v1/authorize*",
};

TEST(UrlAllowListTest, AdmitsOnlyTheConfiguredPlaces) {
    opener::UrlAllowList list(kScope);
    struct Case {
        const char* url;
        bool admitted;
    };
    const Case cases[] = {
        {"https://snipdock.app/", true},
        {"https://snipdock.app", true},
        {"https://snipdock.app/support/", true},
        {"https://SNIPDOCK.App/releases/v0.4.9/?lang=es#notes", true},
        {"https://snipdock.app:443/pricing", true},
        {"https://www.snipdock.app/es/support/", true},
        {"https://sandbox.snipdock.app/", true},
        {"https://snipdock.app#@evil.test", true},  // a fragment, still snipdock.app
        {"https://project.supabase.co/auth/v1/authorize?provider=github&redirect_to=snipdock%3A%2F%2Fauth", true},
        // look-alike and borrowed hosts
        {"https://snipdock.app.evil.test/", false},
        {"https://snipdock.app.evil.test/snipdock.app/", false},
        {"https://evil.test/https://snipdock.app/", false},
        {"https://xsnipdock.app/", false},
        {"https://snipdock.app./", false},
        {"https://snipdock.app%2eevil.test/", false},
        {"https://snipdock.app%2Fevil.test/", false},
        {"https://evil.snipdock.app/", false},
        // user information in every spelling
        {"https://snipdock.app@evil.test/", false},
        {"https://evil.test@snipdock.app/", false},
        {"https://user:password@snipdock.app/", false},
        {"https://@snipdock.app/", false},
        {"https://snipdock.app\\@evil.test/", false},
        {"https://evil.test\\@snipdock.app/", false},
        {"https://snipdock.app:443@evil.test/", false},
        // other schemes and ports
        {"http://snipdock.app/", false},
        {"ftp://snipdock.app/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"mailto:support@snipdock.app", false},
        {"tel:+123456", false},
        {"snipdock://auth/callback", false},
        {"https://snipdock.app:8443/", false},
        {"https:snipdock.app", false},
        {"https:/snipdock.app/", false},
        {"https:///snipdock.app/", false},
        // the backend only for its authorization page
        {"https://project.supabase.co/", false},
        {"https://project.supabase.co/rest/v1/synced_items", false},
        {"https://project.supabase.co/auth/v1/authorize/../../../rest/v1/devices", false},
        {"https://project.supabase.co/auth/v1/%2e%2e/token", false},
        {"https://project.supabase.co/auth/v1/token?authorize", false},
        // not URLs, or URLs parsers read differently
        {"", false},
        {"snipdock.app", false},
        {" https://snipdock.app/", false},
        {"https://snipdock.app/\n", false},
        {"https://snipdock.app/a b", false},
        {"https://snipdock.app/%zz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.admits(c.url), c.admitted) << c.url;
}

TEST(UrlAllowListTest, DenyPatternsWin) {
    opener::UrlAllowList list({"https://snipdock.app/*"}, {"https://snipdock.app/admin*"});
    EXPECT_TRUE(list.admits("https://snipdock.app/support/"));
    EXPECT_FALSE(list.admits("https://snipdock.app/admin/users"));
    EXPECT_FALSE(list.admits("https://snipdock.app/support/../admin"));
}

TEST(UrlAllowListTest, PatternWithoutWildcardIsExact) {
    opener::UrlAllowList list({"https://snipdock.app/support/"});
    EXPECT_TRUE(list.admits("https://snipdock.app/support/"));
    EXPECT_FALSE(list.admits("https://snipdock.app/support/more"));
    EXPECT_FALSE(list.admits("https://snipdock.app/"));
}

TEST(UrlAllowListTest, UnusablePatternsAreRefusedUpFront) {
    for (const char* pattern : {"snipdock.app/*", "https://*.snipdock.app/*", "https://snipdock.app",
                                "https://snipdock.app/a*b", "https://user@snipdock.app/*", "*",
                                "https://snip dock.app/*"}) {
        EXPECT_THROW(opener::parse_rule(pattern), std::invalid_argument) << pattern;
    }
    auto rule = opener::parse_rule("https://Project.Supabase.co/auth/v1/authorize*");
    EXPECT_EQ(rule.scheme, "https");
    EXPECT_EQ(rule.host, "project.supabase.co");
    EXPECT_EQ(rule.port, 443);
    EXPECT_EQ(rule.rest, "/auth/v1/authorize*");
}

class OpenerPluginTest : public ::testing::Test {
protected:
    std::vector<std::string> launched;
    std::optional<std::string> launch_failure;
    std::shared_ptr<framework::Plugin> plugin = opener::make_plugin(
        kScope, {}, [this](const std::string& url, std::function<void(framework::Outcome<void>)> done) {
            launched.push_back(url);
            if (launch_failure) done(framework::Failure{*launch_failure});
            else done(framework::success());
        });
};

TEST_F(OpenerPluginTest, RefusedUrlsNeverReachTheLauncher) {
    for (const char* url : {"https://snipdock.app.evil.test/", "https://snipdock.app@evil.test/",
                            "javascript:alert(1)", "http://snipdock.app/"}) {
        auto result = testing::call(*plugin, "open_url", {{"url", url}});
        EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + url);
    }
    EXPECT_TRUE(launched.empty());
}

TEST_F(OpenerPluginTest, AdmittedUrlIsOpenedAsGiven) {
    const std::string url = "https://snipdock.app/releases/v0.4.9/?from=app";
    auto result = testing::call(*plugin, "open_url", {{"url", url}});
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.value().is_null());
    EXPECT_EQ(launched, std::vector<std::string>{url});
}

TEST_F(OpenerPluginTest, LaunchFailureIsReported) {
    launch_failure = "No application is registered as handling this file";
    auto result = testing::call(*plugin, "open_url", {{"url", "https://snipdock.app/"}});
    EXPECT_EQ(result.error(), "Failed to open url https://snipdock.app/: No application is registered as handling this file");
}

TEST_F(OpenerPluginTest, BadArguments) {
    for (const Json& args : {Json::object(), Json{{"url", 5}}, Json{{"url", nullptr}}, Json{{"url", {"https://snipdock.app/"}}}}) {
        auto result = testing::call(*plugin, "open_url", args);
        EXPECT_EQ(result.error().rfind("invalid args `url` for command `plugin:opener|open_url`: ", 0), 0u)
            << result.error();
    }
    EXPECT_FALSE(testing::call(*plugin, "open_path", {{"path", "/"}}).found);
    EXPECT_TRUE(launched.empty());
}

}  // namespace
}  // namespace snipdock::plugins
