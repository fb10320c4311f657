/*
 * Turns the text constants of an application description into checked structures: versions, URLs
 * and content security policies. The three parsers cut the input into views and throw
 * std::invalid_argument at the first broken rule, so a caller gets a complete value or none.
 * Results own their strings, while the helpers return views that need the input text to stay
 * alive. A parsed policy can be searched, extended and written back as text, and the build flag
 * decides which of the two policies applies.
 */
#include "manifest/description.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace snipdock::manifest {
namespace {

// Keeps empty pieces, so n separators give n + 1 parts: "1..2" yields "1", "" and "2", and empty
// text yields one empty part. Callers depend on this to notice doubled or trailing separators.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// True for empty text, so callers test for emptiness themselves. The cast matters because the
// <cctype> predicates are undefined for negative char values.
bool all_of(std::string_view s, int (*pred)(int)) {
    return std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

// Accepts "0" but not "01", and no sign or blank. The argument `whole` serves just the error
// messages, which quote the full version instead of the part.
std::uint64_t numeric_part(std::string_view part, std::string_view whole) {
    if (part.empty() || !all_of(part, std::isdigit) || (part.size() > 1 && part[0] == '0'))
        throw std::invalid_argument("\"" + std::string(whole) + "\" is not a semantic version");
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // All characters are digits by now, so what can fail here is overflow: 18446744073709551616 is
    // one more than 64 bits hold.
    if (ec != std::errc() || ptr != part.data() + part.size())
        throw std::invalid_argument("\"" + std::string(whole) + "\" has a version number out of range");
    return v;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Peels the text from the right: build identifiers, then pre-release, then the three numbers.
// "1.2.3-rc.1+b-7" gives build {"b-7"}, pre-release {"rc", "1"} and core 1, 2, 3.
SemanticVersion parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view rest = text;
    // The "+" has to be cut off before looking for "-", because build identifiers may contain
    // hyphens. In "1.2.3+b-7" the reverse order would start a pre-release inside the build part.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto id : split(rest.substr(plus + 1), '.')) {
            if (!identifier_chars(id))
                throw std::invalid_argument("\"" + std::string(text) + "\" has an invalid build identifier");
            v.build.emplace_back(id);
        }
        rest = rest.substr(0, plus);
    }
    // The first hyphen starts the pre-release and later ones belong to it: "1.0.0-x-y.2" gives
    // "x-y" and "2".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            // The ban on leading zeros covers all-digit identifiers alone: "01" is refused, "01a"
            // passes. Build identifiers have no such rule.
            bool numeric = !id.empty() && all_of(id, std::isdigit);
            if (!identifier_chars(id) || (numeric && id.size() > 1 && id[0] == '0'))
                throw std::invalid_argument("\"" + std::string(text) + "\" has an invalid pre-release identifier");
            v.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) throw std::invalid_argument("\"" + std::string(text) + "\" is not a semantic version");
    v.major = numeric_part(core[0], text);
    v.minor = numeric_part(core[1], text);
    v.patch = numeric_part(core[2], text);
    return v;
}

// Works left to right: scheme, authority, path, then host and port out of the authority. `text`
// keeps the input unchanged, and just the scheme is lowered; the host keeps its case.
Url parse_url(std::string_view text) {
    auto bad = [&](const char* why) {
        return std::invalid_argument("\"" + std::string(text) + "\" is not a URL: " + why);
    };
    Url url;
    url.text = std::string(text);
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) throw bad("no scheme");
    std::string_view scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        throw bad("invalid scheme");
    for (char c : scheme) url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") throw bad("no authority");
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    url.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (url.path.front() != '/') url.path.insert(url.path.begin(), '/');
    if (authority.find('@') != std::string_view::npos) throw bad("credentials are not allowed");
    // From here `host` is narrowed to the host, while `authority` is reused for what follows it:
    // ":8080" when there is a port, empty when there is none.
    std::string_view host = authority;
    // A bracketed address contains colons itself, so the port is looked for after the "]".
    // "[::1]:8080" splits into host "[::1]", brackets kept, and ":8080".
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) throw bad("unclosed IPv6 address");
        std::string_view after = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw bad("garbage after the host");
            authority = after;  // port handled below
        } else {
            authority = {};
        }
    } else if (auto pc = host.rfind(':'); pc != std::string_view::npos) {
        authority = host.substr(pc);
        host = host.substr(0, pc);
    } else {
        authority = {};
    }
    if (!authority.empty()) {
        // Drops the colon. "host:" fails on the empty port and "host:70000" on the 65535 limit,
        // which must be tested before the narrowing cast below.
        std::string_view port = authority.substr(1);
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535)
            throw bad("invalid port");
        url.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) throw bad("empty host");
    if (std::any_of(host.begin(), host.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == '%' || c == '\\' || c == '<' || c == '>';
        }))
        throw bad("invalid host");
    url.host = std::string(host);
    return url;
}

// Names compare exactly, case included. The pointer refers into `directives` and is invalid once
// that vector grows.
const PolicyDirective* SecurityPolicy::find(std::string_view name) const {
    for (const auto& d : directives)
        if (d.name == name) return &d;
    return nullptr;
}

// A new directive goes to the end with no sources. Use the reference before the next addition,
// since growth may move the elements.
PolicyDirective& SecurityPolicy::get_or_add(std::string_view name) {
    for (auto& d : directives)
        if (d.name == name) return d;
    directives.push_back(PolicyDirective{std::string(name), {}});
    return directives.back();
}

std::string SecurityPolicy::text() const {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// Blank pieces are skipped, so a trailing ";" does no harm, but text made up of nothing else is
// refused. A repeated name throws instead of being merged.
SecurityPolicy parse_security_policy(std::string_view text) {
    SecurityPolicy policy;
    for (auto piece : split(text, ';')) {
        piece = trim(piece);
        if (piece.empty()) continue;
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < piece.size()) {
            while (i < piece.size() && is_blank(piece[i])) ++i;
            std::size_t start = i;
            while (i < piece.size() && !is_blank(piece[i])) ++i;
            if (i > start) words.emplace_back(piece.substr(start, i - start));
        }
        // A trimmed, non-empty piece holds at least one word, so front() has something to return.
        // The first word is the name and the rest are its sources.
        if (policy.find(words.front()))
            throw std::invalid_argument("security policy repeats the directive " + words.front());
        PolicyDirective d{words.front(), {words.begin() + 1, words.end()}};
        policy.directives.push_back(std::move(d));
    }
    if (policy.directives.empty()) throw std::invalid_argument("security policy has no directives");
    return policy;
}

// Returns a reference into `description`, which must outlive its use.
const SecurityPolicy& active_policy(const Description& description) {
    return description.development_build ? description.security.development_policy
                                         : description.security.release_policy;
}

}  // namespace snipdock::manifest
