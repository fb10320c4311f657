#pragma once
// The grants every facility command ("plugin:<facility>|<command>") must pass.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.hpp"

namespace snipdock::manifest {

// URLs a scoped grant may act on. "*" in a pattern stands for any further
// characters (none included); every other character matches itself.
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    bool admits(std::string_view url) const;
};

bool matches_url_pattern(std::string_view pattern, std::string_view url);

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view full_command);
// "Not allowed to open url <url>"
std::string url_refusal(std::string_view url);

class PermissionTable final : public framework::PermissionAuthority {
public:
    struct Grant {
        std::string facility;  // as it appears after "plugin:"
        std::string command;
        std::vector<std::string> windows;  // window-label patterns
        bool local_only = true;            // pages the application serves itself
        std::uint32_t scope = 0;           // index + 1 into Data::scopes, 0 for none
    };
    struct Denial {
        std::string facility;
        std::string command;
        std::vector<std::string> windows;
    };
    struct Data {
        std::vector<Grant> grants;
        std::vector<Denial> denials;
        std::vector<UrlScope> scopes;
    };

    // Throws std::invalid_argument when a window pattern is malformed or a grant
    // names a scope that does not exist.
    explicit PermissionTable(Data data);

    bool allows(std::string_view window_label, std::string_view facility,
                std::string_view command) const override;

    // The refusal text for one IPC call, or nothing when it may run. Commands
    // without the "plugin:" prefix are the application's own and pass untouched.
    std::optional<std::string> check(std::string_view window_label, std::string_view full_command) const;

    // The URL scope of the grant that admits the command for the window, if any.
    const UrlScope* url_scope(std::string_view window_label, std::string_view facility,
                              std::string_view command) const;

    // What the URL opener asks before it opens `url` for `window_label`: the
    // refusal text, or nothing when the URL may be opened.
    std::optional<std::string> check_open_url(std::string_view window_label, std::string_view url) const;

    // Every granted "<facility>|<command>" key, sorted.
    std::vector<std::string> granted_commands() const;

private:
    struct Pattern {
        std::string text;
        bool matches(std::string_view label) const;
    };
    struct Entry {
        std::vector<Pattern> windows;
        std::uint32_t scope = 0;
    };
    static std::string key(std::string_view facility, std::string_view command);
    const Entry* find_grant(std::string_view window_label, std::string_view facility,
                            std::string_view command) const;
    bool denied(std::string_view window_label, std::string_view facility, std::string_view command) const;

    std::map<std::string, std::vector<Entry>, std::less<>> allowed_;
    std::map<std::string, std::vector<Entry>, std::less<>> denied_;
    std::vector<UrlScope> scopes_;
};

}  // namespace snipdock::manifest
