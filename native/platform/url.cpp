/*
 * Splits an absolute URL into encoded, normalised parts, writes them back as one string and looks
 * up query parameters by name. Parsing strips blanks, reads the scheme, cuts fragment and query
 * off the end, then takes the authority and lastly the path. The scheme steers much of this: the
 * six in the table accept backslashes as slashes, drop their default port and have their host
 * checked as a domain. Parts are encoded as they are stored, so the writer only joins them, while
 * the parameter lookup decodes again.
 */
#include "platform/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace snipdock::platform {

namespace {

struct Special {
    std::string_view scheme;
    int default_port;  // -1: none
};
constexpr std::array<Special, 6> kSpecial{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// The comparison is exact, so the scheme must already be in lower case. The pointer leads into the
// constant table and stays valid.
const Special* special(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.scheme == scheme) return &s;
    return nullptr;
}

bool alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets, each a superset of the one before it.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls, DEL and non-ASCII bytes are encoded in every set. "%" is in none of them, so escapes
// already in the input are kept and not encoded twice.
bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0:
            return false;
        case Set::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery:
            return in_set(c, Set::Query) || c == '\'';
        case Set::Path:
            return in_set(c, Set::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                   c == '\\' || c == ']' || c == '|';
    }
    return true;
}

// Bytes at or above 0x80 are encoded one by one, so the result is ASCII
// whatever the input held.
std::string encode(std::string_view text, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (in_set(c, set)) {
            out += '%';
            // High half first: a space, 0x20, becomes %20.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// "[...]": the address is checked for its alphabet and kept in lower case
// (not compressed to its shortest form).
std::optional<std::string> parse_ipv6(std::string_view inside) {
    if (inside.empty() || inside.find(':') == std::string_view::npos) return std::nullopt;
    std::string out;
    for (char c : inside) {
        if (!(digit(static_cast<unsigned char>(c)) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
            return std::nullopt;
        out += lower(c);
    }
    return "[" + out + "]";
}

// Three kinds of host take three roads: a bracketed address, an opaque host for schemes outside
// the table, which keeps its case and escapes, and a domain, which is decoded, checked and put in
// lower case. nullopt makes the whole URL invalid.
std::optional<std::string> parse_host(std::string_view text, bool is_special) {
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']' || text.size() < 2) return std::nullopt;
        return parse_ipv6(text.substr(1, text.size() - 2));
    }
    if (!is_special) {
        for (unsigned char c : text)
            if (forbidden_host(c)) return std::nullopt;
        return encode(text, Set::C0);
    }
    // Decoding comes before the checks, so a forbidden character written as an escape, such as
    // %2F, is refused as well.
    std::string domain = percent_decode(text);
    if (domain.empty()) return std::nullopt;
    for (char& c : domain) {
        unsigned char u = static_cast<unsigned char>(c);
        // Non-ASCII names are refused, not converted to their ASCII form.
        if (u >= 0x80 || forbidden_domain(u)) return std::nullopt;
        c = lower(c);
    }
    // A last label of digits would make it an IPv4 address in another form.
    std::string_view last(domain);
    // One trailing dot is set aside, so the last label of "1.2.3.4." is still seen as a number.
    if (!last.empty() && last.back() == '.') last.remove_suffix(1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    if (!last.empty() && (std::all_of(last.begin(), last.end(), [](char c) { return digit(static_cast<unsigned char>(c)); }) ||
                          (last.size() > 1 && last[0] == '0' && lower(last[1]) == 'x'))) {
        bool dotted_quad = true;
        int parts = 0;
        std::size_t start = 0;
        // The equality lets the loop see the empty part after a trailing dot, which rules out
        // "1.2.3.4.".
        while (start <= domain.size()) {
            auto end = domain.find('.', start);
            if (end == std::string::npos) end = domain.size();
            std::string_view part(domain.data() + start, end - start);
            // The order matters: std::stoi runs only on one to three digits, so it can neither
            // throw nor overflow.
            if (part.empty() || part.size() > 3 ||
                !std::all_of(part.begin(), part.end(), [](char c) { return digit(static_cast<unsigned char>(c)); }) ||
                std::stoi(std::string(part)) > 255 || (part.size() > 1 && part[0] == '0'))
                dotted_quad = false;
            ++parts;
            start = end + 1;
        }
        if (!dotted_quad || parts != 4) return std::nullopt;
    }
    return domain;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Each dot may be written as %2e in either case, so ".%2E" and "%2e." count too.
bool double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4 && s[0] == '.' ) return s[1] == '%' && s[2] == '2' && lower(s[3]) == 'e';
    if (s.size() == 4 && s[3] == '.') return s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e';
    if (s.size() == 6) return s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '%' && s[4] == '2' && lower(s[5]) == 'e';
    return false;
}

// `text` starts at the path's first "/" (or is empty); segments are split on
// "/" and, for special schemes, "\".
std::vector<std::string> parse_path(std::string_view text, bool is_special) {
    std::vector<std::string> segments;
    auto separator = [&](char c) { return c == '/' || (is_special && c == '\\'); };
    if (text.empty()) {
        if (is_special) segments.emplace_back();
        return segments;
    }
    std::size_t i = separator(text[0]) ? 1 : 0;
    while (true) {
        std::size_t end = i;
        while (end < text.size() && !separator(text[end])) ++end;
        std::string_view segment = text.substr(i, end - i);
        bool last = end >= text.size();
        if (double_dot(segment)) {
            // At the root there is nothing to drop, and ".." is ignored.
            if (!segments.empty()) segments.pop_back();
            // A final dot segment names a directory; the empty segment keeps the trailing slash,
            // so "/a/b/.." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encode(segment, Set::Path));
        }
        if (last) break;
        i = end + 1;
    }
    return segments;
}

}  // namespace

// Encodes nothing itself and relies on the parts being stored encoded. An empty host still writes
// "//", whereas an absent one does not.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            // An empty password loses its colon: "user:@host" is written as "user@host".
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without it the first empty segment would read as an authority.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and blanks go, and tabs and newlines
    // anywhere, as in every browser.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    // The views below point into input, which must therefore stay unchanged until the function
    // returns.
    std::string_view in(input);

    if (in.empty() || !alpha(static_cast<unsigned char>(in[0]))) return std::nullopt;
    std::size_t colon = 1;
    while (colon < in.size() && (alpha(static_cast<unsigned char>(in[colon])) || digit(static_cast<unsigned char>(in[colon])) ||
                                 in[colon] == '+' || in[colon] == '-' || in[colon] == '.'))
        ++colon;
    if (colon >= in.size() || in[colon] != ':') return std::nullopt;

    Url url;
    for (char c : in.substr(0, colon)) url.scheme += lower(c);
    const Special* sp = special(url.scheme);
    const bool is_special = sp != nullptr;
    std::string_view rest = in.substr(colon + 1);

    // The fragment and the query come off the end first: neither can hold
    // what ends the parts before them.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = encode(rest.substr(hash + 1), Set::Fragment);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    // Searched only after the fragment is gone: in "x#y?z" the question mark belongs to the
    // fragment.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    // A bare "?" gives a query that is present but empty, and href writes the "?" back.
    if (query) url.query = encode(*query, is_special ? Set::SpecialQuery : Set::Query);

    auto slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
    bool authority = false;
    if (is_special && url.scheme != "file") {
        // Special schemes always have an authority, however many slashes lead to it.
        while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
        authority = true;
    } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
        rest.remove_prefix(2);
        authority = true;
    }

    if (authority) {
        std::size_t end = 0;
        while (end < rest.size() && !slash(rest[end])) ++end;
        std::string_view auth = rest.substr(0, end);
        rest = rest.substr(end);
        // The last "@" ends the user info, so in "a@b@host" the user name is "a@b", stored as
        // "a%40b".
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            std::string_view info = auth.substr(0, at);
            auth = auth.substr(at + 1);
            // The first colon splits name from password; later ones belong to the password.
            // Without a colon the whole text is the name.
            auto sep = info.find(':');
            url.username = encode(info.substr(0, sep), Set::Userinfo);
            if (sep != std::string_view::npos) url.password = encode(info.substr(sep + 1), Set::Userinfo);
            if (auth.empty()) return std::nullopt;
        }
        std::string_view host_text = auth;
        std::optional<std::string_view> port_text;
        std::size_t bracket = auth.rfind(']');
        std::size_t port_colon = auth.rfind(':');
        // Colons inside brackets belong to the address. In "[::1]:8080" the last colon follows the
        // bracket and starts a port; in "[::1]" it comes before it, so there is no port.
        if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
            host_text = auth.substr(0, port_colon);
            port_text = auth.substr(port_colon + 1);
        }
        // A colon with nothing after it counts as no port at all.
        if (port_text && !port_text->empty()) {
            if (host_text.empty()) return std::nullopt;
            unsigned long value = 0;
            for (char c : *port_text) {
                if (!digit(static_cast<unsigned char>(c))) return std::nullopt;
                value = value * 10 + static_cast<unsigned long>(c - '0');
                // Tested after each digit, so a long run of digits is refused before value can
                // overflow.
                if (value > 65535) return std::nullopt;
            }
            if (!sp || sp->default_port != static_cast<int>(value)) url.port = static_cast<unsigned>(value);
        }
        if (host_text.empty()) {
            if (is_special && url.scheme != "file") return std::nullopt;
            // Without a host, credentials or a port have nothing to attach to.
            if (!url.username.empty() || !url.password.empty() || url.port) return std::nullopt;
            url.host = "";
        } else {
            auto host = parse_host(host_text, is_special);
            if (!host) return std::nullopt;
            // For file URLs "localhost" means the same as no host, so both are stored as the empty
            // host.
            url.host = url.scheme == "file" && *host == "localhost" ? "" : *host;
        }
    } else if (url.scheme == "file") {
        url.host = "";
    }

    // Forms such as "mailto:a@b" have no segments: the rest is kept as one piece, and dots in it
    // are not resolved. Query and fragment were already stored above.
    if (!authority && !is_special && (rest.empty() || !slash(rest.front()))) {
        url.opaque_path = true;
        url.path = encode(rest, Set::C0);
        return url;
    }
    for (const auto& segment : parse_path(rest, is_special)) url.path += "/" + segment;
    return url;
}

// Tells only whether the name occurs, whatever its value; a key without "=" counts too. name is
// compared in decoded form and with its case.
bool has_query_param(const Url& url, std::string_view name) {
    if (!url.query) return false;
    std::string_view query(*url.query);
    while (true) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::string_view key = pair.substr(0, pair.find('='));
        // Empty pairs, as in "a&&b", are skipped, so an empty name matches only a pair such as
        // "=1".
        if (!pair.empty()) {
            std::string spaced(key);
            // Must come before decoding: "a+b" means "a b", while the plus in "a%2Bb" is a real
            // one and has to survive.
            std::replace(spaced.begin(), spaced.end(), '+', ' ');
            if (percent_decode(spaced) == name) return true;
        }
        if (amp == std::string_view::npos) return false;
        query = query.substr(amp + 1);
    }
}

}  // namespace snipdock::platform
