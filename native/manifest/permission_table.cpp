/*
 * Decides which window may call which plugin command and which URLs it may open. The constructor
 * checks the grants and denials and files them under "facility|command" keys; the queries just
 * read those maps. A query finds the entries for its key and matches the window label against
 * their glob patterns, with a matching denial beating any grant. Opening a URL needs a second
 * step, in which the scope attached to a grant has to admit the address.
 */
#include "manifest/permission_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace snipdock::manifest {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Glob over window labels: "*" any run, "?" one character, "[abc]" / "[a-z]" /
// "[!a]" a set. Returns nothing when the pattern itself is malformed.
std::optional<bool> glob(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0;
    // Position of the latest "*" in the pattern, and the place in the text where its run currently
    // ends. Remembering one star is enough, since a later star can absorb whatever an earlier one
    // would have.
    std::optional<std::size_t> star_p, star_s;
    // Gives the index of the "]" that closes the set opened at `at`, or nothing. For "[]a]" at 0
    // that is 3, because the first "]" is a member; "[!]" has no end.
    auto set_end = [&](std::size_t at) -> std::optional<std::size_t> {
        std::size_t j = at + 1;
        if (j < p.size() && p[j] == '!') ++j;
        if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is literal
        while (j < p.size() && p[j] != ']') ++j;
        if (j >= p.size()) return std::nullopt;
        return j;
    };
    auto in_set = [&](std::size_t open, std::size_t close, char c) {
        std::size_t j = open + 1;
        bool negate = false;
        if (p[j] == '!') {
            negate = true;
            ++j;
        }
        bool hit = false;
        for (std::size_t k = j; k < close; ++k) {
            // A "-" makes a range when a member stands on both sides of it within the set. In
            // "[a-c]" it spans a to c, while in "[a-]" it is an ordinary character.
            if (k + 2 < close && p[k + 1] == '-') {
                if (c >= p[k] && c <= p[k + 2]) hit = true;
                k += 2;
            } else if (p[k] == c) {
                hit = true;
            }
        }
        return hit != negate;
    };
    while (si < s.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                star_p = pi++;
                star_s = si;
                continue;
            }
            if (pc == '[') {
                auto close = set_end(pi);
                if (!close) return std::nullopt;
                if (in_set(pi, *close, s[si])) {
                    pi = *close + 1;
                    ++si;
                    continue;
                }
            } else if (pc == '?' || pc == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        // Reached on a mismatch or when the pattern has run out. The last star then takes one more
        // character and matching resumes behind it. For "a*bc" on "abbc", "c" fails at index 2,
        // the star's run grows to one "b", and "bc" fits the rest.
        if (!star_p) return false;
        pi = *star_p + 1;
        si = ++*star_s;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Whatever is left must still be well formed for the verdict to stand.
    for (std::size_t k = pi; k < p.size(); ++k)
        if (p[k] == '[' && !set_end(k)) return std::nullopt;
    // The text is used up here, so anything left in the pattern besides stars means no match.
    return pi == p.size();
}

}  // namespace

bool matches_url_pattern(std::string_view pattern, std::string_view url) {
    // Only "*" is special here: URLs are full of "?" and "[".
    std::size_t pi = 0, si = 0;
    std::optional<std::size_t> star_p, star_s;
    while (si < url.size()) {
        // The star is tested before equality, so a "*" in the pattern is a wildcard even where the
        // URL has a "*" too.
        if (pi < pattern.size() && pattern[pi] == '*') {
            star_p = pi++;
            star_s = si;
        } else if (pi < pattern.size() && pattern[pi] == url[si]) {
            ++pi;
            ++si;
        } else if (star_p) {
            // Same fallback as in glob(): the last star takes one more character and the pattern
            // restarts behind it.
            pi = *star_p + 1;
            si = ++*star_s;
        } else {
            return false;
        }
    }
    while (pi < pattern.size() && pattern[pi] == '*') ++pi;
    return pi == pattern.size();
}

// A deny match wins whatever `allow` says, and an empty `allow` list admits nothing.
bool UrlScope::admits(std::string_view url) const {
    for (const auto& d : deny)
        if (matches_url_pattern(d, url)) return false;
    return std::any_of(allow.begin(), allow.end(), [&](const std::string& a) { return matches_url_pattern(a, url); });
}

std::string acl_refusal(std::string_view full_command) {
    return "Command " + std::string(full_command) + " not allowed by ACL";
}

std::string url_refusal(std::string_view url) { return "Not allowed to open url " + std::string(url); }

// A malformed pattern counts as no match. For a denial that would mean denying nothing, which is
// why the constructor refuses such patterns.
bool PermissionTable::Pattern::matches(std::string_view label) const { return glob(text, label).value_or(false); }

// Gives the form a full command has after its prefix, such as "opener|open_url". Storing and
// looking up must both use it.
std::string PermissionTable::key(std::string_view facility, std::string_view command) {
    std::string k;
    k.reserve(facility.size() + command.size() + 1);
    k.append(facility).append("|").append(command);
    return k;
}

PermissionTable::PermissionTable(Data data) : scopes_(std::move(data.scopes)) {
    auto patterns = [](const std::vector<std::string>& windows) {
        std::vector<Pattern> out;
        for (const auto& w : windows) {
            // An empty label skips the matching loop, so the call goes straight to the scan for
            // unclosed sets.
            if (w.empty() || !glob(w, "").has_value())
                throw std::invalid_argument("invalid window pattern \"" + w + "\"");
            out.push_back(Pattern{w});
        }
        return out;
    };
    for (auto& g : data.grants) {
        // Scope numbers start at 1 and 0 means no scope. With two scopes, 0 to 2 are valid and 3
        // throws.
        if (g.scope > scopes_.size())
            throw std::invalid_argument("grant of " + key(g.facility, g.command) + " names scope " +
                                        std::to_string(g.scope) + ", which does not exist");
        // Entries don't record this flag and no query asks where a page came from, so the table
        // has to turn such grants away when it is built.
        if (!g.local_only)
            throw std::invalid_argument("grant of " + key(g.facility, g.command) +
                                        " admits remote pages, which this application never does");
        // Several grants for one command are kept side by side in input order, each with its own
        // windows and scope.
        allowed_[key(g.facility, g.command)].push_back(Entry{patterns(g.windows), g.scope});
    }
    for (auto& d : data.denials) denied_[key(d.facility, d.command)].push_back(Entry{patterns(d.windows), 0});
}

// Ignores denials, which allows() tests first. The pointer leads into the table and is null when
// no grant fits.
const PermissionTable::Entry* PermissionTable::find_grant(std::string_view window_label, std::string_view facility,
                                                          std::string_view command) const {
    auto it = allowed_.find(key(facility, command));
    if (it == allowed_.end()) return nullptr;
    for (const auto& e : it->second)
        if (std::any_of(e.windows.begin(), e.windows.end(), [&](const Pattern& p) { return p.matches(window_label); }))
            return &e;
    return nullptr;
}

bool PermissionTable::denied(std::string_view window_label, std::string_view facility, std::string_view command) const {
    auto it = denied_.find(key(facility, command));
    if (it == denied_.end()) return false;
    for (const auto& e : it->second)
        for (const auto& p : e.windows)
            if (p.matches(window_label)) return true;
    return false;
}

// The denial is tested first, so it holds however many grants match the window.
bool PermissionTable::allows(std::string_view window_label, std::string_view facility,
                             std::string_view command) const {
    if (denied(window_label, facility, command)) return false;
    return find_grant(window_label, facility, command) != nullptr;
}

// An empty result means permitted; otherwise it holds the refusal text. Commands without the
// "plugin:" prefix are not governed by this table and pass.
std::optional<std::string> PermissionTable::check(std::string_view window_label, std::string_view full_command) const {
    if (full_command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
    auto rest = full_command.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    // "plugin:opener|open_url" is split into "opener" and "open_url". A prefixed command with no
    // "|" is refused.
    if (bar == std::string_view::npos || !allows(window_label, rest.substr(0, bar), rest.substr(bar + 1)))
        return acl_refusal(full_command);
    return std::nullopt;
}

// Null when the command is denied, when no grant fits the window, or when the fitting grants carry
// no scope.
const UrlScope* PermissionTable::url_scope(std::string_view window_label, std::string_view facility,
                                           std::string_view command) const {
    if (denied(window_label, facility, command)) return nullptr;
    auto it = allowed_.find(key(facility, command));
    if (it == allowed_.end()) return nullptr;
    for (const auto& e : it->second) {
        // Unscoped grants are passed over, so this may pick a later entry than find_grant() does.
        // The first scoped match is used alone, without merging others, and its number less one is
        // the index.
        if (e.scope == 0) continue;
        for (const auto& p : e.windows)
            if (p.matches(window_label)) return &scopes_[e.scope - 1];
    }
    return nullptr;
}

// The two refusals differ: the first says the window may not use the command, the second that this
// URL is outside its scope. A grant without a scope opens no URL.
std::optional<std::string> PermissionTable::check_open_url(std::string_view window_label, std::string_view url) const {
    if (!allows(window_label, "opener", "open_url")) return acl_refusal("plugin:opener|open_url");
    const UrlScope* scope = url_scope(window_label, "opener", "open_url");
    if (!scope || !scope->admits(url)) return url_refusal(url);
    return std::nullopt;
}

// Leaves out a command as soon as it has a denial entry for any window, even though allows() may
// still admit it for others. The names are "facility|command" keys, without the prefix.
std::vector<std::string> PermissionTable::granted_commands() const {
    std::vector<std::string> out;
    for (const auto& [k, entries] : allowed_)
        if (!entries.empty() && !denied_.count(k)) out.push_back(k);
    return out;
}

}  // namespace snipdock::manifest
