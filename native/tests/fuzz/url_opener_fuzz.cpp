// The URL opener hands a page-chosen URL to the desktop: the allow-list check
// must agree with how a browser reads the same text, or a URL checked as one
// place is opened as another.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"
#include "platform/url.hpp"
#include "plugins/opener/opener.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using snipdock::fuzz::expect;
using snipdock::fuzz::starts_with;
namespace opener = snipdock::plugins::opener;
namespace platform = snipdock::platform;
namespace framework = snipdock::framework;

const std::vector<std::string> kAllow{"https://snipdock.dev/*", "https://docs.snipdock.dev/help/*",
                                      "http://127.0.0.1:9443/api/*"};
const std::vector<std::string> kDeny{"https://snipdock.dev/admin*"};

// Where a browser would go with an admitted URL: one of the allowed places.
void expect_browser_agrees(std::string_view url) {
    auto parsed = platform::parse_url(url);
    expect(parsed.has_value(), "an admitted URL does not parse as a browser parses it", url);
    expect(parsed->username.empty() && parsed->password.empty(), "an admitted URL carries user information", url);
    const std::string host = parsed->host.value_or("");
    if (parsed->scheme == "https" && host == "snipdock.dev") {
        expect(!parsed->port.has_value(), "an admitted URL names another port", url);
        expect(!starts_with(parsed->path, "/admin"), "a denied path was admitted", url);
    } else if (parsed->scheme == "https" && host == "docs.snipdock.dev") {
        expect(!parsed->port.has_value(), "an admitted URL names another port", url);
        expect(starts_with(parsed->path, "/help/"), "a browser reads the admitted URL outside its path", url);
    } else if (parsed->scheme == "http" && host == "127.0.0.1") {
        expect(parsed->port == 9443u, "an admitted URL names another port", url);
        expect(starts_with(parsed->path, "/api/"), "a browser reads the admitted URL outside its path", url);
    } else {
        snipdock::fuzz::fail("a browser reads the admitted URL as another place", url);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    static const opener::UrlAllowList list(kAllow, kDeny);

    bool admitted = list.admits(url);
    if (admitted) expect_browser_agrees(url);

    // The same text as a page sends it, through the facility's command.
    std::optional<std::string> launched;
    auto plugin = opener::make_plugin(kAllow, kDeny, [&](const std::string& u, auto done) {
        launched = u;
        done(framework::success());
    });
    std::optional<framework::Reply> reply;
    framework::Invocation inv;
    inv.command = "plugin:opener|open_url";
    inv.payload = framework::Json::object({{"url", url}});
    inv.responder = framework::Responder(inv.command, [&](framework::Reply r) { reply = std::move(r); });
    expect(plugin->handle("open_url", inv), "open_url was not handled");
    expect(reply.has_value(), "open_url did not answer");
    expect(launched.has_value() == admitted, "the command and the allow-list disagree", url);
    if (launched) {
        expect(*launched == url, "the launched URL is not the checked one", url);
        expect(reply->kind == framework::Reply::Kind::Json, "an admitted URL was not answered with success");
    } else {
        expect(reply->kind == framework::Reply::Kind::Error && reply->error == opener::refusal(url),
               "a refused URL was not answered with the refusal text", url);
    }

    // The same text as an allow-list pattern: usable, or refused with a reason.
    try {
        auto rule = opener::parse_rule(url);
        expect(!rule.scheme.empty() && !rule.host.empty(), "a pattern was accepted without scheme or host", url);
    } catch (const std::invalid_argument& e) {
        expect(starts_with(e.what(), "URL pattern `"), "a refused pattern does not say which", e.what());
    }

    // Parsing again what a URL serialises to gives the same URL.
    if (auto parsed = platform::parse_url(url)) {
        std::string href = parsed->href();
        expect(snipdock::fuzz::printable_ascii(href), "a serialised URL holds more than printable ASCII", href);
        auto again = platform::parse_url(href);
        expect(again.has_value(), "a serialised URL does not parse", href);
        expect(again->href() == href, "a serialised URL reads differently a second time", href);
    }
    return 0;
}
