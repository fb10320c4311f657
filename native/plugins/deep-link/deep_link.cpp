/*
 * Picks out the links this process was launched with and passes on those reported while it runs.
 * setup reads the accepted schemes from the application's settings; until then startup_links finds
 * none. listen adds subscribers and report calls them on the reporting thread, with one mutex
 * guarding both the schemes and the listeners.
 */
#include "plugins/deep-link/deep_link.hpp"

#include <algorithm>

#include "framework/application.hpp"
#include "platform/url.hpp"

namespace snipdock::plugins::deep_link {

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}

void DeepLinkPlugin::setup(framework::App& app) {
    std::vector<std::string> schemes;
    const auto& settings = app.context().plugins;
    if (auto it = settings.find("deep-link"); it != settings.end() && it->contains("schemes")) {
        for (const auto& s : (*it)["schemes"])
            if (s.is_string()) schemes.push_back(s.get<std::string>());
    }
    std::lock_guard lock(mutex_);
    schemes_ = std::move(schemes);
}

std::vector<std::string> DeepLinkPlugin::startup_links() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = 1; i < launch_args_.size(); ++i) {
        auto url = platform::parse_url(launch_args_[i]);
        if (url && std::find(schemes_.begin(), schemes_.end(), url->scheme) != schemes_.end()) out.push_back(launch_args_[i]);
    }
    return out;
}

void DeepLinkPlugin::listen(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void DeepLinkPlugin::report(const std::string& payload) {
    std::vector<std::function<void(const std::string&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        // The listeners run on a copy, outside the lock, so one may call listen or startup_links
        // without deadlocking. A listener added that way first hears the next report.
        listeners = listeners_;
    }
    for (const auto& l : listeners) l(payload);
}

std::shared_ptr<DeepLinkPlugin> make_plugin(std::vector<std::string> launch_args) {
    return std::make_shared<DeepLinkPlugin>(std::move(launch_args));
}

}  // namespace snipdock::plugins::deep_link
