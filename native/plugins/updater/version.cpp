/*
 * Turns a version text into three numbers and a list of pre-release labels, and orders two such
 * values. parse_version cuts off the build part, then the pre-release, and splits what remains at
 * the dots. compare_versions relies on the parser having refused leading zeros, because it orders
 * numeric labels as text without converting them.
 */
#include "plugins/updater/version.hpp"

#include <charconv>

namespace snipdock::plugins::updater {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_label_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Nothing for empty text, a leading zero ("01", though "0" is fine) or a number too large for
// unsigned long long.
std::optional<unsigned long long> numeric(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty pieces, so callers can refuse them: "1..2" gives "1", "" and "2". The views point
// into the text behind s, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// The flag is set for pre-release labels and clear for the build part, where "001" is allowed.
bool valid_labels(std::string_view s, bool numeric_without_leading_zero) {
    for (auto label : split(s, '.')) {
        if (label.empty()) return false;
        for (char c : label)
            if (!is_label_char(c)) return false;
        if (numeric_without_leading_zero && all_digits(label) && label.size() > 1 && label.front() == '0') return false;
    }
    return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::string_view rest = text;
    // The build part goes first because it may hold a dash: in "1.2.3+a-b", looking for '-' first
    // would take "b" for a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        if (!valid_labels(rest.substr(plus + 1), false)) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    std::string_view pre;
    // Only the first dash separates; "1.0.0-rc-1" has the single label "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        if (!valid_labels(pre, true)) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    // text keeps the build part, so two versions can compare equal and still differ in text.
    Version v{*major, *minor, *patch, {}, std::string(text)};
    if (!pre.empty())
        for (auto label : split(pre, '.')) v.prerelease.emplace_back(label);
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = three_way(a.major, b.major)) return c;
    if (int c = three_way(a.minor, b.minor)) return c;
    if (int c = three_way(a.patch, b.patch)) return c;
    // A final release follows every pre-release of the same numbers.
    if (a.prerelease.empty() || b.prerelease.empty())
        return three_way(a.prerelease.empty() ? 1 : 0, b.prerelease.empty() ? 1 : 0);
    for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const auto &x = a.prerelease[i], &y = b.prerelease[i];
        bool xn = all_digits(x), yn = all_digits(y);
        // Comparing lengths first puts "2" before "10" (1 digit against 2), where plain text order
        // would reverse them, and no label is too long to compare.
        if (xn && yn) {
            // Equal-length digit strings without leading zeros order as numbers.
            if (int c = three_way(x.size(), y.size())) return c;
            if (int c = three_way(x.compare(y), 0)) return c;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric labels precede alphanumeric ones
        } else if (int c = three_way(x.compare(y), 0)) {
            return c;
        }
    }
    // With all shared labels equal, the shorter list comes first: "rc" precedes "rc.1".
    return three_way(a.prerelease.size(), b.prerelease.size());
}

}  // namespace snipdock::plugins::updater
