// The application context: what the description carries, how it is built on
// its own thread, and what happens when building fails.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "manifest/context.hpp"
#include "platform/png_codec.hpp"
#include "tests/manifest/test_support.hpp"

namespace snipdock::manifest {
// Has to stay outside the anonymous namespace to refer to the table that is linked in. The window
// settings test uses it where the page content does not matter.
const AssetTable& fixture_asset_table();
}

namespace {

using namespace snipdock::manifest;
using snipdock::framework::Context;

// Returns an empty string for input that cannot be decoded. The callers check for a line break or
// an exact size next, so a failure is caught there.
std::string base64_decode(const std::string& b64) {
    std::string out(b64.size(), '\0');
    // Four characters decode to three bytes, so a buffer as long as the input is large enough.
    // Input whose length is not a multiple of four gives -1.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = b64.size() - b64.find_last_not_of('=') - 1;
    // For the 152 characters of the updater key, n is 114 and there is one "=", which leaves 113
    // bytes. For an empty input find_last_not_of returns npos, and the unsigned arithmetic wraps
    // round to a padding of 0.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// Checks the values that arrive in the finished context, after generation and conversion, so a
// setting lost on the way fails here even if the description is right.
TEST(Context, CarriesThePackageAndTheHiddenBorderlessMainWindow) {
    Context ctx = build_application_context();
    EXPECT_EQ(ctx.package.product_name, "SnipDock");
    EXPECT_EQ(ctx.package.version, "0.4.9");
    EXPECT_EQ(ctx.package.identifier, "dev.snipdock.app");
    // The web client reads the page globals by these names.
    EXPECT_EQ(ctx.bridge.internals(), "__SNIPDOCK_INTERNALS__");
    // Stops the test before windows[0] is read from an empty list.
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "SnipDock");
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 480);
    // Equal to the initial size, so the window can grow but not shrink below the size it is
    // created with.
    EXPECT_EQ(w.min_width, 640);
    EXPECT_EQ(w.min_height, 480);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.focus);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.center);
    EXPECT_TRUE(w.focusable) << "not taking the focus at creation must not mean never taking it";
    EXPECT_TRUE(w.shadow);
    EXPECT_TRUE(w.maximizable);
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_EQ(w.url, "/index.html");
    EXPECT_EQ(ctx.bundle_type, "appimage");

    ASSERT_TRUE(ctx.assets);
    // Serving the window's own URL ties the two settings together: a renamed page or a wrong URL
    // would otherwise show up only as an empty window.
    auto page = ctx.assets->serve(w.url);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    ASSERT_TRUE(ctx.permissions);
    EXPECT_TRUE(ctx.permissions->allows("main", "clipboard-manager", "read_text"));
    // The counterpart to the line above: without a refused command, a permission set that allows
    // everything would pass.
    EXPECT_FALSE(ctx.permissions->allows("main", "clipboard-manager", "write_html"));
}

TEST(Context, FacilitySettings) {
    Context ctx = build_application_context();
    EXPECT_EQ(ctx.plugins["deep-link"]["schemes"], snipdock::framework::Json::array({"snipdock"}));
    // Refers into ctx.plugins, so ctx must outlive it.
    const auto& updater = ctx.plugins["updater"];
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    std::string endpoint = updater["endpoints"][0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/releases/latest.json")) << endpoint;
    EXPECT_EQ(updater["windows_install_mode"], "passive");

    // A minisign public key: two lines, a comment naming the 16-digit key id,
    // then the Base64 of "Ed", the key id and the 32-byte key.
    std::string key = updater["signing_key"];
    // The whole key file is encoded once more. Its text is 39 + 16 characters of comment, a line
    // break, 56 characters of Base64 and a final line break, 113 bytes in all, and these take 38
    // groups of four: 152 characters.
    EXPECT_EQ(key.size(), 152u);
    std::string text = base64_decode(key);
    auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string comment = text.substr(0, nl), body = text.substr(nl + 1);
    const std::string prefix = "untrusted comment: minisign public key ";
    // The comment's length is compared with the prefix next, which means something only once the
    // prefix is known to match.
    ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
    EXPECT_EQ(comment.size(), prefix.size() + 16);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    body.pop_back();
    std::string raw = base64_decode(body);
    // 2 bytes of "Ed", 8 bytes of key id and 32 bytes of key. As 42 is divisible by 3, the 56
    // characters need no padding.
    ASSERT_EQ(raw.size(), 42u);
    EXPECT_EQ(raw.substr(0, 2), "Ed");
}

// Each row pairs a field of the description with the field of the window configuration it must end
// up in, as pointers to members. A new on/off setting is covered by adding a row.
TEST(Context, WindowSettingsReachTheWindowConfiguration) {
    using Flag = bool WindowSettings::*;
    using Setting = bool snipdock::framework::WindowConfig::*;
    const std::vector<std::tuple<const char*, Flag, Setting>> cases = {
        {"focus", &WindowSettings::focus, &snipdock::framework::WindowConfig::focus},
        {"focusable", &WindowSettings::focusable, &snipdock::framework::WindowConfig::focusable},
        {"shadow", &WindowSettings::shadow, &snipdock::framework::WindowConfig::shadow},
        {"resizable", &WindowSettings::resizable, &snipdock::framework::WindowConfig::resizable},
        {"maximizable", &WindowSettings::maximizable, &snipdock::framework::WindowConfig::maximizable},
        {"minimizable", &WindowSettings::minimizable, &snipdock::framework::WindowConfig::minimizable},
        {"closable", &WindowSettings::closable, &snipdock::framework::WindowConfig::closable},
        {"decorations", &WindowSettings::decorations, &snipdock::framework::WindowConfig::decorations},
        {"transparent", &WindowSettings::transparent, &snipdock::framework::WindowConfig::transparent},
    };
    for (const auto& [name, flag, setting] : cases) {
        // Both values are needed: one of them is what the description already holds, so a field
        // that is never copied, or is fixed in the code, could pass with that value alone.
        for (bool value : {false, true}) {
            SCOPED_TRACE(std::string(name) + " " + (value ? "on" : "off"));
            // A fresh description in each round keeps a flag changed earlier from influencing
            // later cases.
            Description d = generated_description();
            d.windows.at(0).*flag = value;
            Context ctx = build_application_context(d, fixture_asset_table());
            ASSERT_EQ(ctx.windows.size(), 1u);
            EXPECT_EQ(ctx.windows[0].*setting, value);
        }
    }
}

TEST(Context, DefaultIconIsTheFirstPackagedIconAsBorrowedRgbaPixels) {
    Context ctx = build_application_context();
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    const auto& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 by 32 pixels with four bytes each: 32 * 32 * 4 = 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Borrowed: every context points at the same pixels in the executable.
    EXPECT_EQ(icon.rgba.data(), build_application_context().default_window_icon->rgba.data());
    // Compares addresses, not pixels, so a copy with equal content would fail.
    EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());

    Description d = generated_description();
    ASSERT_FALSE(d.icons.empty());
    EXPECT_EQ(d.icons.front(), "icons/32x32.png");
    // Decoding the source PNG here again checks that the embedded pixels are those of the first
    // icon in the list. Replacing the image without generating again would fail.
    std::string png = manifest_test::read_text(std::filesystem::path(MANIFEST_SOURCE_DIR) / d.icons.front());
    auto decoded = snipdock::platform::decode_png(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), 32);
    EXPECT_EQ(decoded.width, 32u);
    // The borrowed pixels are copied into a vector because the decoder returns one, and the two
    // can then be compared in a single step.
    EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), decoded.rgba);
}

// Compares the policies source by source and in order. Changing the application's settings
// therefore means changing these lists as well.
TEST(Description, PoliciesAndParsedConstants) {
    Description d = generated_description();
    EXPECT_EQ(d.package.version.major, 0u);
    EXPECT_EQ(d.package.version.minor, 4u);
    EXPECT_EQ(d.package.version.patch, 9u);
    EXPECT_TRUE(d.package.version.pre_release.empty());
    EXPECT_TRUE(d.package.version.build.empty());
    EXPECT_EQ(d.package.description, "Smart Paste and saved prompts for AI-assisted writing");
    EXPECT_EQ(d.build.dev_server_url.host, "localhost");
    EXPECT_EQ(d.build.dev_server_url.port, 1420);
    EXPECT_EQ(d.deep_link_schemes, std::vector<std::string>{"snipdock"});

    const auto& release = d.security.release_policy;
    std::vector<std::string> names;
    for (const auto& dir : release.directives) names.push_back(dir.name);
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "img-src"}));
    EXPECT_EQ(release.find("default-src")->sources,
              (std::vector<std::string>{"'self'", "ipc:", "http://ipc.localhost"}));
    EXPECT_EQ(release.find("img-src")->sources,
              (std::vector<std::string>{"'self'", "data:", "blob:", "asset:", "http://asset.localhost"}));
    // connect-src follows the build's endpoint settings.
    const auto& connect = release.find("connect-src")->sources;
    std::vector<std::string> expected_connect = {"'self'", "ipc:", "http://ipc.localhost"};
    std::istringstream configured(MANIFEST_CONNECT_SRC);
    // Reads the configured sources as words separated by blanks and appends them after the three
    // fixed ones. With an empty setting the expected list is just those three.
    for (std::string s; configured >> s;) expected_connect.push_back(s);
    EXPECT_EQ(connect, expected_connect);

    // The development policy is the release one with the local servers added.
    const auto& dev = d.security.development_policy;
    EXPECT_EQ(dev.find("default-src")->sources, release.find("default-src")->sources);
    EXPECT_EQ(dev.find("img-src")->sources, release.find("img-src")->sources);
    // Starts from a copy of the release list, so the development servers must come after the
    // release sources and none of those may be missing.
    std::vector<std::string> dev_connect = connect;
    for (const char* s : {"http://localhost:1420", "ws://localhost:1420", "http://localhost:3000",
                          "http://localhost:4321", "http://localhost:11434", "http://localhost:1234",
                          "http://127.0.0.1:11434", "http://127.0.0.1:1234"})
        dev_connect.emplace_back(s);
    EXPECT_EQ(dev.find("connect-src")->sources, dev_connect);
    // Comparing addresses proves that active_policy returns a reference into d and not a copy.
    // Callers may hold on to it as long as the description lives.
    EXPECT_EQ(&active_policy(d), d.development_build ? &d.security.development_policy : &d.security.release_policy);
}

// Pre-release and build parts are split at the dots and stay text, so "rc.1" becomes "rc" and "1".
TEST(Description, SemanticVersions) {
    auto v = parse_semantic_version("1.22.333-rc.1+build.5");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 22u);
    EXPECT_EQ(v.patch, 333u);
    EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v.build, (std::vector<std::string>{"build", "5"}));
    // Leading zeros are refused in the numbers and in numeric pre-release parts, and so are empty
    // parts, as in "1.2.3-" or "a..b". The last case does not fit into 64 bits, whose largest
    // value has the same 20 digits but starts with 18; it must throw and not wrap round.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-01", "v1.2.3",
                            "1.2.3-a..b", "99999999999999999999.0.0"})
        EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
}

TEST(Description, Urls) {
    // The scheme comes back in lower case, and the query stays attached to the path instead of
    // being split off.
    auto u = parse_url("HTTPS://downloads.example.test:8443/releases/latest.json?x=1");
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.host, "downloads.example.test");
    EXPECT_EQ(u.port, 8443);
    EXPECT_EQ(u.path, "/releases/latest.json?x=1");
    // The colons inside the brackets belong to the IPv6 address; only the one after "]" starts the
    // port.
    EXPECT_EQ(parse_url("http://[::1]:1420").port, 1420);
    EXPECT_EQ(parse_url("http://localhost").path, "/");
    // Among the refused forms are a missing "//", an empty host, a user name and password, a port
    // above 65535, a colon without a port, a scheme that starts with a digit, an unclosed bracket
    // and a space in the host.
    for (const char* bad : {"", "localhost:1420", "http:/x", "http://", "https://user:pw@host/", "http://h:99999/",
                            "http://h:/", "1http://h/", "http://[::1/", "http://a b/"})
        EXPECT_THROW(parse_url(bad), std::invalid_argument) << bad;
}

TEST(Description, BundleType) {
    EXPECT_EQ(bundle_type(), "appimage");
    // A marker counts only if its length is exactly three and its text is known. "DEBX" with
    // length 4 and "DE" with length 2 therefore give no answer, and neither does a null text,
    // which must not be read.
    const std::vector<std::pair<BundleMarker, std::optional<std::string>>> cases = {
        {{"DEB", 3}, "deb"},        {{"RPM", 3}, "rpm"},         {{"APP", 3}, "appimage"},
        {{"MSI", 3}, "msi"},        {{"NSS", 3}, "nsis"},        {{"XYZ", 3}, std::nullopt},
        {{"DEBX", 4}, std::nullopt}, {{"DE", 2}, std::nullopt},  {{nullptr, 3}, std::nullopt},
    };
    // Streaming a null const char* is undefined, so the failure message needs a replacement text
    // for the last case.
    for (const auto& [marker, answer] : cases)
        EXPECT_EQ(bundle_type(marker), answer) << (marker.text ? marker.text : "(null)");
}

// ---- the context-building thread -----------------------------------------------

TEST(ContextThread, RunsTheBuilderOnANamedThreadWithAnEightMegabyteStack) {
    // Written by the builder on the other thread through references. Reading them afterwards is
    // fine because the call returns the builder's result and so cannot finish before the builder
    // has.
    std::size_t stack = 0;
    char name[32] = {};
    bool other_thread = false;
    pthread_t caller = pthread_self();
    Context ctx = create_context_on_dedicated_thread([&] {
        pthread_attr_t attr;
        // Asks for the attributes of the running thread, so the size read below is the one in
        // effect, not the one requested. The filled attribute object has to be destroyed again.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(caller, pthread_self());
        // Use a good part of the stack: a default 8 MiB main-thread stack would
        // survive this too, but a small default thread stack would not.
        volatile char big[6 * 1024 * 1024];
        // Writing to both ends touches the far end of the 6 MiB array, where a stack that is too
        // small would fault. As the array is volatile, the compiler has to keep these writes.
        big[0] = 1;
        big[sizeof big - 1] = big[0];
        return build_application_context();
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kContextThreadStack);
    // Leaves up to 64 KiB for rounding by the thread library while still noticing a stack that is
    // clearly larger than asked for.
    EXPECT_LT(stack, kContextThreadStack + 64 * 1024);
    // Linux keeps at most 15 characters of a thread name plus the terminating zero, so only that
    // much of the constant can be compared.
    EXPECT_STREQ(name, std::string(kContextThreadName).substr(0, 15).c_str());
    EXPECT_EQ(ctx.package.product_name, "SnipDock");
}

TEST(ContextThreadDeathTest, AFailingBuilderEndsTheProcessWith101) {
    // In this style the child process runs the test binary anew instead of continuing from a fork,
    // which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched against the child's error output: the exception's own message
    // has to come first, directly followed by the line about the context.
    EXPECT_EXIT(create_context_on_dedicated_thread(
                    []() -> Context { throw std::invalid_argument("\"not a url\" is not a URL: no scheme"); }),
                ::testing::ExitedWithCode(101),
                "is not a URL: no scheme\nthe generated desktop `Context` panicked during creation");
    // An int has no what(), so there is no message to print. The process must still end with the
    // same code and closing line, and not through std::terminate.
    EXPECT_EXIT(create_context_on_dedicated_thread([]() -> Context { throw 7; }), ::testing::ExitedWithCode(101),
                "the generated desktop `Context` panicked during creation");
}

// ---- the build-time generator refuses broken data ------------------------------

struct BrokenInput {
    const char* name;
    const char* capability;  // JSON; replaces the real capability
    // Searched for anywhere in the tool's output, so file names or prefixes around it do not
    // matter.
    const char* expected;    // part of the message
    // Has a default so that a row about capabilities can leave it out and get a valid icon.
    const char* icon = "32x32.png";
};

class DescribeRefuses : public ::testing::TestWithParam<BrokenInput> {};

// Runs the real generator as a separate process on a temporary application.json and the capability
// of the case. The permission manifests and icons come from the source tree, so the failure is
// tied to the input the row changes.
TEST_P(DescribeRefuses, BrokenCapabilitiesFailTheBuild) {
    const auto& c = GetParam();
    namespace fs = std::filesystem;
    snipdock::testing::TempDir tmp;
    const fs::path& dir = tmp.path();
    {
        // Lives in an inner block: the stream is closed, and its content written out, before the
        // tool opens the file.
        std::ofstream app(dir / "application.json");
        std::string text = manifest_test::read_text(fs::path(MANIFEST_SOURCE_DIR) / "application.json.in");
        // Fills in the placeholders that the build would normally replace. The search starts from
        // the beginning each time and ends because "x" contains no placeholder.
        for (const char* token : {"@PROJECT_VERSION@", "@SNIPDOCK_UPDATER_ENDPOINT@", "@SNIPDOCK_UPDATER_PUBKEY@"})
            for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
                text.replace(at, std::strlen(token), "x");
        // Handled apart from the others because this replacement brings its own quotes and puts a
        // complete JSON string in place of the placeholder.
        for (auto at = text.find("@SNIPDOCK_CONNECT_SRC_JSON@"); at != std::string::npos;
             at = text.find("@SNIPDOCK_CONNECT_SRC_JSON@"))
            text.replace(at, std::strlen("@SNIPDOCK_CONNECT_SRC_JSON@"), "\"https://a.test\"");
        app << text;
        std::ofstream(dir / "capability.json") << c.capability;
    }
    // The single quotes keep paths with blanks together in the shell. "2>&1" is needed because
    // popen reads only standard output, while error messages may go to the other stream.
    std::string cmd = std::string("'") + MANIFEST_DESCRIBE_TOOL + "' --application '" + (dir / "application.json").string() +
                      "' --permissions '" + MANIFEST_SOURCE_DIR + "/permissions' --capability '" +
                      (dir / "capability.json").string() + "' --icon '" + MANIFEST_SOURCE_DIR +
                      "/icons/" + c.icon + "' --output '" + (dir / "out.cpp").string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    // Called after the output has been read to its end, so the tool is not cut off while writing.
    // The result is a wait status, which is why the exit code is taken out with the macros below.
    int status = pclose(p);
    // Exactly 1 is required, so a tool that is killed by a signal or that the shell cannot find,
    // which gives 127, does not count as a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    // A refused input must leave no output file behind, as a later build step could otherwise
    // compile it.
    EXPECT_FALSE(fs::exists(dir / "out.cpp"));
}

// The rows cover a permission its manifest lacks, a manifest that does not exist, an empty window
// list, JSON that stops early, and an icon of the wrong size. The last one has a valid capability
// and overrides the icon instead, so the size check is what has to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeRefuses,
    ::testing::Values(
        BrokenInput{"unknown_permission",
                    R"({"local": true, "windows": ["main"], "permissions": ["clipboard-manager:allow-read-html"]})",
                    "permission \"clipboard-manager:allow-read-html\" does not exist in manifest clipboard-manager"},
        BrokenInput{"unknown_manifest", R"({"local": true, "windows": ["main"], "permissions": ["shell:default"]})",
                    "no manifest named shell"},
        BrokenInput{"no_window", R"({"local": true, "windows": [], "permissions": ["log:default"]})",
                    "at least one window"},
        BrokenInput{"not_json", R"({"local": true, )", "capability.json"},
        BrokenInput{"icon_not_32_pixels", R"({"local": true, "windows": ["main"], "permissions": ["log:default"]})",
                    "the default window icon must be 32 by 32 pixels, not 128 by 128", "128x128.png"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
