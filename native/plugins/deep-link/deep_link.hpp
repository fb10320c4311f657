#pragma once
// Deep-link delivery for the application's URL schemes (the description's
// "deep-link" settings, {"schemes": [...]}). The desktop learns the schemes
// from the installed desktop entry; nothing is registered at run time.
//
// On Linux a link opened while the program runs arrives as a new launch,
// which the single-instance guard hands over; what remains here is the link
// the process itself was started with, and the subscription for URLs reported
// while running (the "deep-link://new-url" event: a JSON list of URL texts).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace snipdock::plugins::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinkPlugin final : public framework::Plugin {
public:
    // `launch_args`: this process's arguments, program path first.
    explicit DeepLinkPlugin(std::vector<std::string> launch_args);
    std::string name() const override { return "deep-link"; }
    void setup(framework::App& app) override;
    bool handle(const std::string&, framework::Invocation&) override { return false; }

    // The arguments of this launch that parse as URLs of one of the schemes, in order.
    std::vector<std::string> startup_links() const;
    // `listener` gets the payload of every "deep-link://new-url" from now on.
    void listen(std::function<void(const std::string& payload)> listener);
    // Reports URLs opened while running to the listeners: `payload` is the
    // event's JSON text, handed on as it came.
    void report(const std::string& payload);

private:
    std::vector<std::string> launch_args_;
    mutable std::mutex mutex_;
    std::vector<std::string> schemes_;
    std::vector<std::function<void(const std::string&)>> listeners_;
};

std::shared_ptr<DeepLinkPlugin> make_plugin(std::vector<std::string> launch_args);

}  // namespace snipdock::plugins::deep_link
