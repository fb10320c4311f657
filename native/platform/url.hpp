#pragma once
// URL parsing as browsers do it (the WHATWG URL Standard's basic parser,
// without a base URL), so that a link reads the same here as in the web
// client that routes it. Non-special schemes, the form deep links take, are
// parsed in full. For the special schemes (http, https, ws, wss, ftp, file)
// hosts are ASCII domains, lower-cased; a host that would need IDNA or IPv4
// number forms fails to parse rather than being guessed at.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snipdock::platform {

struct Url {
    std::string scheme;  // lower case, without the colon
    std::string username;
    std::string password;
    std::optional<std::string> host;  // absent when the URL has no authority
    std::optional<unsigned> port;     // absent when none, or the scheme's default
    bool opaque_path = false;         // "mailto:x" rather than "scheme:/a/b"
    std::string path;                 // serialised: "/a/b", or the opaque text
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    // The URL's serialisation: what the parsed input reads as everywhere.
    std::string href() const;
};

// Nothing when `input` is not a URL.
std::optional<Url> parse_url(std::string_view input);

// Whether the query holds a parameter of exactly this name, the pairs read as
// form-encoded (names percent-decoded, "+" a blank) and compared byte for byte.
bool has_query_param(const Url& url, std::string_view name);

}  // namespace snipdock::platform
