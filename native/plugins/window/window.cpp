/*
 * Maps command names to small functions and runs the matching one on the window whose page sent
 * the command. handle() looks up the command first and the window second, and the chosen function
 * answers through the invocation's responder. Focus changes go the other way, from a run event to
 * an event for the page.
 */
#include "plugins/window/window.hpp"

#include <map>
#include <string_view>

#include "framework/application.hpp"

namespace snipdock::plugins::window {

namespace {

using framework::Invocation;
using framework::Window;

using Body = void (*)(Window&, Invocation&);

// Actions answer null; a close is asked for after the answer, since a close
// that goes through ends the page.
const std::map<std::string_view, Body>& commands() {
    // Built on the first call and shared afterwards. The string_view keys point at string
    // literals, which live as long as the program; a key made from a temporary string would
    // dangle.
    static const std::map<std::string_view, Body> table = {
        {"hide", [](Window& w, Invocation& inv) { w.hide(); inv.responder.resolve_null(); }},
        {"minimize", [](Window& w, Invocation& inv) { w.minimize(); inv.responder.resolve_null(); }},
        {"toggle_maximize", [](Window& w, Invocation& inv) { w.toggle_maximize(); inv.responder.resolve_null(); }},
        {"start_dragging",
         [](Window& w, Invocation& inv) {
             if (auto error = w.start_dragging()) inv.responder.reject(*error);
             else inv.responder.resolve_null();
         }},
        {"close", [](Window& w, Invocation& inv) { inv.responder.resolve_null(); w.request_close(); }},
        {"is_focused", [](Window& w, Invocation& inv) { inv.responder.resolve(w.is_focused()); }},
        {"is_closable", [](Window& w, Invocation& inv) { inv.responder.resolve(w.is_closable()); }},
        {"is_maximizable", [](Window& w, Invocation& inv) { inv.responder.resolve(w.is_maximizable()); }},
        {"is_minimizable", [](Window& w, Invocation& inv) { inv.responder.resolve(w.is_minimizable()); }},
    };
    return table;
}

class WindowPlugin final : public framework::Plugin {
public:
    std::string name() const override { return "window"; }

    bool handle(const std::string& command, Invocation& inv) override {
        auto it = commands().find(command);
        // False means the name is not in the table and nothing has been answered. Once the name is
        // known, the result is true even when the window is missing, because the rejection is
        // already the answer.
        if (it == commands().end()) return false;
        Window* w = inv.app ? inv.app->window(inv.window_label) : nullptr;
        if (!w) {
            inv.responder.reject("Failed to get window " + inv.window_label);
            return true;
        }
        it->second(*w, inv);
        return true;
    }

    void on_run_event(framework::App& app, const framework::RunEvent& event) override {
        const auto* focus = std::get_if<framework::WindowFocusChanged>(&event);
        if (!focus) return;
        // The label travels in the payload because the emit itself names no window.
        app.emit(std::string(focus->focused ? kFocusEvent : kBlurEvent), framework::Json{{"label", focus->label}});
    }
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<WindowPlugin>(); }

}  // namespace snipdock::plugins::window
