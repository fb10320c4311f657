#pragma once
// The URL opener ("plugin:opener|open_url" {url: string} -> null): hands a URL
// to the desktop's default handler, but only when the allow-list admits it;
// any other URL is refused with "Not allowed to open url <url>". No shell is
// involved: the URL goes to GIO's default-handler launch as one argument.
//
// Allow-list patterns look like "https://host[:port]/path*": scheme, host and
// port must equal the URL's (the URL is parsed, never compared as text), and
// the rest of the pattern matches the URL's normalised path, query and
// fragment, a trailing "*" standing for any further characters. URLs with
// user information, and URLs holding characters that URL parsers disagree on
// (backslash, blanks, control characters), are never admitted.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/outcome.hpp"
#include "framework/plugin.hpp"

namespace snipdock::plugins::opener {

struct UrlRule {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = -1;       // the scheme's default when the pattern names none
    std::string rest;    // from the path on; may end in "*"
};

// Throws std::invalid_argument when `pattern` is not of the form above.
UrlRule parse_rule(std::string_view pattern);

class UrlAllowList {
public:
    // Throws std::invalid_argument naming the first unusable pattern.
    UrlAllowList(const std::vector<std::string>& allow, const std::vector<std::string>& deny = {});
    // True when some allow rule and no deny rule matches `url`.
    bool admits(std::string_view url) const;

private:
    std::vector<UrlRule> allow_, deny_;
};

// "Not allowed to open url <url>"
std::string refusal(std::string_view url);

// Opens `url` and calls `done` once with success, or with the reason it failed.
// Called on the main thread; `done` may run later, also on the main thread.
using Launcher = std::function<void(const std::string& url, std::function<void(framework::Outcome<void>)> done)>;

// GIO's default handler for the URL's scheme (asynchronous, no shell).
Launcher default_launcher();

// `allow`/`deny` are the opener's URL scope patterns. Throws
// std::invalid_argument when a pattern is unusable.
std::shared_ptr<framework::Plugin> make_plugin(const std::vector<std::string>& allow,
                                               const std::vector<std::string>& deny = {},
                                               Launcher launcher = default_launcher());

}  // namespace snipdock::plugins::opener
