#pragma once
// The calling page's own window ("plugin:window|...", no arguments; each acts
// on the window whose page sent it):
//   hide, minimize, toggle_maximize, start_dragging -> null
//   close          -> null; a close request the application may refuse
//   is_focused     -> boolean
//   is_closable, is_maximizable, is_minimizable -> boolean: what the window's
//                    settings let the window manager offer the user
// Events to the page when a window gains or loses the input focus:
//   "window://focus" and "window://blur", payload {label: the window's label}.

#include <memory>
#include <string_view>

#include "framework/plugin.hpp"

namespace snipdock::plugins::window {

inline constexpr std::string_view kFocusEvent = "window://focus";
inline constexpr std::string_view kBlurEvent = "window://blur";

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::window
