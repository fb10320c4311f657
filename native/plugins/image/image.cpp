#include "plugins/image/image.hpp"

#include "framework/application.hpp"
#include "framework/image_resource.hpp"

namespace snipdock::plugins::image {

namespace {

class ImagePlugin final : public framework::Plugin {
public:
    std::string name() const override { return "image"; }

    void setup(framework::App& app) override { app.manage(std::make_shared<Requests>()); }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command != "size" && command != "rgba" && command != "png") return false;
        auto rid = inv.args().get<std::uint32_t>("rid");
        auto found = framework::find_image(inv.app->resources(inv.window_label), rid);
        auto requests = inv.app->try_state<Requests>();
        if (command == "size") {
            if (requests) requests->count_size();
            inv.responder.resolve(
                framework::Json{{"width", found->width()}, {"height", found->height()}, {"content", found->content()}});
            return true;
        }
        // A 4K screenshot's pixels and file are tens of megabytes, sealed by
        // the answering thread (not the main loop) straight from the image.
        if (requests) requests->count_transfer();
        inv.app->spawn([found, command, responder = inv.responder] {
            try {
                if (command == "rgba") {
                    responder.resolve_binary(found->shared_rgba());
                } else if (auto png = found->shared_png()) {
                    responder.resolve_binary(std::move(png));
                } else {
                    responder.resolve_null();
                }
            } catch (const std::exception& e) {
                // An image handed out by its identity alone is read again
                // for its bytes; that read's failure is the answer.
                responder.reject(e.what());
            }
        });
        return true;
    }
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<ImagePlugin>(); }

}  // namespace snipdock::plugins::image
