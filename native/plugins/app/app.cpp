#include "plugins/app/app.hpp"

#include "framework/application.hpp"  // App::context

namespace snipdock::plugins::app {

namespace {
class AppPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "app"; }
    void setup(framework::App& app) override { version_ = app.context().package.version; }
    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command != "version") return false;
        inv.responder.resolve(version_);
        return true;
    }

private:
    std::string version_;
};
}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<AppPlugin>(); }

}  // namespace snipdock::plugins::app
