/*
 * Answers the page's clipboard commands. handle accepts the six known names and moves the
 * invocation into a spawned task, where run performs the command on the application's shared
 * SystemClipboard and resolves with its result; exceptions become rejections. setup has to come
 * first, because handle fetches the clipboard that setup placed in the application's managed
 * state. The Exit event triggers that clipboard's clean-up.
 */
#include "plugins/clipboard-manager/plugin.hpp"

#include <variant>

#include "framework/application.hpp"
#include "framework/image_resource.hpp"

namespace snipdock::plugins::clipboard_manager {

namespace {

using framework::Invocation;
using framework::Json;

class ClipboardPlugin final : public framework::Plugin {
public:
    explicit ClipboardPlugin(SystemClipboard::Opener opener) : opener_(std::move(opener)) {}

    std::string name() const override { return "clipboard-manager"; }

    // The clipboard is opened here, not on first use. If opening throws a standard exception,
    // SystemClipboard stores its text, so setup still completes and each later command rejects
    // with that text.
    void setup(framework::App& app) override { app.manage(std::make_shared<SystemClipboard>(opener_)); }

    bool handle(const std::string& command, Invocation& inv) override {
        static const char* const kCommands[] = {"read_text", "read_image", "write_text",
                                                "write_image", "clear", "write_html"};
        // An unknown name returns before inv is moved, so the caller still has an intact
        // invocation.
        if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
        // Copied out first, since inv is moved into the task below.
        framework::App* app = inv.app;
        auto clipboard = app->state<SystemClipboard>();
        app->spawn([command, inv = std::move(inv), clipboard, app]() mutable {
            try {
                run(command, inv, *clipboard, *app);
            } catch (const std::exception& e) {
                inv.responder.reject(e.what());
            }
        });
        return true;
    }

    void on_run_event(framework::App& app, const framework::RunEvent& event) override {
        // Other run events must not get through: cleanup is meant for the exit alone.
        if (!std::holds_alternative<framework::Exit>(event)) return;
        if (auto clipboard = app.try_state<SystemClipboard>()) clipboard->cleanup();
    }

private:
    static void run(const std::string& command, Invocation& inv, SystemClipboard& clipboard, framework::App& app) {
        auto args = inv.args();
        if (command == "read_text") {
            inv.responder.resolve(Json(clipboard.read_text()));
        } else if (command == "read_image") {
            auto img = clipboard.read_encoded_image();  // the clipboard lock is released before the table's
            framework::ResourceTable* table = app.resources(inv.window_label);
            if (!table) throw Error(Error::Kind::Framework, "the calling window has no resource table");
            // Copied now because img is moved into the resource below, while the completion
            // callback still needs the id.
            const auto content = img->content;
            // The image may be an identity without pixels or file, as when the page already took
            // the same one. The callback then asks the owner again under this id, and throws if
            // the owner's file has changed meanwhile.
            auto complete = [clipboard = app.state<SystemClipboard>(), content] { return clipboard->complete_image(content); };
            inv.responder.resolve(
                Json(table->add(std::make_shared<framework::ImageResource>(std::move(img), std::move(complete)))));
        } else if (command == "write_text") {
            // Arguments are read before the clipboard is touched, so a missing or mistyped one
            // leaves its content as it was.
            auto text = args.get<std::string>("text");
            (void)args.get<std::optional<std::string>>("label");  // accepted, ignored
            clipboard.write_text(text);
            inv.responder.resolve_null();
        } else if (command == "write_image") {
            platform::RgbaImage img;
            // The conversion finishes before write_image takes the clipboard lock, so a large
            // image does not hold up other users of the clipboard. A CommandError keeps its text
            // but becomes kind Framework, which tells a bad argument from a clipboard failure.
            try {
                img = framework::image_from_argument(inv, app.resources(inv.window_label), "image");
            } catch (const framework::CommandError& e) {
                throw Error(Error::Kind::Framework, e.what());
            }
            clipboard.write_image(img);
            inv.responder.resolve_null();
        } else if (command == "write_html") {
            auto html = args.get<std::string>("html");
            // Without altText the write gets nullopt, which stays distinct from an empty text.
            auto alt = args.get<std::optional<std::string>>("altText");
            clipboard.write_html(html, alt);
            inv.responder.resolve_null();
        } else if (command == "clear") {
            clipboard.clear();
            inv.responder.resolve_null();
        }
    }

    SystemClipboard::Opener opener_;
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin(SystemClipboard::Opener opener) {
    return std::make_shared<ClipboardPlugin>(std::move(opener));
}

}  // namespace snipdock::plugins::clipboard_manager
