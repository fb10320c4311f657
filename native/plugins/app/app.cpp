/*
 * Answers the app plugin's commands by looking the name up in a table of functions. handle finds
 * the function, checks that there is a running application and passes on that application's
 * context; the function then replies through the invocation's responder. An unknown name gives
 * false, with the responder untouched.
 */
#include "plugins/app/app.hpp"

#include <map>
#include <string_view>

#include "framework/application.hpp"  // App::context, App::resources
#include "framework/image_resource.hpp"
#include "framework/version.hpp"

namespace snipdock::plugins::app {

namespace {

using framework::Context;
using framework::Invocation;
using framework::Json;

// Replies once on each path: null without an icon, a rejection when the window has no resource
// table, else the id that table gives the new image. The icon is checked first, so a missing one
// is no error even for a window without a table.
void answer_default_icon(const Context& context, Invocation& inv) {
    if (!context.default_window_icon) {
        inv.responder.resolve_null();
        return;
    }
    framework::ResourceTable* table = inv.app->resources(inv.window_label);
    if (!table) {
        inv.responder.reject("the calling window has no resource table");
        return;
    }
    const framework::Icon& icon = *context.default_window_icon;
    // The resource owns its pixels: the page may keep it after the context's
    // borrowed view is gone, and closes it when done.
    platform::RgbaImage image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
    inv.responder.resolve(Json(table->add(std::make_shared<framework::ImageResource>(std::move(image)))));
}

using Body = void (*)(const Context&, Invocation&);

const std::map<std::string_view, Body>& commands() {
    // Built at the first call and shared after that; the keys are views of string literals, which
    // live as long as the program.
    static const std::map<std::string_view, Body> table = {
        {"version", [](const Context& c, Invocation& inv) { inv.responder.resolve(c.package.version); }},
        {"name", [](const Context& c, Invocation& inv) { inv.responder.resolve(c.package.product_name); }},
        {"identifier", [](const Context& c, Invocation& inv) { inv.responder.resolve(c.package.identifier); }},
        {"framework_version",
         [](const Context&, Invocation& inv) { inv.responder.resolve(framework::kFrameworkVersion); }},
        {"bundle_type",
         [](const Context& c, Invocation& inv) {
             if (c.bundle_type) inv.responder.resolve(*c.bundle_type);
             else inv.responder.resolve_null();
         }},
        {"default_window_icon", &answer_default_icon},
    };
    return table;
}

class AppPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "app"; }
    bool handle(const std::string& command, Invocation& inv) override {
        auto it = commands().find(command);
        if (it == commands().end()) return false;
        // Reached only for known commands; each function is handed the context read from inv.app
        // below, so a null app must stop here.
        if (!inv.app) throw framework::CommandError("plugin:app|" + command + " needs the running application");
        it->second(inv.app->context(), inv);
        return true;
    }
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<AppPlugin>(); }

}  // namespace snipdock::plugins::app
