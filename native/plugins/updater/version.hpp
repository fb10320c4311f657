#pragma once
// Release versions as the update manifest and the package carry them:
// MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build" part, no
// leading "v". Ordering follows semantic-version precedence, so a build part
// never makes one release newer than another.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snipdock::plugins::updater {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // empty: a final release
    std::string text;                     // as written
};

// Nothing when `text` is not such a version (leading zeros, empty parts,
// characters outside [0-9A-Za-z-] in the labels, a "v" prefix, blanks).
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_versions(const Version& a, const Version& b);

// Whether `candidate` is strictly newer than `current`.
inline bool is_newer(const Version& candidate, const Version& current) {
    return compare_versions(candidate, current) > 0;
}

}  // namespace snipdock::plugins::updater
