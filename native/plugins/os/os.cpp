/*
 * Answers the page's questions about the platform name, fixed at compile time, and the host name,
 * read from the system at each request.
 */
#include "plugins/os/os.hpp"

#include <sys/utsname.h>

namespace snipdock::plugins::os {

std::string platform_name() {
#if defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

std::optional<std::string> host_name() {
    struct utsname info {};
    // A failed call and an empty name both count as no name, which the plugin answers with null
    // instead of an empty string or an error.
    if (uname(&info) != 0 || info.nodename[0] == '\0') return std::nullopt;
    return std::string(info.nodename);
}

namespace {
class OsPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "os"; }
    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command == "platform") {
            inv.responder.resolve(platform_name());
        } else if (command == "hostname") {
            auto name = host_name();
            if (name) inv.responder.resolve(*name);
            else inv.responder.resolve_null();
        } else {
            return false;
        }
        return true;
    }
};
}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<OsPlugin>(); }

}  // namespace snipdock::plugins::os
