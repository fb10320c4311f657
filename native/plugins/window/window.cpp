#include "plugins/window/window.hpp"

#include "framework/application.hpp"

namespace snipdock::plugins::window {

namespace {

class WindowPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "window"; }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command != "hide" && command != "close" && command != "minimize" && command != "toggle_maximize" &&
            command != "start_dragging" && command != "is_focused")
            return false;
        framework::Window* w = inv.app ? inv.app->window(inv.window_label) : nullptr;
        if (!w) {
            inv.responder.reject("Failed to get window " + inv.window_label);
            return true;
        }
        if (command == "is_focused") {
            inv.responder.resolve(w->is_focused());
            return true;
        }
        if (command == "hide") w->hide();
        else if (command == "minimize") w->minimize();
        else if (command == "toggle_maximize") w->toggle_maximize();
        else if (command == "start_dragging") w->start_dragging();
        // Answer before closing: a close that goes through ends the page.
        inv.responder.resolve_null();
        if (command == "close") w->request_close();
        return true;
    }

    void on_run_event(framework::App& app, const framework::RunEvent& event) override {
        const auto* focus = std::get_if<framework::WindowFocusChanged>(&event);
        if (!focus) return;
        app.emit(std::string(focus->focused ? kFocusEvent : kBlurEvent), framework::Json{{"label", focus->label}});
    }
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<WindowPlugin>(); }

}  // namespace snipdock::plugins::window
