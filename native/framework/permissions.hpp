#pragma once
// The permission table every facility command passes before it runs.

#include <set>
#include <string>
#include <string_view>

namespace snipdock::framework {

class PermissionAuthority {
public:
    virtual ~PermissionAuthority() = default;
    // `plugin` and `command` as they appear in "plugin:<plugin>|<command>".
    virtual bool allows(std::string_view window_label, std::string_view plugin,
                        std::string_view command) const = 0;
};

// A flat grant list ("<plugin>|<command>") for one window label; enough for
// tests and for builds without a generated description.
class StaticPermissions final : public PermissionAuthority {
public:
    StaticPermissions(std::string window_label, std::set<std::string> grants)
        : window_label_(std::move(window_label)), grants_(std::move(grants)) {}
    bool allows(std::string_view window_label, std::string_view plugin,
                std::string_view command) const override {
        if (window_label != window_label_) return false;
        std::string key;
        key.reserve(plugin.size() + command.size() + 1);
        key.append(plugin).append("|").append(command);
        return grants_.count(key) > 0;
    }

private:
    std::string window_label_;
    std::set<std::string> grants_;
};

}  // namespace snipdock::framework
